// Admission of a tablet that said hello, on fakes and the manual scheduler.
#include <gtest/gtest.h>

#include "QuorvelineScreen/host/montar_pedido.h"
#include "host_bancada.h"

namespace quorveline {
namespace {

using namespace testing;

// Sends hellos to a host built on the Bancada's fakes and checks what comes back: a BYE or a
// transmission, a consent prompt, audit lines and the phase. The tests share one path: set up the
// Bancada, call criar, connect a peer, hand over its hello, and move the manual clock where a wait
// or a window matters. The last test leaves the host out and checks how montarPedido turns a hello
// into a display request.
const Uuid convite = Uuid::parse("6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9").value();

// One row of the table: how the tablet is authorised and connected, what is changed beforehand,
// and what must come out. The port ties a cable connection to an entry in the Bancada's origens.
struct Caso {
    std::string nome;
    ScreenAuthorization autorizacao;
    ScreenTransportKind transporte;
    std::optional<std::uint16_t> porta;
    std::function<void(Bancada&, TrustedPeer&, ScreenHelloPayload&)> preparar;
    // Expected: the BYE (none when admitted), a prompt, an audit line, a phase.
    std::optional<ScreenBye> bye;
    bool prompt;
    // Compared with the first audit line only. Empty means that the row does not check it, not
    // that nothing may be logged.
    std::string audit;
    // None leaves the phase unchecked.
    std::optional<ScreenPhase> fase;
};

TEST(ScreenAdmission, SingleTabletScenarios) {
    const auto nada = [](Bancada&, TrustedPeer&, ScreenHelloPayload&) {};
    const std::vector<Caso> casos{
        {"version",
         ScreenAuthorization::invite(convite),
         ScreenTransportKind::wifi,
         {},
         [](Bancada&, TrustedPeer&, ScreenHelloPayload& h) { h.proto = 2; },
         ScreenBye(ScreenByeCode::versionMismatch, "proto 2 incompatível; o Mac fala 1"),
         false,
         "",
         ScreenPhase::failed(ScreenFailure::tabletOutdated())},
        {"no avc",
         ScreenAuthorization::invite(convite),
         ScreenTransportKind::wifi,
         {},
         [](Bancada&, TrustedPeer&, ScreenHelloPayload& h) { h.decoders[0].mime = "video/hevc"; },
         ScreenBye(ScreenByeCode::noDecoder, "tablet sem decodificador video/avc"),
         false,
         "",
         ScreenPhase::failed(ScreenFailure::tabletOutdated())},
        {"invite",
         ScreenAuthorization::invite(convite),
         ScreenTransportKind::wifi,
         {},
         nada,
         std::nullopt,
         false,
         "autorizado Tab A (a) por convite 6F1E2D3C-4B5A-4978-8695-A4B3C2D1E0F9",
         std::nullopt},
        {"cable click", ScreenAuthorization::loopback(), ScreenTransportKind::usb, 5000,
         [](Bancada& b, TrustedPeer&, ScreenHelloPayload&) {
             // The origin is registered under the port that the connection reports, 5000 here. The
             // row with port 5001 has no such entry and so has to ask.
             b.origens[5000] = {"SER1", UsbOriginKind::clicked};
         },
         std::nullopt, false, "autorizado Tab A (a) pelo cabo, clique, serial SER1", std::nullopt},
        {"cable automatic bound", ScreenAuthorization::loopback(), ScreenTransportKind::usb, 5000,
         [](Bancada& b, TrustedPeer& p, ScreenHelloPayload&) {
             // An automatic start skips the prompt here because the peer both lists this serial
             // and has screenUsbAuto set.
             b.origens[5000] = {"SER1", UsbOriginKind::automatic};
             p.usbSerials = std::vector<std::string>{"SER1"};
             p.screenUsbAuto = true;
         },
         std::nullopt, false, "autorizado Tab A (a) pelo cabo, automático, serial SER1",
         std::nullopt},
        {"cable automatic unbound", ScreenAuthorization::loopback(), ScreenTransportKind::usb, 5000,
         [](Bancada& b, TrustedPeer& p, ScreenHelloPayload&) {
             // The row above without screenUsbAuto: a known serial alone does not spare the
             // prompt.
             b.origens[5000] = {"SER1", UsbOriginKind::automatic};
             p.usbSerials = std::vector<std::string>{"SER1"};
         },
         std::nullopt, true,
         "cabo automático sem vínculo: serial SER1 não é de Tab A (a) com abrir sozinho; pede M20",
         std::nullopt},
        {"loopback without origin", ScreenAuthorization::loopback(), ScreenTransportKind::usb, 5001,
         nada, std::nullopt, true, "loopback sem origem registrada (porta 5001); pede M20",
         std::nullopt},
        {"extend unavailable",
         ScreenAuthorization::invite(convite),
         ScreenTransportKind::wifi,
         {},
         [](Bancada& b, TrustedPeer&, ScreenHelloPayload&) { b.estender = false; },
         ScreenBye(ScreenByeCode::extendUnavailable,
                   "display virtual indisponível neste computador"),
         false,
         "",
         ScreenPhase::failed(ScreenFailure::extendUnavailable())},
        {"mirror without virtual displays",
         ScreenAuthorization::invite(convite),
         ScreenTransportKind::wifi,
         {},
         [](Bancada& b, TrustedPeer&, ScreenHelloPayload& h) {
             // The same setting refuses the extend row above. Mirror needs no virtual display, so
             // here it must not matter.
             b.estender = false;
             h.mode = ScreenMode::mirror;
         },
         std::nullopt,
         false,
         "",
         std::nullopt},
        {"side out of range",
         ScreenAuthorization::invite(convite),
         ScreenTransportKind::wifi,
         {},
         [](Bancada&, TrustedPeer&, ScreenHelloPayload& h) { h.widthPx = h.heightPx = 1; },
         ScreenBye(ScreenByeCode::protocolError, "tamanho de tela fora da faixa"),
         false,
         "",
         std::nullopt},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Bancada b;
        TrustedPeer peer = tablet("a", "Tab A");
        ScreenHelloPayload hello = helloValido();
        // Runs before criar, so a row can change what the host is built on as well as the peer and
        // the hello.
        c.preparar(b, peer, hello);
        b.criar();
        auto s = b.conectar(peer, c.autorizacao, c.transporte, c.porta);
        s->receberHello(hello);
        if (c.prompt) {
            // Stops the test here if no prompt came, since responder[0] below would read past the
            // end of an empty list.
            ASSERT_EQ(b.prompts.size(), 1u);
            // Rows that ask are answered with allow, so they too end in a transmission.
            b.responder[0](ScreenConsentAnswer::allow);
        } else {
            EXPECT_TRUE(b.prompts.empty());
        }
        EXPECT_EQ(s->byeEnviado, c.bye);
        // A row ends in exactly one of the two: a BYE or a transmission.
        EXPECT_EQ(s->transmissao.has_value(), !c.bye.has_value());
        if (!c.audit.empty()) {
            ASSERT_FALSE(b.audits().empty());
            EXPECT_EQ(b.audits().front(), c.audit);
        }
        if (c.fase) {
            EXPECT_EQ(b.ultimaFase(), c.fase);
        }
        // A click also ties the serial to the device that came through it, so SER1 goes with id a.
        if (c.nome == "cable click") {
            EXPECT_EQ(b.eventosDe<ScreenEvent::UsbBound>(),
                      (std::vector<ScreenEvent::UsbBound>{{"SER1", "a"}}));
        }
        // An empty audit field skips the check above, so the row that must log nothing is picked
        // out by name.
        if (c.nome == "version") {
            EXPECT_TRUE(b.audits().empty());
        }
    }
}

TEST(ScreenAdmission, SecondTabletIsBusyAndTheFirstUntouched) {
    Bancada b;
    b.criar();
    auto a = b.admitir(tablet("a", "Tab A"));
    ASSERT_TRUE(a->transmissao);
    auto outro = b.admitir(tablet("b", "Tab B"));
    EXPECT_EQ(outro->byeEnviado,
              ScreenBye(ScreenByeCode::busy, "ocupado: o Mac já usa Tab A como monitor"));
    EXPECT_EQ(outro->fim, MotivoDeFim::recusada(ScreenByeCode::busy));
    EXPECT_EQ(b.audits().back(), "recusado Tab B (b): ocupado com Tab A");
    EXPECT_EQ(b.eventosDe<ScreenEvent::RefusedBusy>(),
              (std::vector<ScreenEvent::RefusedBusy>{{"Tab B", "Tab A"}}));
    // Refusing B must not end the session of A.
    EXPECT_FALSE(a->fim);
}

// The device id decides: a second admission of a takes the slot over, where another id would be
// refused as busy.
TEST(ScreenAdmission, ReconnectReplacesTheOldSessionWithoutBye) {
    Bancada b;
    b.criar();
    auto velha = b.admitir(tablet("a", "Tab A"));
    auto nova = b.admitir(tablet("a", "Tab A"));
    EXPECT_TRUE(nova->transmissao);
    EXPECT_EQ(velha->fim, MotivoDeFim::of(MotivoDeFim::Kind::substituida));
    EXPECT_FALSE(velha->byeEnviado);
    // The replaced session's end leaves the new one's slot alone.
    EXPECT_EQ(b.host->quitResumeGrants().count("a"), 1u);
}

TEST(ScreenAdmission, PauseOpensAResumeWindowWithoutPrompt) {
    Bancada b;
    b.criar();
    auto a = b.admitir(tablet("a", "Tab A"));
    // BYE 9 is the tablet's pause, which leaves a resume window of 60 s. The return after 30 s
    // falls inside it, so the same kind of connection that prompts in the decline test below is
    // let in without one.
    a->terminar(MotivoDeFim::byeRecebido(9));
    b.ag->avancar(30);
    auto volta = b.conectar(tablet("a", "Tab A"));
    volta->receberHello(helloValido());
    EXPECT_TRUE(b.prompts.empty());
    EXPECT_TRUE(volta->transmissao);
    EXPECT_EQ(b.audits().back(), "retomada sem M20");
}

TEST(ScreenAdmission, DeclineBlocksForFiveMinutes) {
    Bancada b;
    b.criar();
    auto s = b.conectar(tablet("a", "Tab A"));
    s->receberHello(helloValido());
    ASSERT_EQ(b.prompts.size(), 1u);
    b.responder[0](ScreenConsentAnswer::decline);
    EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::declined, "recusado no Mac"));

