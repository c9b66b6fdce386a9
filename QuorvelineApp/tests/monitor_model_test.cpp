// The monitor model on doubles of the engine and the cable link: its texts,
// its reaction to engine and cable events, offers and policy, consent, quit
// and the diagnostic file.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/session/control_server.h"
#include "fakes/fake_services.h"
#include "fakes/manual_timers.h"
#include "fakes/monitor_fakes.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using testing::FakeHost;
using testing::faseEvento;
using testing::infoDoTablet;
using testing::MonitorRig;
using testing::pumpEvents;
using testing::waitUntil;
using K = UsbLinkEvent::Kind;

// A fixed moment, 20,000 days after the clock's epoch, so that the countdown texts do not depend
// on when the test runs.
const Instante kAgoraDoMonitor = Instante{} + std::chrono::hours(24 * 20000);

TEST(MonitorTexts, PhasesAndCableStatesGiveTheirTexts) {
    const auto info = infoDoTablet("T1", "Tab A");
    auto wifi = info;
    wifi.transport = ::quorveline::ScreenTransportKind::wifi;
    auto mirror = info;
    mirror.mode = ::quorveline::ScreenMode::mirror;
    // The countdown rounds up and stops at zero: 200 ms left reads "1 s", and a deadline 3 s in
    // the past reads "0 s". An internal error's own detail, "segredo", must not reach the text.
    const struct {
        ScreenPhase phase;
        std::string text;
    } phases[] = {
        {ScreenPhase::idle(), "Usar o tablet como monitor"},
        {ScreenPhase::preparing(info), "Preparando o monitor…"},
        {ScreenPhase::streaming(info), "Monitor: Tab A pelo cabo"},
        {ScreenPhase::macLocked(wifi), "Monitor: Tab A pelo Wi-Fi"},
        {ScreenPhase::awaitingConsent(info), "Tab A quer ser monitor deste computador"},
        {ScreenPhase::awaitingConsent(mirror),
         "Tab A quer espelhar a tela principal deste computador"},
        {ScreenPhase::paused(info, kAgoraDoMonitor + std::chrono::milliseconds(200),
                             ScreenPauseReason::paused),
         "Monitor pausado. As janelas voltam ao computador em 1 s"},
        {ScreenPhase::paused(info, kAgoraDoMonitor - std::chrono::seconds(3),
                             ScreenPauseReason::dropped),
         "Monitor pausado. As janelas voltam ao computador em 0 s"},
        {ScreenPhase::failed(ScreenFailure::busy("Tab B")),
         "O computador já está usando Tab B como monitor"},
        {ScreenPhase::failed(ScreenFailure::internalError("segredo")),
         "O monitor parou por um erro. Tente de novo; o diagnóstico tem os detalhes."},
        {ScreenPhase::failed(ScreenFailure::tabletOutdated()),
         "Atualize o Quorveline no tablet para usar o monitor"},
    };
    for (const auto& c : phases)
        EXPECT_EQ(ScreenState{c.phase}.summary(kAgoraDoMonitor), c.text) << descricao(c.phase);

    // Having a tablet and having a session are different things. A request awaiting consent knows
    // its tablet but is no session, a failure has no tablet, and a locked computer still counts as
    // in session.
    EXPECT_FALSE(ScreenState{ScreenPhase::awaitingConsent(info)}.temSessao());
    EXPECT_TRUE(ScreenState{ScreenPhase::awaitingConsent(info)}.info().has_value());
    EXPECT_FALSE(ScreenState{ScreenPhase::failed(ScreenFailure::busy("x"))}.info().has_value());
    EXPECT_TRUE(ScreenState{ScreenPhase::macLocked(info)}.temSessao());

    using E = EstadoDoCabo;
    const std::string preparando = "Preparando o monitor…";
    const std::string abrindo =
        "Abrindo o Quorveline no tablet… Se ele perguntar, toque em Sempre abrir e OK";
    // Several states share a text: statuses 0 and 4 read like switching and linked, and status 3
    // reads like waiting for the app.
    const std::pair<EstadoDoCabo, std::string> cables[] = {
        {E::statusDoTablet(0), preparando},
        {E::statusDoTablet(4), preparando},
        {E::statusDoTablet(1), "Este Android ainda não está pareado com este computador"},
        {E::statusDoTablet(2), "Desbloqueie o tablet para continuar"},
        {E::statusDoTablet(3), abrindo},
        {E::of(E::Kind::aguardandoApp), abrindo},
        {E::of(E::Kind::trocando), preparando},
        {E::of(E::Kind::enlacado), preparando},
        {E::naoRespondeu(UsbUnresponsiveReason::appTimeout),
         "O tablet não respondeu. Desbloqueie o tablet e, se ele perguntar, toque em OK para "
         "abrir o Quorveline."},
        {E::naoRespondeu(UsbUnresponsiveReason::noAccessorySupport),
         "Este aparelho não aceita o monitor pelo cabo (sem suporte a acessório USB, ou "
         "bloqueado por uma proteção do Android). Use o monitor pelo Wi-Fi."},
    };
    for (const auto& [estado, text] : cables)
        EXPECT_EQ(estado.texto(), text);
}

