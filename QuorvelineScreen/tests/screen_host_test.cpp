// Consent, session ends, resume grants, controls and shutdown of the screen
// host, on fakes and the manual scheduler.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "QuorvelineScreen/host/eventos.h"
#include "host_bancada.h"

namespace quorveline {
namespace {

using namespace testing;
using namespace std::chrono_literals;

// Drives a whole screen host on fakes through consent, session ends, resume windows, commands and
// shutdown, and reads the results from what the fakes recorded. A test calls criar, brings in a
// tablet, and then gives a command or moves the clock by hand. pedirM20 brings a tablet in under
// the default authorisation, so the host has to ask about it; admitir is used where no prompt is
// wanted. The session that pedirM20 returns may already be refused, when the device is blocked.
// Settings the host needs from the start are put in the Bancada before criar.
std::shared_ptr<SessaoGravada> pedirM20(Bancada& b, const std::string& id,
                                        const std::string& nome) {
    auto s = b.conectar(tablet(id, nome));
    s->receberHello(helloValido());
    return s;
}

TEST(ScreenConsent, AllowIsAuditedAndAdmits) {
    Bancada b;
    b.criar();
    auto s = pedirM20(b, "a", "Tab A");
    ASSERT_EQ(b.prompts.size(), 1u);
    EXPECT_EQ(b.prompts[0],
              (ScreenConsentRequest{"a", "Tab A", ScreenMode::extend, ScreenTransportKind::wifi}));
    EXPECT_EQ(s->estadosEnviados.front(), ScreenStateName::awaitingApproval);
    EXPECT_EQ(b.ultimaFase()->kind, ScreenPhase::Kind::awaitingConsent);
    b.responder[0](ScreenConsentAnswer::allow);
    EXPECT_TRUE(s->transmissao);
    EXPECT_EQ(b.audits(),
              (std::vector<std::string>{"M20 extend pedido por Tab A (a) pelo wifi",
                                        "M20 extend de Tab A (a) pelo wifi: permitido"}));
    // A late second answer changes nothing.
    b.responder[0](ScreenConsentAnswer::decline);
    EXPECT_FALSE(s->fim);
}

TEST(ScreenConsent, TimeOutDeclinesAndBlocks) {
    Bancada b;
    b.criar();
    auto s = pedirM20(b, "a", "Tab A");
    // The prompt waits 60 s: nothing has ended at 59, and the next second withdraws it.
    b.ag->avancar(59);
    EXPECT_FALSE(s->fim);
    b.ag->avancar(1);
    EXPECT_EQ(b.promptsRetirados, 1);
    EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::declined, "recusado no Mac"));
    const auto audits = b.audits();
    ASSERT_GE(audits.size(), 3u);
    EXPECT_EQ(audits[1], "M20 de Tab A (a) sem resposta em 60 s");
    EXPECT_EQ(audits[2], "M20 extend de Tab A (a) pelo wifi: recusado");
    // Silence counts as a decline, so the retry is refused at once and no second prompt opens.
    auto denovo = pedirM20(b, "a", "Tab A");
    EXPECT_EQ(denovo->byeEnviado, ScreenBye(ScreenByeCode::declined, "recusado no Mac"));
    EXPECT_EQ(b.prompts.size(), 1u);
}

TEST(ScreenConsent, DisconnectWithdrawsWithoutBlocking) {
    Bancada b;
    b.criar();
    auto s = pedirM20(b, "a", "Tab A");
    s->terminar(MotivoDeFim::of(MotivoDeFim::Kind::eof));
    EXPECT_EQ(b.promptsRetirados, 1);
    const auto audits = b.audits();
    EXPECT_NE(std::find(audits.begin(), audits.end(),
                        "M20 de a cancelado: a conexão caiu antes da resposta"),
              audits.end());
    // The audit closes with the same words as a real decline, but no BYE is sent and no block is
    // set.
    EXPECT_EQ(audits.back(), "M20 extend de Tab A (a) pelo wifi: recusado");
    EXPECT_FALSE(s->byeEnviado);
    EXPECT_EQ(b.ultimaFase(), ScreenPhase::idle());
    // Not blocked: the next attempt is asked again.
    pedirM20(b, "a", "Tab A");
    EXPECT_EQ(b.prompts.size(), 2u);
}