    // One second short of the 300 s block: the hello is refused at once with the same BYE, and the
    // prompt count stays at 1.
    b.ag->avancar(299);
    auto denovo = b.conectar(tablet("a", "Tab A"));
    denovo->receberHello(helloValido());
    EXPECT_EQ(b.prompts.size(), 1u);
    EXPECT_EQ(denovo->byeEnviado, ScreenBye(ScreenByeCode::declined, "recusado no Mac"));
    EXPECT_EQ(b.audits().back(), "recusado Tab A (a): recusado há menos de 5 min");

    // 299 + 2 = 301 s since the decline, so the block is over and the tablet is asked about again.
    b.ag->avancar(2);
    auto depois = b.conectar(tablet("a", "Tab A"));
    depois->receberHello(helloValido());
    EXPECT_EQ(b.prompts.size(), 2u);
}

TEST(ScreenAdmission, LockedComputerWaitsAndAGoneTabletLeavesNoActiveWindow) {
    Bancada b;
    b.bloqueado = true;
    b.criar();
    auto s = b.admitir(tablet("a", "Tab A"));
    EXPECT_FALSE(s->transmissao);
    EXPECT_EQ(s->estadosEnviados.back(), ScreenStateName::macLocked);
    EXPECT_EQ(b.ultimaFase()->kind, ScreenPhase::Kind::macLocked);
    EXPECT_EQ(b.audits().back(), "Mac bloqueado: Tab A espera o desbloqueio em mac-locked");
    // Time alone starts nothing while the computer is locked. After the unlock one second on the
    // scheduler is enough, although the test sends no unlock event.
    b.ag->avancar(3);
    EXPECT_FALSE(s->transmissao);
    b.bloqueado = false;
    b.ag->avancar(1);
    EXPECT_TRUE(s->transmissao);

    // A second run: the tablet leaves during the wait.
    Bancada c;
    c.bloqueado = true;
    c.criar();
    auto t = c.admitir(tablet("a", "Tab A"));
    // A streaming session that ends this way leaves a 20 s resume window. This one never got to
    // stream, so it must leave none, and the wait must not start it later.
    t->terminar(MotivoDeFim::of(MotivoDeFim::Kind::eof));
    c.ag->avancar(5);
    EXPECT_FALSE(t->transmissao);
    EXPECT_TRUE(c.host->quitResumeGrants().empty());
    // No window lingers to admit the device without a prompt.
    c.bloqueado = false;
    auto volta = c.conectar(tablet("a", "Tab A"));
    volta->receberHello(helloValido());
    EXPECT_EQ(c.prompts.size(), 1u);
}