// Pins the whole line, its field order and its rounding, so a change in the format shows up here.
TEST(MonitorTexts, SummaryLineIsGolden) {
    ScreenSessionSummary s;
    s.info = infoDoTablet();
    s.width = 2560;
    s.height = 1600;
    s.fps = 60;
    // The duration is cut, not rounded: 59.9 gives 59s.
    s.durationSeconds = 59.9;
    // 21.25 is exact in binary, so it is a true tie and goes to the even digit, 21.2. The 0.125
    // below becomes 0.12 for the same reason.
    s.total = {21.25, 40.04};
    s.captureToEncoded = {3, 5};
    // 4.45 is stored slightly above its decimal value and prints as 4.5, while the 2.05 of rttMs
    // is stored slightly below and prints as 2.0. Neither is a tie.
    s.encodedToReceived = {4.45, 9};
    s.receivedToDecoded = {6, 7};
    s.decodedToRendered = {8, 10};
    s.droppedPercent = 0.125;
    s.renderedFpsP05 = 58.44;
    s.rttMs = 2.05;
    s.rssMb = 181.6;
    s.endReason = "bye";
    EXPECT_EQ(ScreenModel::linhaDoResumo(s),
              "usb extend 2560x1600@60 dur=59s total=21.2/40.0 cap_cod=3.0/5.0 "
              "cod_rec=4.5/9.0 rec_dec=6.0/7.0 dec_ren=8.0/10.0 toque=- desc_pct=0.12 "
              "fps_ren_p05=58.4 rtt=2.0 rss_mb=182 fim=bye");
    // Without this optional stage the field reads toque=-, as above; with it the two numbers take
    // the same place in the line.
    s.touchLatency = ScreenSessionSummary::Stage{12, 30.5};
    EXPECT_NE(ScreenModel::linhaDoResumo(s).find(" toque=12.0/30.5 desc_pct="), std::string::npos);
}