TEST(ScreenConsent, SecondTabletNeverOpensOrClosesAPrompt) {
    Bancada b;
    b.criar();
    // B's hello arrives while A is between its busy check and its prompt:
    // both pass the busy check, and only the prompt rule tells them apart.
    std::shared_ptr<SessaoGravada> bs;
    // A comes over loopback with no origin registered, so its hello writes the "pede M20" audit
    // line that the hook below waits for.
    auto a =
        b.conectar(tablet("a", "Tab A"), ScreenAuthorization::loopback(), ScreenTransportKind::usb);
    // Runs while the host is delivering A's event, so B's hello is handled with A's receberHello
    // still on the stack. bs is set before B says hello; the hook therefore acts once, and B's own
    // audit lines do not set it off again.
    b.aoEvento = [&](const ScreenEvent& e) {
        auto audit = std::get_if<ScreenEvent::Audit>(&e.value);
        if (bs || !audit || audit->text.find("pede M20") == std::string::npos)
            return;
        bs = b.conectar(tablet("b", "Tab B"));
        bs->receberHello(helloValido());
    };
    a->receberHello(helloValido());
    ASSERT_TRUE(bs);
    EXPECT_EQ(b.prompts.size(), 1u);
    EXPECT_EQ(b.promptsRetirados, 0);
    // B claimed the prompt first; A is refused by the prompt rule.
    EXPECT_EQ(b.prompts[0].deviceId, "b");
    EXPECT_EQ(a->byeEnviado,
              ScreenBye(ScreenByeCode::busy, "outra janela de confirmação aberta no Mac"));
    EXPECT_FALSE(bs->fim);
    b.responder[0](ScreenConsentAnswer::allow);
    EXPECT_TRUE(bs->transmissao);
}

TEST(ScreenHostEnds, CourtesyAndWindowPerEndReason) {
    struct C {
        MotivoDeFim motivo;
        // Seconds for which the monitor is asked to keep the display after the session lets go of
        // it; none asks for no courtesy.
        std::optional<double> cortesia;
        std::optional<double> janela;  // seconds of the resume window; none: closed
    };
    // Courtesy and window agree in every row but the failed preparation, which keeps no display
    // and still lets the tablet back in without a prompt for 20 s.
    const std::vector<C> casos{
        {MotivoDeFim::byeRecebido(0), std::nullopt, std::nullopt},
        {MotivoDeFim::byeRecebido(9), 60, 60},
        {MotivoDeFim::of(MotivoDeFim::Kind::pausaDoMac), 60, 60},
        {MotivoDeFim::of(MotivoDeFim::Kind::desconectada), std::nullopt, std::nullopt},
        {MotivoDeFim::of(MotivoDeFim::Kind::encerramento), std::nullopt, std::nullopt},
        {{MotivoDeFim::Kind::falhaNoPreparo, 0, "x"}, std::nullopt, 20},
        {MotivoDeFim::of(MotivoDeFim::Kind::eof), 20, 20},
        {MotivoDeFim::byeRecebido(3), 20, 20},
        {MotivoDeFim::of(MotivoDeFim::Kind::reconectar), 20, 20},
    };
    for (const auto& c : casos) {
        // Packs kind and code into one number to tell the rows apart: a BYE with code 9 shows as
        // 100 times its kind, plus 9.
        SCOPED_TRACE(static_cast<int>(c.motivo.kind) * 100 + c.motivo.code);
        Bancada b;
        b.criar();
        auto s = b.admitir(tablet("a", "Tab A"));
        s->terminar(c.motivo);
        ASSERT_EQ(b.monitor->solturas.size(), 1u);
        EXPECT_EQ(b.monitor->solturas[0], std::make_pair(s->id(), c.cortesia));
        const auto grants = b.host->quitResumeGrants();
        if (c.janela) {
            EXPECT_EQ(grants.at("a"),
                      inicioDaBancada + std::chrono::seconds(static_cast<int>(*c.janela)));
            // Moves the clock by exactly the window's length: a window is already closed at its
            // end, not just after it.
            b.ag->avancar(*c.janela);
            EXPECT_TRUE(b.host->quitResumeGrants().empty());
        } else {
            EXPECT_TRUE(grants.empty());
        }
    }
}

