// The mirror's pure parts: status texts, the choice of target device, and the
// gestures of remote control.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "QuorvelineApp/mirror/alvo_do_espelho.h"
#include "QuorvelineApp/mirror/gestos_de_controle.h"
#include "QuorvelineApp/mirror/mirror_state.h"

namespace quorveline::app {
namespace {

using Fase = MirrorState::Phase;

// The fixed 1080 by 2400 size appears in the expected texts. An empty screenOn means that the
// phone did not say, which is not the same as false.
MirrorStatsPayload statsOf(double fps, double kbps, std::optional<bool> screenOn = std::nullopt) {
    MirrorStatsPayload s;
    s.mirrorId = "m";
    s.width = 1080;
    s.height = 2400;
    s.fps = fps;
    s.kbps = kbps;
    s.screenOn = screenOn;
    return s;
}

// The source matters for the refusals, where the camera has texts of its own, and a failed phase
// shows its text unchanged.
TEST(MirrorStateTexts, SummaryOfEveryPhase) {
    struct Case {
        Fase phase;
        MirrorSource source;
        std::optional<MirrorStatsPayload> stats;
        std::string text;
    };
    // Neither value has an integer form, so the summary has to handle them before rounding; both
    // are shown as 0.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // Rates are rounded to whole numbers, 29.6 to 30 and 4203.4 to 4203, and values too large are
    // held at the ends of the signed 64-bit range. A screen reported as off replaces the figures,
    // while true or no report keeps them. The lock screen as a cause decides the text even when
    // the reason is user.
    const std::vector<Case> cases = {
        {Fase::idle(), MirrorSource::screen, {}, "Sem espelhamento"},
        {Fase::requesting(), MirrorSource::screen, {}, "Esperando o aparelho autorizar"},
        {Fase::negotiating(), MirrorSource::screen, {}, "Estabelecendo a conexão de vídeo"},
        {Fase::live(), MirrorSource::screen, {}, "Ao vivo"},
        {Fase::live(), MirrorSource::screen, statsOf(29.6, 4203.4),
         "1080×2400 · 30 fps · 4203 kbps"},
        {Fase::live(), MirrorSource::screen, statsOf(29.5, 1999.5, true),
         "1080×2400 · 30 fps · 2000 kbps"},
        {Fase::live(), MirrorSource::screen, statsOf(nan, inf), "1080×2400 · 0 fps · 0 kbps"},
        {Fase::live(), MirrorSource::screen, statsOf(1e300, -1e300),
         "1080×2400 · 9223372036854775807 fps · -9223372036854775808 kbps"},
        {Fase::live(), MirrorSource::screen, statsOf(30, 100, false),
         "A tela do aparelho está apagada."},
        {Fase::declined(MirrorDeclineReason::declined),
         MirrorSource::screen,
         {},
         "O aparelho recusou o espelhamento."},
        {Fase::declined(MirrorDeclineReason::declined),
         MirrorSource::camera,
         {},
         "O aparelho recusou o uso da câmera."},
        {Fase::declined(MirrorDeclineReason::unsupported),
         MirrorSource::camera,
         {},
         "Este aparelho não sabe mandar a câmera."},
        {Fase::declined(MirrorDeclineReason::busy),
         MirrorSource::camera,
         {},
         "Já existe um espelhamento em andamento."},
        {Fase::stopped(MirrorStopReason::user, MirrorStopCause::screenLocked),
         MirrorSource::screen,
         {},
         "O Android encerrou o espelhamento quando a tela bloqueou. Desbloqueie o aparelho e "
         "clique em Espelhar."},
        {Fase::stopped(MirrorStopReason::disconnected, std::nullopt),
         MirrorSource::screen,
         {},
         "A conexão caiu."},
        {Fase::stopped(MirrorStopReason::error, std::nullopt),
         MirrorSource::screen,
         {},
         "O espelhamento falhou."},
        {Fase::failed("texto exato"), MirrorSource::screen, {}, "texto exato"},
    };
    for (const Case& c : cases) {
        MirrorState state;
        state.phase = c.phase;
        state.source = c.source;
        state.stats = c.stats;
        EXPECT_EQ(state.summary(), c.text);
    }
}

// Covers the texts of control, then what makes two phases equal.
TEST(MirrorStateTexts, ControlSummariesAndPhaseEquality) {
    using CF = ControlState::Phase;
    const std::vector<std::pair<CF, std::string>> cases = {
        {CF::idle(), "Somente visualização"},
        {CF::requesting(), "Esperando o aparelho autorizar o controle"},
        {CF::active(), "Controle ativo — clique e digite na janela"},
        {CF::declined(ControlDeclineReason::notLocal), "O controle só funciona na rede local."},
        {CF::stopped(ControlStopReason::mirrorEnded),
         "O espelhamento acabou, e o controle caiu junto."},
        {CF::stopped(ControlStopReason::rateLimited),
         "Eventos demais em pouco tempo; o aparelho cortou."},
    };
    for (const auto& [phase, text] : cases) {
        ControlState state;
        state.phase = phase;
        EXPECT_EQ(state.summary(), text);
    }
    // Phases compare with what they carry, the text or the reason and cause. Otherwise comparing
    // phases elsewhere in the tests would pass with the wrong reason.
    EXPECT_EQ(Fase::failed("a"), Fase::failed("a"));
    EXPECT_NE(Fase::failed("a"), Fase::failed("b"));
    EXPECT_NE(Fase::stopped(MirrorStopReason::user, std::nullopt),
              Fase::stopped(MirrorStopReason::user, MirrorStopCause::screenLocked));
    EXPECT_EQ(CF::stopped(ControlStopReason::user), CF::stopped(ControlStopReason::user));
}

// ---- target choice ---------------------------------------------------------------

PeerRow alvoRow(const std::string& id, Platform platform, bool connected) {
    PeerRow row;
    row.peer.deviceId = id;
    // The display name differs from the id, so a title built from the wrong one of the two is
    // noticed.
    row.peer.displayName = "Nome " + id;
    row.peer.platform = platform;
    row.isConnected = connected;
    return row;
}

// Goes from no device to a lone Mac to one and two Android phones, and checks the menu and the
// title at each step.
TEST(AlvoDoEspelhoTable, ChoiceMenuAndTitleByConnectedDevices) {
    namespace A = AlvoDoEspelho;
    const MirrorState nada;
    EXPECT_EQ(A::escolha({}), A::Escolha(A::Nenhum{A::Motivo::nadaConectado}));
    EXPECT_EQ(A::noMenu(Fase::idle(), {}, MirrorSource::screen),
              A::NoMenu(A::Desabilitado{A::Motivo::nadaConectado}));
    EXPECT_EQ(A::ajuda(A::Motivo::nadaConectado), "Nenhum aparelho conectado");
    EXPECT_EQ(A::tituloDaJanela({}, nada, {}), "Nenhum aparelho conectado");

    // A connected device that cannot send changes the reason: the user is told that an Android is
    // needed, not that nothing is connected.
    const std::vector<PeerRow> soMac = {alvoRow("mac", Platform::macos, true)};
    EXPECT_EQ(A::noMenu(Fase::idle(), soMac, MirrorSource::camera),
              A::NoMenu(A::Desabilitado{A::Motivo::nenhumAndroid}));
    EXPECT_EQ(A::ajuda(A::Motivo::nenhumAndroid),
              "Só o Android manda a tela e a câmera; computador e iPhone não.");
    EXPECT_EQ(A::tituloDaJanela(soMac, nada, {}), "Nenhum Android conectado");

    const PeerRow a = alvoRow("a", Platform::android, true);
    const PeerRow b = alvoRow("b", Platform::android, true);
    const PeerRow off = alvoRow("off", Platform::android, false);
    // Disconnected and non-Android rows are left out and the order of the rest is kept: off, a,
    // mac, b gives a, b.
    EXPECT_EQ(A::capazes({off, a, soMac[0], b}), (std::vector<PeerRow>{a, b}));
    // Being an Android is not enough for a request; the device must also be connected.
    EXPECT_FALSE(A::pedido("off", {off}));
    // One capable device is asked directly, while two become a list in the order of the rows. Each
    // entry carries the source of the menu it was built for.
    EXPECT_EQ(A::noMenu(Fase::idle(), {a}, MirrorSource::screen),
              A::NoMenu(A::Pedir{{a, MirrorSource::screen}}));
    EXPECT_EQ(A::noMenu(Fase::idle(), {a, b}, MirrorSource::camera),
              A::NoMenu(A::Lista{{{a, MirrorSource::camera}, {b, MirrorSource::camera}}}));
    // While a session runs the menu only brings its window forward, so a second session cannot be
    // started from it.
    for (Fase running : {Fase::requesting(), Fase::negotiating(), Fase::live()})
        EXPECT_EQ(A::noMenu(running, {a}, MirrorSource::camera), A::NoMenu(A::TrazerJanela{}));
}

// The lock refuses only a known device whose platform cannot send. An Android that is offline and
// an id not in the list both pass, so connection has to be checked elsewhere.
TEST(AlvoDoEspelhoTable, TravaLooksAtThePlatformOnly) {
    namespace A = AlvoDoEspelho;
    const std::vector<PeerRow> peers = {alvoRow("off", Platform::android, false),
                                        alvoRow("ios", Platform::ios, false)};
    EXPECT_FALSE(A::trava("off", MirrorSource::screen, peers));
    EXPECT_FALSE(A::trava("unknown", MirrorSource::screen, peers));
    // The refusal is a ready state to show: it names the device and the source asked for, and has
    // no mirror id because nothing was requested.
    auto refusal = A::trava("ios", MirrorSource::camera, peers);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->deviceId, "ios");
    EXPECT_FALSE(refusal->mirrorId);
    EXPECT_EQ(refusal->phase, Fase::declined(MirrorDeclineReason::unsupported));
    EXPECT_EQ(refusal->source, MirrorSource::camera);
}

// The picker marks a device in this order: the window's own choice, then the device of the last
// session, then none.
TEST(AlvoDoEspelhoTable, PickerMarksTheWindowsChoiceThenTheLastSession) {
    namespace A = AlvoDoEspelho;
    const PeerRow a = alvoRow("a", Platform::android, true);
    const PeerRow b = alvoRow("b", Platform::android, true);
    MirrorState ultima;
    ultima.deviceId = "a";
    ultima.source = MirrorSource::camera;
    // An ended phase is needed here, since this test is about the picker between sessions.
    ultima.phase = Fase::failed("x");

    // Holds ultima by reference, so the reset further down counts in later calls. If the window
    // offered anything but a picker, std::get would throw and the test would fail.
    auto marcado = [&](const A::EscolhaDaJanela& escolha) -> std::optional<std::string> {
        auto janela = A::naJanela({a, b}, ultima, escolha);
        const auto& e = std::get<A::Escolher>(janela);
        return e.marcado ? std::optional(e.marcado->deviceId()) : std::nullopt;
    };
    EXPECT_EQ(marcado({"b", std::nullopt}), "b");
    // A choice no longer in the list is ignored and the last session's device is marked.
    EXPECT_EQ(marcado({"gone", std::nullopt}), "a");
    EXPECT_EQ(marcado({}), "a");
    // With neither a choice nor a last device nothing is marked; the first row is not picked in
    // its place.
    ultima.deviceId.reset();
    EXPECT_EQ(marcado({}), std::nullopt);
    EXPECT_EQ(A::tituloDaJanela({a, b}, ultima, {}), "Qual aparelho?");
    // The window's source wins over the last session's.
    auto janela = A::naJanela({a}, ultima, {std::nullopt, MirrorSource::screen});
    // With one capable device there is nothing to pick. The last session's source is still camera,
    // so screen can come only from the window's choice.
    EXPECT_EQ(janela, A::NaJanela(A::Direto{{a, MirrorSource::screen}}));

    // During a session the title names the device, also once it left.
    MirrorState live;
    live.deviceId = "a";
    live.phase = Fase::live();
    const PeerRow gone = alvoRow("a", Platform::android, false);
    // The name comes from the row, which may be disconnected. With no row for the device, as in
    // the next check, the title falls back to the general text.
    EXPECT_EQ(A::tituloDaJanela({gone}, live, {}), "Nome a");
    EXPECT_EQ(A::tituloDaJanela({}, live, {}), "Nenhum aparelho conectado");
}

// ---- gestures ----------------------------------------------------------------------

using Gestos = GestosDeControle;
using RelogioDosGestos = std::chrono::steady_clock;

// The picture's edges count as inside: 225 maps to 0 and 675 to 1, while one pixel further out
// gives nothing, so clicks on the bars are not sent to the phone.
TEST(GestosDeControleTable, LetterboxedPicture) {
    const Gestos::Tamanho view{900, 1000};
    const Gestos::Tamanho video{9, 20};
    // 450 wide, centred: 225 on each side.
    EXPECT_FALSE(Gestos::normalize({224, 500}, view, video));
    EXPECT_FALSE(Gestos::normalize({676, 500}, view, video));
    EXPECT_EQ(Gestos::normalize({225, 0}, view, video), ControlPoint(0, 0));
    EXPECT_EQ(Gestos::normalize({675, 1000}, view, video), ControlPoint(1, 1));
    // Across, (450 - 225) / 450 is 0.5; down, 250 / 1000 is 0.25.
    EXPECT_EQ(Gestos::normalize({450, 250}, view, video), ControlPoint(0.5, 0.25));
    // A size of zero or less, as before the first frame, gives no point and avoids a division by
    // zero.
    EXPECT_FALSE(Gestos::normalize({450, 250}, view, {0, 20}));
    EXPECT_FALSE(Gestos::normalize({450, 250}, view, {9, -1}));
}

class GestosFixture : public ::testing::Test {
  protected:
    // A square video fills the square view without bars, so a pixel divided by 1000 is the point
    // sent: 100 becomes 0.1.
    GestosFixture() {
        gestos.setVista({1000, 1000});
        gestos.setVideo({1, 1});
    }
    Gestos gestos;
    // Times are passed in, so long presses are tested without waiting for them.
    RelogioDosGestos::time_point t0 = RelogioDosGestos::now();
};

// A press held for 7 s is sent as a tap of 5000 ms, and one of 300 microseconds as 1 ms, never 0.
// A drag of 12 s becomes a swipe of 10000 ms.
TEST_F(GestosFixture, TapsAndSwipesWithTheirCappedDurations) {
    gestos.pressionar({100, 100}, t0);
    EXPECT_EQ(gestos.soltar({100, 100}, t0 + std::chrono::seconds(7)),
              ControlEvent(ControlTap{ControlPoint(0.1, 0.1), 5000}));
    gestos.pressionar({100, 100}, t0);
    EXPECT_EQ(gestos.soltar({100, 100}, t0 + std::chrono::microseconds(300)),
              ControlEvent(ControlTap{ControlPoint(0.1, 0.1), 1}));
    gestos.pressionar({100, 100}, t0);
    gestos.arrastar({500, 500});
    EXPECT_EQ(
        gestos.soltar({600, 100}, t0 + std::chrono::seconds(12)),
        ControlEvent(ControlSwipe{
            {ControlPoint(0.1, 0.1), ControlPoint(0.5, 0.5), ControlPoint(0.6, 0.1)}, 10000}));
    // Wandered far, came back within 0.01: a tap at the press point.
    gestos.pressionar({100, 100}, t0);
    gestos.arrastar({900, 900});
    // What decides is the distance between press and release, here 0.005 on each axis, and not the
    // way between them. The tap is sent at the press point, not at the release.
    EXPECT_EQ(gestos.soltar({105, 105}, t0 + std::chrono::milliseconds(250)),
              ControlEvent(ControlTap{ControlPoint(0.1, 0.1), 250}));
    // A release without a press sends nothing.
    EXPECT_FALSE(gestos.soltar({100, 100}, t0));
}

// The press and the first 63 moves fill the 64 places and later moves are dropped. The release is
// then added as the 65th point, so the swipe still ends where the finger left.
TEST_F(GestosFixture, ADragKeepsSixtyFourPointsAndTheRelease) {
    gestos.pressionar({0, 0}, t0);
    for (int i = 1; i <= 100; ++i)
        gestos.arrastar({double(i), double(i)});
    EXPECT_EQ(gestos.caminho().size(), 64u);
    auto event = gestos.soltar({900, 900}, t0 + std::chrono::milliseconds(500));
    ASSERT_TRUE(event);
    const auto& swipe = std::get<ControlSwipe>(*event);
    ASSERT_EQ(swipe.path.size(), 65u);
    // Index 0 is the press, so index 63 is the move to pixel 63, the last one kept.
    EXPECT_EQ(swipe.path[63], ControlPoint(0.063, 0.063));
    EXPECT_EQ(swipe.path[64], ControlPoint(0.9, 0.9));
    // Releasing empties the path, so the next gesture does not start with old points.
    EXPECT_TRUE(gestos.caminho().empty());
}

// In this view a wheel step of 160 moves the point by 0.4 and one of -40 by -0.1. A step of 1
// falls in the dead zone, and 4000 is capped to the same 0.4 as 160. From 0.8 the swipe would end
// at 1.2, so it stops at the edge, 1.
TEST_F(GestosFixture, WheelSwipesWithADeadZoneAStepCapAndTheEdge) {
    EXPECT_FALSE(gestos.rolar({500, 500}, 1));
    EXPECT_EQ(gestos.rolar({500, 500}, 160),
              ControlEvent(ControlSwipe{{ControlPoint(0.5, 0.5), ControlPoint(0.5, 0.9)}, 120}));
    EXPECT_EQ(gestos.rolar({500, 500}, 4000),
              ControlEvent(ControlSwipe{{ControlPoint(0.5, 0.5), ControlPoint(0.5, 0.9)}, 120}));
    EXPECT_EQ(gestos.rolar({500, 500}, -40),
              ControlEvent(ControlSwipe{{ControlPoint(0.5, 0.5), ControlPoint(0.5, 0.4)}, 120}));
    EXPECT_EQ(gestos.rolar({500, 800}, 160),
              ControlEvent(ControlSwipe{{ControlPoint(0.5, 0.8), ControlPoint(0.5, 1)}, 120}));
    // A step that is not a number must yield no event, since it would otherwise end up in the
    // coordinates.
    EXPECT_FALSE(gestos.rolar({500, 500}, std::nan("")));
}

// Known keys win over their text, so Enter is a key press and not the text "\r", and Escape
// becomes the phone's back key. A key that is neither known nor produces text sends nothing.
TEST(GestosDeControleKeys, PhoneKeysAndText) {
    using T = Gestos::Tecla;
    EXPECT_EQ(Gestos::tecla(T::enter, "\r"), ControlEvent(ControlKeyPress{ControlKey::enter}));
    EXPECT_EQ(Gestos::tecla(T::backspace, ""),
              ControlEvent(ControlKeyPress{ControlKey::backspace}));
    EXPECT_EQ(Gestos::tecla(T::escape, ""), ControlEvent(ControlKeyPress{ControlKey::back}));
    EXPECT_EQ(Gestos::tecla(T::outra, "A"), ControlEvent(ControlText{"A"}));
    EXPECT_FALSE(Gestos::tecla(T::outra, ""));
}

}  // namespace
}  // namespace quorveline::app