TEST(MonitorModel, DiagnosticFileAndItsFailure) {
    MonitorRig rig;
    ScreenModel& m = rig.make([](ScreenModel::Partes& p) {
        p.relatorioDoMotor = [] { return std::string("motor: linha 1\nmotor: linha 2"); };
    });
    quorveline::testing::TempDir dir;
    // The folder "novo" does not exist yet, so this also shows that it is created.
    const auto file = m.gerarDiagnostico(dir.path() / "novo");
    ASSERT_TRUE(file);
    // rfind with position 0 can match just at the start, which makes it a prefix test.
    EXPECT_EQ(file->filename().string().rfind("Quorveline-monitor-", 0), 0u);
    std::ifstream in(*file);
    std::stringstream text;
    text << in.rdbuf();
    // The engine's report has no final line break, so one is added before [app]. The offers and
    // the event list are empty because nothing has happened yet.
    EXPECT_EQ(text.str(),
              "motor: linha 1\nmotor: linha 2\n[app]\n"
              "permissões: gravação de tela=sim acessibilidade=sim toque=ligado\n"
              "fase: idle\nofertas do cabo: \n\neventos do app:\n");
    EXPECT_EQ(rig.log.back(), "screen diagnóstico salvo em " + file->string());

    // A file where the folder should be: nothing written, one line said why.
    std::ofstream(dir.path() / "ocupado") << "x";
    // Cleared so that the count below covers the failed attempt alone.
    rig.log.clear();
    EXPECT_FALSE(m.gerarDiagnostico(dir.path() / "ocupado" / "sub"));
    ASSERT_EQ(rig.log.size(), 1u);
    EXPECT_EQ(rig.log[0].rfind("screen diagnóstico não salvo: ", 0), 0u);
}

// Follows the offers and the state of each serial through arrival, switching, streaming and
// removal.
TEST(MonitorModel, CableEventsKeepOffersAndStates) {
    MonitorRig rig;
    ScreenModel& m = rig.attached();
    // The last argument decides whether a device is offered: S3 comes with false and gets no
    // offer. S1 arrives twice, and its second arrival renames the first offer without moving it
    // behind S2.
    rig.usb->emit(UsbLinkEvent::arrived({"S1", 1, 2, "Tab Um", 0}, true));
    rig.usb->emit(UsbLinkEvent::arrived({"S2", 1, 2, "Tab Dois", 0}, true));
    rig.usb->emit(UsbLinkEvent::arrived({"S1", 1, 2, "Tab Um novo", 0}, true));
    rig.usb->emit(UsbLinkEvent::arrived({"S3", 1, 2, "Mouse", 0}, false));
    pumpEvents();
    ASSERT_EQ(m.ofertas().size(), 2u);
    EXPECT_EQ(m.ofertas()[0], (OfertaDeCabo{"S1", "Tab Um novo"})) << "replaced in place";
    EXPECT_EQ(m.ofertas()[1].serial, "S2");
    // Counted by the new name, so the replaced offer was announced again, and once.
    EXPECT_EQ(std::count(rig.avisos->begin(), rig.avisos->end(),
                         "oferecer(S1,Tab Um novo ligado no cabo. Usar este tablet como monitor?)"),
              1);

    // Switching S1 uses up its offer, which leaves the one for S2. The other four events add
    // states for serials that had no offer.
    rig.usb->emit(UsbLinkEvent::of(K::switching, "S1"));
    rig.usb->emit(UsbLinkEvent::tabletStatus("A", 1));
    rig.usb->emit(UsbLinkEvent::tabletStatus("B", 2));
    rig.usb->emit(UsbLinkEvent::unresponsive("C", UsbUnresponsiveReason::tooManyResets));
    rig.usb->emit(UsbLinkEvent::of(K::linked, "D"));
    pumpEvents();
    EXPECT_EQ(m.ofertas().size(), 1u);
    // Switching and linked count as touched; a tablet status or a lack of response does not.
    EXPECT_EQ(m.caboTocado(), (std::set<std::string>{"D", "S1"}));
    EXPECT_EQ(m.cabo().size(), 5u);

    rig.host->emit(faseEvento(ScreenPhase::streaming(infoDoTablet())));
    pumpEvents();
    // Streaming clears the states that belonged to getting started, those of S1, B and D. The
    // unpaired Android in A and the failure in C stay, since a session with another tablet does
    // not settle them.
    EXPECT_EQ(m.cabo(),
              (std::map<std::string, EstadoDoCabo>{
                  {"A", EstadoDoCabo::statusDoTablet(1)},
                  {"C", EstadoDoCabo::naoRespondeu(UsbUnresponsiveReason::tooManyResets)}}));

    rig.usb->emit(UsbLinkEvent::of(K::removed, "S2"));
    pumpEvents();
    EXPECT_TRUE(m.ofertas().empty());
    EXPECT_NE(std::find(rig.avisos->begin(), rig.avisos->end(), "retirarOferta(S2)"),
              rig.avisos->end());
}