TEST(ScreenHostEnds, PausedPhaseFollowsTheCourtesy) {
    Bancada b;
    b.criar();
    auto s = b.admitir(tablet("a", "Tab A"));
    EXPECT_EQ(b.ultimaFase()->kind, ScreenPhase::Kind::streaming);
    s->terminar(MotivoDeFim::byeRecebido(9));
    const auto ate = inicioDaBancada + 60s;
    // The paused phase takes its end time from the monitor's courtesy state, which the test sets
    // by hand here.
    b.monitor->definir({EstadoDoMonitor::Kind::cortesia,
                        ChaveDeTela{"a", 2560, 1600, 60, ScreenMode::extend}, ate});
    const ScreenSessionInfo info{"a", "Tab A", ScreenTransportKind::wifi, ScreenMode::extend};
    EXPECT_EQ(b.ultimaFase(), ScreenPhase::paused(info, ate, ScreenPauseReason::paused));
    const auto fases = b.eventosDe<ScreenEvent::Phase>().size();
    // A phase equal to the last one is not sent again. Moving the courtesy's end by one second
    // makes it a different phase, and that gives exactly one more event.
    b.host->emitirFase();
    EXPECT_EQ(b.eventosDe<ScreenEvent::Phase>().size(), fases);
    b.monitor->definir({EstadoDoMonitor::Kind::cortesia,
                        ChaveDeTela{"a", 2560, 1600, 60, ScreenMode::extend}, ate + 1s});
    EXPECT_EQ(b.eventosDe<ScreenEvent::Phase>().size(), fases + 1);
}

TEST(ScreenHostGrants, InheritedGrantsAreClampedToAMinute) {
    Bancada b;
    Eventos::limpar();
    // The grant of a, ten hours ahead, is cut to 60 s; that of b, at 30 s, stays as it is; that of
    // c ended a second ago and is dropped without a log line, which is why two lines are expected.
    b.criar({false,
             false,
             60,
             {{"a", inicioDaBancada + 10h},
              {"b", inicioDaBancada + 30s},
              {"c", inicioDaBancada - 1s}}});
    const auto grants = b.host->quitResumeGrants();
    EXPECT_EQ(grants, (std::map<std::string, Instante>{{"a", inicioDaBancada + 60s},
                                                       {"b", inicioDaBancada + 30s}}));
    const auto linhas = Eventos::recentes();
    ASSERT_EQ(linhas.size(), 2u);
    // The line shows the end after the cut: the Bancada starts at 22:13:20, so a minute later is
    // 22:14:20.
    EXPECT_NE(
        linhas[0].find("retomada herdada da execução anterior: a até 2023-11-14 22:14:20 +0000"),
        std::string::npos);
    auto s = b.conectar(tablet("b", "Tab B"));
    s->receberHello(helloValido());
    EXPECT_TRUE(s->transmissao);
    b.ag->avancar(61);
    EXPECT_EQ(b.host->quitResumeGrants().size(), 1u);  // only b, now streaming
}

TEST(ScreenHostGrants, AGrantEndingNowIsSkippedAndOneASecondAheadEndsAfterASecond) {
    Bancada b;
    Eventos::limpar();
    b.criar({false, false, 60, {{"agora", inicioDaBancada}, {"logo", inicioDaBancada + 1s}}});
    // A grant that ends at the very moment of the start counts as over: it is neither kept nor
    // logged.
    EXPECT_EQ(b.host->quitResumeGrants(),
              (std::map<std::string, Instante>{{"logo", inicioDaBancada + 1s}}));
    ASSERT_EQ(Eventos::recentes().size(), 1u);
    // Counts the timers instead of assuming how many the host arms. Half a second must leave the
    // number alone, and the full second must take off exactly the one that belongs to the grant.
    const auto armados = b.ag->pendentes();
    ASSERT_GE(armados, 1u);
    b.ag->avancar(0.5);
    EXPECT_EQ(b.ag->pendentes(), armados);
    b.ag->avancar(0.5);
    EXPECT_EQ(b.ag->pendentes(), armados - 1);
    EXPECT_TRUE(b.host->quitResumeGrants().empty());
}