// The wait works as it does for a locked computer: the session stays open without a transmission,
// and the first second after the grant starts it. The permission is asked for by a single event,
// not by one for each check.
TEST(ScreenAdmission, MissingScreenRecordingWaitsForTheGrant) {
    Bancada b;
    b.permissoes->gravacao = false;
    b.criar();
    auto s = b.admitir(tablet("a", "Tab A"));
    EXPECT_EQ(s->estado(), EstadoDaSessao::aguardandoPermissao);
    EXPECT_EQ(s->estadosEnviados.back(), ScreenStateName::needsScreenRecording);
    EXPECT_EQ(b.eventosDe<ScreenEvent::PermissionNeeded>().size(), 1u);
    b.ag->avancar(2);
    EXPECT_FALSE(s->transmissao);
    b.permissoes->gravacao = true;
    b.ag->avancar(1);
    EXPECT_TRUE(s->transmissao);
}

// Each row gives a panel's pixels and rates and the key expected for it. The longer side becomes
// the width and odd sides drop to the even number below, so 1200x1920 gives 1920x1200 and
// 2001x1201 gives 2000x1200. The rate comes out as 60 for 120, 30 for 24 and 60 for 0, which
// stands for no usable rate. 1e300 fits in no 64-bit integer, so it has to be bounded before it is
// converted.
TEST(MontarPedido, Table) {
    struct C {
        std::int64_t w, h;
        double hz;
        std::optional<double> maxHz;
        std::int64_t largura, altura, fps;
    };
    const std::vector<C> casos{
        {1200, 1920, 60, {}, 1920, 1200, 60},    {2001, 1201, 59.94, {}, 2000, 1200, 60},
        {2560, 1600, 120, {}, 2560, 1600, 60},   {2560, 1600, 24, {}, 2560, 1600, 30},
        {2560, 1600, 0, {}, 2560, 1600, 60},     {2560, 1600, 60, 1e300, 2560, 1600, 60},
        {2560, 1600, 1e300, {}, 2560, 1600, 60},
    };
    for (const auto& c : casos) {
        auto h = helloValido();
        h.widthPx = c.w;
        h.heightPx = c.h;
        h.refreshHz = c.hz;
        h.maxRefreshHz = c.maxHz;
        // Portrait in every row, also where the pixels are landscape. The result is 190 by 120
        // each time, so the millimetres are turned on their own and not along with the pixels.
        h.widthMm = 120;
        h.heightMm = 190;
        auto p = montarPedido(h, "a", ScreenMode::extend, 60, ScreenPlacement::left);
        ASSERT_TRUE(p);
        EXPECT_EQ(p->chave, (ChaveDeTela{"a", c.largura, c.altura, c.fps, ScreenMode::extend}));
        EXPECT_EQ(p->hzDoDisplay, c.fps);
        EXPECT_EQ(p->milimetros, (PedidoDeTela::Milimetros{190, 120}));
        EXPECT_EQ(p->posicao, ScreenPlacement::left);
    }
    // A side of 1 drops to 0 when made even, which leaves no display to ask for: {3, 1} would
    // become 2x0. {8194, 100} is refused although both its sides are even.
    for (auto [w, h] :
         std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {8194, 100}, {3, 1}}) {
        auto hello = helloValido();
        hello.widthPx = w;
        hello.heightPx = h;
        EXPECT_FALSE(montarPedido(hello, "a", ScreenMode::extend, 60, ScreenPlacement::right)) << w;
    }
    // In strict proportion to the pixels per second of the first line, the second would give about
    // 4861 and the third about 59025. The expected 8000 and 50000 show the lower and the upper
    // bound at work.
    EXPECT_EQ(bitrateKbps(1920, 1080, 60), 21875);
    EXPECT_EQ(bitrateKbps(1280, 720, 30), 8000);
    EXPECT_EQ(bitrateKbps(2732, 2048, 60), 50000);
}

}  // namespace
}  // namespace quorveline