TEST(MonitorModel, PhaseChangesNoticeAndFreeOnlyWhenASessionEnds) {
    MonitorRig rig;
    ScreenModel& m = rig.attached();
    // Counts how often the model reports that it has become free.
    int livre = 0;
    m.setAoFicarLivre([&] { ++livre; });
    const auto info = infoDoTablet();
    auto paused = [&](int s, ScreenPauseReason r) {
        return faseEvento(ScreenPhase::paused(info, kAgoraDoMonitor + std::chrono::seconds(s), r));
    };
    rig.host->emit(faseEvento(ScreenPhase::awaitingConsent(info)));
    rig.host->emit(faseEvento(ScreenPhase::idle()));
    rig.host->emit(faseEvento(ScreenPhase::streaming(info)));
    // The first pause shows the notice. The next event just moves the deadline and shows nothing
    // new, and the one after it changes the reason to dropped, which takes the notice away.
    rig.host->emit(paused(60, ScreenPauseReason::paused));
    rig.host->emit(paused(50, ScreenPauseReason::paused));
    rig.host->emit(paused(50, ScreenPauseReason::dropped));
    pumpEvents();
    EXPECT_EQ(livre, 0) << "awaiting consent is no session";
    EXPECT_EQ(*rig.avisos, (std::vector<std::string>{"avisarPausa", "retirarPausa"}));

    rig.host->emit(ScreenEvent{ScreenEvent::RefusedBusy{"Tab B", "Galaxy Tab"}});
    // This ends the session that began with streaming, so the callback runs once, and the busy
    // notice raised just before is withdrawn with it.
    rig.host->emit(faseEvento(ScreenPhase::failed(ScreenFailure::internalError("x"))));
    pumpEvents();
    EXPECT_EQ(livre, 1);
    EXPECT_FALSE(m.avisoDeOcupado());
    EXPECT_EQ(rig.avisos->back(), "retirarOcupado");

    // Notes 0 to 500 are more than the ring holds. It keeps its fixed size by dropping from the
    // front, so note 500 is last and the earliest ones are gone.
    for (int i = 0; i < 501; ++i)
        m.anotar("nota " + std::to_string(i));
    ASSERT_EQ(m.anel().size(), ScreenModel::kLinhasNoAnel);
    EXPECT_NE(m.anel().back().find("  nota 500"), std::string::npos);
    EXPECT_NE(m.anel().front().find("  nota 1"), std::string::npos);
}