// Each block builds its own Bancada, so no command sees the windows, modes or audit lines left by
// another.
TEST(ScreenHostControls, CommandsOnAStreamingTablet) {
    {
        SCOPED_TRACE("setMode to the same mode");
        Bancada b;
        b.criar();
        auto s = b.admitir(tablet("a", "Tab A"));
        b.host->setMode(ScreenMode::extend, "a");
        EXPECT_FALSE(s->fim);
    }
    {
        SCOPED_TRACE("setMode mirror restarts and removes the display");
        Bancada b;
        b.criar();
        auto s = b.admitir(tablet("a", "Tab A"));
        // The mode is stored for the device and the running session is sent off to reconnect. The
        // hello on return asks for extend, yet the transmission runs in mirror, so the stored mode
        // wins over the hello. The return needs no prompt.
        b.host->setMode(ScreenMode::mirror, "a");
        EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::reconnect, "modo mudou para mirror"));
        EXPECT_EQ(b.audits().back(), "modo de a mudou para mirror com a sessão no ar: BYE 13");
        EXPECT_EQ(b.monitor->remocoes, 1);
        auto volta = b.conectar(tablet("a", "Tab A"));
        volta->receberHello(helloValido());
        EXPECT_TRUE(b.prompts.empty());
        ASSERT_TRUE(volta->transmissao);
        EXPECT_EQ(std::get<0>(*volta->transmissao), ScreenMode::mirror);
    }
    {
        SCOPED_TRACE("setTouchEnabled off releases buttons and refreshes");
        Bancada b;
        b.criar({true, false, 60, {}});
        auto s = b.admitir(tablet("a", "Tab A"));
        b.host->setTouchEnabled(false);
        // A button held at this moment would otherwise stay down, with no later touch to let it
        // go.
        EXPECT_EQ(b.injetor->solturas, 1);
        EXPECT_EQ(s->atualizacoes, 1);
        EXPECT_FALSE(b.host->toque()->ligado.ler());
    }
    {
        SCOPED_TRACE("disconnect closes windows and asks again");
        Bancada b;
        b.criar();
        auto s = b.admitir(tablet("a", "Tab A"));
        b.host->disconnect();
        EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::normal, "desconectado no Mac"));
        EXPECT_EQ(b.monitor->remocoes, 1);
        // The admission before this opened no prompt, so the one counted below comes from this
        // attempt: disconnect left no resume window.
        pedirM20(b, "a", "Tab A");
        EXPECT_EQ(b.prompts.size(), 1u);
    }
    {
        SCOPED_TRACE("revoke during the prompt");
        Bancada b;
        b.criar();
        // Stored before any session exists, so that the admission at the end of this block can
        // show that revoke erased it.
        b.host->setMode(ScreenMode::mirror, "a");
        auto s = pedirM20(b, "a", "Tab A");
        b.host->revoke("a");
        const auto audits = b.audits();
        EXPECT_NE(std::find(audits.begin(), audits.end(), "M20 de a cancelado: aparelho esquecido"),
                  audits.end());
        EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::normal, "aparelho esquecido no Mac"));
        EXPECT_EQ(b.promptsRetirados, 1);
        // The stored mode is gone too: a new admission runs the hello's mode.
        auto t = b.admitir(tablet("a", "Tab A"));
        EXPECT_EQ(std::get<0>(*t->transmissao), ScreenMode::extend);
    }
    {
        SCOPED_TRACE("bringWindowsBack keeps the streaming display");
        Bancada b;
        b.criar();
        auto other = b.admitir(tablet("b", "Tab B"));
        // BYE 9 leaves b a resume window, which is what bringWindowsBack has to close.
        other->terminar(MotivoDeFim::byeRecebido(9));
        auto s = b.admitir(tablet("a", "Tab A"));
        b.host->bringWindowsBack();
        EXPECT_EQ(b.monitor->remocoes, 0);
        // The window of b is gone. The entry left is the one a has for streaming, dated a minute
        // from now.
        EXPECT_EQ(b.host->quitResumeGrants(),
                  (std::map<std::string, Instante>{{"a", inicioDaBancada + 60s}}));
        s->terminar(MotivoDeFim::byeRecebido(0));
        // With a gone for good nothing uses the display any more, so the same call now removes it.
        b.host->bringWindowsBack();
        EXPECT_EQ(b.monitor->remocoes, 1);
    }
    {
        SCOPED_TRACE("setPlacement moves the device's display only on change");
        Bancada b;
        b.monitor->tela = std::make_shared<TelaGravada>();
        b.criar();
        b.admitir(tablet("a", "Tab A"));
        // Of the three calls only the last reaches the display: the first brings no change for a,
        // and b is not the tablet in use.
        b.host->setPlacement(ScreenPlacement::right, "a");
        b.host->setPlacement(ScreenPlacement::left, "b");
        b.host->setPlacement(ScreenPlacement::left, "a");
        EXPECT_EQ(b.monitor->tela->posicoes, std::vector<ScreenPlacement>{ScreenPlacement::left});
    }
}

// The monitor stays hung until after shutdown has returned: a shutdown that
// waited for it would never return. The host, when it goes, waits for the
// removal's thread.
TEST(ScreenHostControls, ShutdownWithAHungMonitorReturnsInTime) {
    // Shutdown sends the BYE and starts the removal of the display, which hangs on the monitor
    // until destravar. A second shutdown meanwhile must return as well.
    Bancada b;
    b.monitor->travado = true;
    b.criar();
    auto s = b.admitir(tablet("a", "Tab A"));
    b.host->shutdown();
    b.host->shutdown();  // the removal under way is not started again
    b.monitor->destravar();
    EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::paused, "o Quorveline no Mac está saindo"));
    // After shutdown a new connection gets no session at all: aceitar returns null and the list of
    // sessions does not grow. The tablet is still told why, by a single BYE frame written straight
    // to its channel before that is closed.
    auto canal = std::make_shared<CanalGravado>();
    const auto ids = b.sessoes.size();
    EXPECT_EQ(b.host->aceitar(canal, tablet("b", "Tab B"), ScreenTransportKind::wifi, {},
                              ScreenAuthorization::needsConsent()),
              nullptr);
    EXPECT_EQ(b.sessoes.size(), ids);
    ASSERT_EQ(canal->frames.size(), 1u);
    EXPECT_EQ(canal->fechadoCom, 0.2);
    const auto bye = ScreenWire::encode(
        ScreenFrameType::bye,
        ScreenBye(ScreenByeCode::paused, "o Quorveline no Mac está saindo").encode());
    EXPECT_EQ(canal->frames[0], bye);
}

// Linux keeps one directory per thread under /proc/self/task, so the number of entries is the
// number of live threads.
std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

// The encoder's warm-up, started by the first tablet, runs on a thread the
// host keeps: the host, when it goes, waits for it, and no thread is left.
TEST(ScreenHostControls, TheHostJoinsTheEncodersWarmUpWhenItGoes) {
    Bancada b;
    std::promise<void> solta;
    // Shared so that the thread can hold a copy of its own, which the lambda captures by value.
    auto solto = solta.get_future().share();
    std::atomic<bool> terminou{false};
    int chamadas = 0;
    b.preAquecer = [&] {
        ++chamadas;
        // Later calls give back a jthread that runs nothing, so the first warm-up is the only
        // thread the test adds.
        if (chamadas > 1)
            return std::jthread();
        return std::jthread([solto, &terminou] {
            solto.wait();
            // Ends well after the host is told to go: a host that did not
            // wait would be gone first.
            std::this_thread::sleep_for(100ms);
            terminou = true;
        });
    };
    // Taken before the host exists, so that threads of the test program itself cancel out in the
    // comparisons below.
    const auto antes = threadsOfThisProcess();
    b.criar();
    auto s = b.admitir(tablet("a", "Tab A"));
    b.conectar(tablet("b", "Tab B"));
    EXPECT_EQ(chamadas, 2);
    EXPECT_EQ(threadsOfThisProcess(), antes + 1);
    b.host->shutdown();
    // The warm-up is let go only after shutdown has returned, which shows that shutdown does not
    // wait for it. The wait has to come from the host's destruction.
    solta.set_value();
    // Shows that the reset below drops the last owner. If something else still held the host, its
    // destructor would not have run and the checks after it would prove nothing.
    std::weak_ptr<ScreenHost> fraco = b.host;
    b.host.reset();
    ASSERT_TRUE(fraco.expired());
    EXPECT_TRUE(terminou);
    EXPECT_EQ(threadsOfThisProcess(), antes);
}