// Checks what each answer to the cable offer leaves behind: in the trust store on disk, in the
// policy sent to the cable link and in the list of ignored serials.
TEST(MonitorModel, AlwaysBindsTheSerialAndSwitchesAutoOpenButJustNowDoesNot) {
    quorveline::testing::TempDir dir;
    auto store = std::make_shared<TrustStore>(dir.path());
    for (const char* id : {"DEV-A", "DEV-B"}) {
        TrustedPeer peer;
        peer.deviceId = id;
        // 43 characters is the length of 32 bytes in base64url without padding. id[4] is 'A' or
        // 'B', so the two devices get different fingerprints.
        peer.fingerprint = std::string(43, id[4]);
        peer.displayName = id;
        peer.platform = Platform::android;
        store->add(peer);
    }
    MonitorRig rig;
    // Set before the cable is used, so the model finds accessibility missing and opens the setup
    // window.
    rig.verificador->acessibilidade = false;
    ScreenModel& m = rig.attached(store);
    rig.usb->emit(UsbLinkEvent::arrived({"S1", 1, 2, "Tab", 0}, true));
    pumpEvents();
    m.usarCabo("S1", true);
    EXPECT_EQ(m.cabo().at("S1"), EstadoDoCabo::of(EstadoDoCabo::Kind::trocando));
    EXPECT_TRUE(m.ofertas().empty());
    EXPECT_EQ(rig.usb->calls.back(), "use(S1)");
    EXPECT_EQ(rig.janelas.back(), "abrir screen-setup") << "touch needs accessibility";
    m.usarCabo("S2", true);
    m.usarCabo("S2", false);  // "Só agora" after "Sempre" takes the serial back out
    // A serial says nothing about which paired device it is. The answers given above can be stored
    // only when the engine reports this binding.
    rig.host->emit(ScreenEvent{ScreenEvent::UsbBound{"S1", "DEV-A"}});
    rig.host->emit(ScreenEvent{ScreenEvent::UsbBound{"S2", "DEV-B"}});
    pumpEvents();

    ASSERT_TRUE(store->waitUntilWritten());
    // A second store on the same folder reads from disk, so the checks cover what was written and
    // not just what the first store holds in memory.
    TrustStore reread(dir.path());
    EXPECT_EQ(reread.peerForDeviceId("DEV-A")->usbSerials, std::vector<std::string>{"S1"});
    EXPECT_EQ(reread.peerForDeviceId("DEV-A")->screenUsbAuto, true);
    // The serial is bound in both cases; the later "just now" prevents automatic opening, not the
    // binding. The next check accepts unset as well as false.
    EXPECT_EQ(reread.peerForDeviceId("DEV-B")->usbSerials, std::vector<std::string>{"S2"});
    EXPECT_NE(reread.peerForDeviceId("DEV-B")->screenUsbAuto, true);
    EXPECT_EQ(rig.usb->policies.back().autoSerials, std::set<std::string>{"S1"});

    // Stored in sorted order, A1 before Z9, whatever the order of the calls. Asking again about a
    // serial that was not on the list changes nothing.
    m.naoPerguntar("Z9");
    m.naoPerguntar("A1");
    m.voltarAPerguntar("nunca-esteve");
    EXPECT_EQ(*rig.defaults->stringListValue("screen.usb.ignorados"),
              (std::vector<std::string>{"A1", "Z9"}));
    EXPECT_EQ(rig.usb->policies.back().ignored, (std::set<std::string>{"A1", "Z9"}));

    // The cable hint opens the offer bound to the device, or the only one.
    rig.usb->emit(UsbLinkEvent::arrived({"S7", 1, 2, "Outro", 0}, true));
    // DEV-B is bound to S2, which has no offer now. With both S7 and S8 open the hint has no clear
    // target, so no window opens and a line says why.
    rig.usb->emit(UsbLinkEvent::arrived({"S8", 1, 2, "Mais um", 0}, true));
    pumpEvents();
    rig.janelas.clear();
    m.dicaDoCabo("DEV-B");
    EXPECT_TRUE(rig.janelas.empty());
    EXPECT_NE(m.anel().back().find("dica do cabo de DEV-B: sem oferta única"), std::string::npos);
    // With one offer left the same hint is clear, and S7 opens although it is not bound to DEV-B.
    m.tirarOferta("S8");
    m.dicaDoCabo("DEV-B");
    EXPECT_EQ(m.ofertaNaJanela(), "S7");
}