TEST(ScreenHostState, LockConsoleAndWake) {
    Bancada b;
    b.criar();
    auto s = b.admitir(tablet("a", "Tab A"));
    b.host->eventoDoMac(ObservadorDoComputador::Evento::bloqueou);
    EXPECT_EQ(b.injetor->solturas, 1);
    EXPECT_EQ(b.ultimaFase()->kind, ScreenPhase::Kind::macLocked);
    b.host->eventoDoMac(ObservadorDoComputador::Evento::desbloqueou);
    EXPECT_EQ(b.ultimaFase()->kind, ScreenPhase::Kind::streaming);
    // Two refreshes by now, over the lock and the unlock together: the tablet goes on streaming
    // through both.
    EXPECT_EQ(s->atualizacoes, 2);
    // Unlike a lock, losing the console ends the session, and it ends as a pause.
    b.host->eventoDoMac(ObservadorDoComputador::Evento::perdeuConsole);
    EXPECT_EQ(s->byeEnviado, ScreenBye(ScreenByeCode::paused, "o Mac saiu da console"));
    EXPECT_EQ(s->fim, MotivoDeFim::of(MotivoDeFim::Kind::pausaDoMac));

    int acordou = 0;
    Bancada c;
    c.criar();
    Eventos::limpar();
    // acordarTela of the dependencies is empty here: count the log lines.
    c.host->acordarTela();
    c.host->acordarTela();
    c.ag->avancar(0.5);
    c.host->acordarTela();
    c.ag->avancar(0.6);
    c.host->acordarTela();
    for (const auto& l : Eventos::recentes())
        acordou += l.find("acordando a tela") != std::string::npos;
    EXPECT_EQ(acordou, 2);
}

TEST(ScreenHostState, FirstIdIsOneAndVirtualDisplaysAreRecognised) {
    Bancada b;
    b.criar();
    EXPECT_EQ(b.conectar(tablet("a", "Tab A"))->id(), 1);
    // Both numbers have to match: one more in either makes it an ordinary display. They are the
    // vendor and product that the diagnostics test writes as 0xA1D0 and 0x5C02.
    EXPECT_TRUE(ScreenHost::isVirtualDisplay(41424, 23554));
    EXPECT_FALSE(ScreenHost::isVirtualDisplay(41424, 23555));
    EXPECT_FALSE(ScreenHost::isVirtualDisplay(41425, 23554));
}

TEST(ScreenHostAudit, TabletTextsAreEscapedAndCapped) {
    Bancada b;
    b.criar();
    // Put after the quotes and the newline, so the escaped part still shows in the line while the
    // 300 letters have to be cut for it to stay under 200 characters.
    const std::string longo(300, 'x');
    auto s = b.conectar(tablet("a", "Tab \"A\"\n" + longo));
    s->receberHello(helloValido());
    const auto linha = b.audits().front();
    // The name comes from the tablet: a raw newline in it would let a device write audit lines of
    // its own.
    EXPECT_EQ(linha.find('\n'), std::string::npos);
    EXPECT_NE(linha.find("Tab \\\"A\\\"\\n"), std::string::npos);
    EXPECT_LT(linha.size(), 200u);
}

}  // namespace
}  // namespace quorveline