TEST(MonitorModel, ConsentAnswersOnlyTheShownRequestAndDeclinesTheReplaced) {
    MonitorRig rig;
    ScreenModel& m = rig.attached();
    // Called with a request and a callback for the answer, it returns a function that withdraws
    // the request. Each request is to be answered exactly once, however it ends.
    auto perguntar = m.perguntador();
    std::vector<std::string> respostas;
    auto anotarResposta = [&](std::string quem) {
        // quem is captured by value because the callback runs long after this helper has returned.
        return [&respostas, quem](ScreenConsentAnswer a) {
            respostas.push_back(quem + (a == ScreenConsentAnswer::allow ? "=allow" : "=decline"));
        };
    };
    ScreenConsentRequest a{"DEV-A", "Tab A", ::quorveline::ScreenMode::extend,
                           ::quorveline::ScreenTransportKind::wifi};
    ScreenConsentRequest b = a;
    b.deviceId = "DEV-B";
    perguntar(a, anotarResposta("A"));
    pumpEvents();
    ASSERT_TRUE(m.consentimento());
    // The ID is copied now, as the next request replaces this one. The window answers by ID, so a
    // late click on the old question cannot admit the new device.
    const Uuid idA = m.consentimento()->id;
    EXPECT_EQ(rig.janelas.back(), "abrir screen-consent");
    // A second request takes the place of the one on show, and the replaced one is declined at
    // once rather than left waiting.
    auto retirarB = perguntar(b, anotarResposta("B"));
    pumpEvents();
    EXPECT_EQ(respostas, std::vector<std::string>{"A=decline"});
    m.responderConsentimento(idA, ScreenConsentAnswer::allow);  // meant for A
    EXPECT_EQ(respostas, std::vector<std::string>{"A=decline"}) << "B admitted by A's click";
    ASSERT_TRUE(m.consentimento());
    const Uuid idB = m.consentimento()->id;
    m.responderConsentimento(idB, ScreenConsentAnswer::allow);
    // The first answer stands: neither this second one nor the withdrawal after it adds to
    // respostas.
    m.responderConsentimento(idB, ScreenConsentAnswer::decline);
    retirarB();  // the engine's deadline after the answer
    pumpEvents();
    EXPECT_EQ(respostas, (std::vector<std::string>{"A=decline", "B=allow"}));
    EXPECT_EQ(rig.janelas.back(), "fechar screen-consent");

    auto retirarC = perguntar(a, anotarResposta("C"));
    pumpEvents();
    // Withdrawn with no answer given, so the request counts as declined and the audit line gives
    // the reason.
    retirarC();
    pumpEvents();
    EXPECT_EQ(respostas.back(), "C=decline");
    EXPECT_FALSE(m.consentimento());
    EXPECT_EQ(rig.log.back(), "screen.audit M20 DEV-A: prazo ou conexão caiu");
}

TEST(MonitorModel, QuitWaitsAboutASecondForAHungEngineAndKeepsShortGrants) {
    MonitorRig rig;
    // Holds the scheduled calls until the test fires them, so the one-second deadline passes
    // without a real wait.
    testing::ManualTimers timers;
    rig.make([&](ScreenModel::Partes& p) { p.agendar = timers.agendar(); });
    ScreenModel& m = rig.attached();
    const auto agora = std::chrono::system_clock::now();
    rig.host->grants = {{"DEV-A", agora + std::chrono::seconds(59)}};
    rig.host->hangs = true;
    rig.host->emit(faseEvento(ScreenPhase::streaming(infoDoTablet())));
    pumpEvents();
    // Has to end at 1: answering twice would tell the system to quit a second time.
    int respostas = 0;
    EXPECT_EQ(m.respostaParaSair([&] { ++respostas; }), TerminateReply::terminateLater);
    ASSERT_EQ(timers.pending.size(), 1u);
    EXPECT_EQ(timers.pending[0].first, std::chrono::milliseconds(1000));
    // The engine hangs until released below: only the deadline answers.
    ASSERT_TRUE(waitUntil([&] { return rig.host->shutdowns.load() == 1; }));
    // Pumped before the check, so an answer already queued would show up here.
    pumpEvents();
    EXPECT_EQ(respostas, 0);
    timers.fireAll();
    EXPECT_EQ(respostas, 1);
    // Lets the hung shutdown finish after the deadline has answered; its late result must change
    // nothing.
    rig.host->release = true;
    pumpEvents();
    EXPECT_EQ(respostas, 1);
    EXPECT_EQ(rig.host->shutdowns.load(), 1);

    // Stored grants are seconds since the epoch by device. One ending in 59 s is kept, one ending
    // in 61 s is too far ahead to accept, and 12.0 lies long in the past.
    auto defaults = rig.defaults;
    defaults->setDoubleMap(
        "screen.retomadas",
        {{"NOVO",
          std::chrono::duration<double>((agora + std::chrono::seconds(59)).time_since_epoch())
              .count()},
         {"LONGE",
          std::chrono::duration<double>((agora + std::chrono::seconds(61)).time_since_epoch())
              .count()},
         {"VELHO", 12.0}});
    const auto lidas = ScreenModel::retomadasGuardadas(*defaults, agora);
    EXPECT_EQ(lidas.size(), 1u);
    EXPECT_TRUE(lidas.contains("NOVO"));
    // Reading also removes the key, so a grant can be taken up by one start and not by the next.
    EXPECT_FALSE(defaults->contains("screen.retomadas"));

    // Idle with no cable device switched: at once, with no "saindo" line.
    MonitorRig idle;
    ScreenModel& livre = idle.attached();
    EXPECT_EQ(livre.respostaParaSair([] {}), TerminateReply::terminateNow);
    EXPECT_TRUE(std::none_of(idle.log.begin(), idle.log.end(), [](const std::string& l) {
        return l.rfind("screen saindo", 0) == 0;
    }));
}

TEST(MonitorModel, AttachResendsTheStoredChoicesAndInvitationsReportTheirErrors) {
    MonitorRig rig;
    // The values are read leniently: a string where a boolean belongs leaves touch at its default,
    // and "lado" is not a mode, so no setMode for Z appears among the calls below.
    rig.defaults->setString("screen.toque", "sim");  // not a boolean: touch stays on
    rig.defaults->setString("screen.mode.X", "mirror");
    rig.defaults->setString("screen.mode.Z", "lado");
    rig.defaults->setString("screen.placement.Y", "left");
    std::vector<std::pair<std::string, std::exception_ptr>> convites;
    // What the fake invitation reports. It is captured by reference, so setting it later changes
    // the result of the next invitation.
    std::exception_ptr proximoErro;
    ScreenModel& m = rig.make([&](ScreenModel::Partes& p) {
        p.convidar = [&](const std::string& id, ::quorveline::ScreenMode,
                         std::function<void(std::exception_ptr)> feito) {
            convites.emplace_back(id, proximoErro);
            feito(proximoErro);
        };
    });
    EXPECT_TRUE(m.toqueLigado());
    // Supplies the names for the messages. T1 is shown as "Tab Um", while an ID missing from this
    // list, like SUMIU below, is shown as it is.
    m.setTabletsConectados([] { return std::vector<TabletDoMonitor>{{"T1", "Tab Um"}}; });
    m.attach(rig.host, rig.usb, nullptr);
    // Compared as a whole list, so an extra call or another order fails too.
    EXPECT_EQ(rig.host->calls,
              (std::vector<std::string>{"setTouchEnabled(true)", "setMode(mirror,X)",
                                        "setPlacement(left,Y)"}));
    EXPECT_EQ(rig.usb->calls, std::vector<std::string>{"start"});
    EXPECT_TRUE(m.podeIniciar());

    proximoErro =
        std::make_exception_ptr(ControlServer::ScreenInviteError::peerNotScreenClient("T1"));
    m.usarPeloWiFi("T1");
    // The invitation's result reaches the model through the event loop, so it is waited for and
    // not read straight away.
    ASSERT_TRUE(waitUntil([&] { return m.erroDoConvite().has_value(); }));
    EXPECT_EQ(*m.erroDoConvite(), "Atualize o Quorveline no tablet para usar o monitor");
    // The audit line is the last but one, because the error adds its own line after it.
    EXPECT_EQ(rig.log[rig.log.size() - 2], "screen.audit convite pelo Wi-Fi para T1 (extend)");
    EXPECT_EQ(ScreenModel::textoDoErroDoConvite(
                  std::make_exception_ptr(ControlServer::ScreenInviteError::noSession("T1"))),
              "Não foi possível chamar o tablet. Abra o Quorveline nele e tente de novo.");

    ScreenInviteResponsePayload ocupado{"ID", false, ScreenInviteDeclineReason::busy};
    m.respostaAoConvite("SUMIU", ocupado);
    EXPECT_EQ(*m.erroDoConvite(), "SUMIU está ocupado agora");
    // A refusal without a reason is worded as a plain no, unlike the busy one above.
    m.respostaAoConvite("T1", {"ID", false, std::nullopt});
    EXPECT_EQ(*m.erroDoConvite(), "Tab Um recusou o convite");

    rig.host->emit(faseEvento(ScreenPhase::streaming(infoDoTablet())));
    pumpEvents();
    // Counted before the call, so the check does not depend on how many invitations went out
    // earlier.
    const auto antes = convites.size();
    m.usarPeloWiFi("T1");
    EXPECT_EQ(convites.size(), antes) << "no invitation while a session streams";
    EXPECT_EQ(*m.erroDoConvite(), "Tab Um recusou o convite");
    EXPECT_FALSE(m.podeIniciar());
}

TEST(MonitorModel, PermissionsAreAskedOnceAndThenOnlyExplained) {
    auto defaults = std::make_shared<MemoryDefaults>();
    auto verificador = std::make_shared<testing::FakeVerificador>();
    verificador->acessibilidade = false;
    std::vector<std::string> log;
    PermissoesDoSistema permissoes(defaults, verificador,
                                   [&](const std::string& line) { log.push_back(line); });
    permissoes.pedirGravacao();  // granted at the first ask: nothing to explain
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(defaults->boolValue(PermissoesDoSistema::kChaveGravacao), true);
    // The stored flag shows that recording was already asked for, so this call just explains and
    // writes the first line. Accessibility is asked for the first time but not granted, which
    // gives the second line.
    permissoes.pedirGravacao();
    permissoes.pedirAcessibilidade();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_NE(log[1].find("accessibility"), std::string::npos);
    EXPECT_NE(log[1].find("XTEST"), std::string::npos);
    EXPECT_EQ(defaults->boolValue(PermissoesDoSistema::kChaveAcessibilidade), true);
}

TEST(MonitorModel, LaptopIsAnInternalBatteryOnly) {
    const struct {
        // The pairs become the files of a power supply folder. An empty scope means that no scope
        // file is written, and a battery without one still counts as the computer's own.
        std::vector<std::pair<std::string, std::string>> fontes;  // type, scope
        bool notebook;
    } casos[] = {
        {{{"Mains", ""}, {"Battery", "System"}}, true},
        {{{"Battery", ""}}, true},
        {{{"UPS", ""}}, false},
        {{{"Battery", "Device"}}, false},
        {{}, false},
    };
    for (const auto& caso : casos) {
        quorveline::testing::TempDir dir;
        int i = 0;
        for (const auto& [type, scope] : caso.fontes) {
            // A folder of its own for each source, fonte0, fonte1 and so on, since two sources of
            // the same type must not overwrite each other.
            const auto d = dir.path() / ("fonte" + std::to_string(i++));
            std::filesystem::create_directories(d);
            std::ofstream(d / "type") << type << "\n";
            if (!scope.empty())
                std::ofstream(d / "scope") << scope << "\n";
        }
        EXPECT_EQ(ehNotebook(dir.path()), caso.notebook) << i;
    }
    // A folder that cannot be read means no battery, not an error.
    EXPECT_FALSE(ehNotebook("/nao/existe"));
}

}  // namespace
}  // namespace quorveline::app
