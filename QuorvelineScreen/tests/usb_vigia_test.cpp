// The USB watcher on virtual time: scenario tables of the events it emits,
// with the time each one came out, and what it asked of the bus.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <cstdio>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/screen/aoa_link.h"
#include "QuorvelineScreen/usb/registro_de_trocas_defaults.h"
#include "QuorvelineScreen/usb/vigia_aoa.h"
#include "fakes/usb_fakes.h"
#include "support/log_capture.h"

namespace quorveline {
namespace {

using Estado = VigiaAOA::Estado;
using Reason = UsbUnresponsiveReason;

// The switch has no default, so a compiler can warn when a new reason lacks its text. The empty
// string is left for values outside the enum.
std::string textoDoMotivo(Reason r) {
    switch (r) {
        case Reason::macAllowTimeout:
            return "macAllowTimeout";
        case Reason::appTimeout:
            return "appTimeout";
        case Reason::noAccessorySupport:
            return "noAccessorySupport";
        case Reason::pairingTimeout:
            return "pairingTimeout";
        case Reason::tooManyResets:
            return "tooManyResets";
        case Reason::linkFailures:
            return "linkFailures";
    }
    return "";
}

// Turns an event into one line of text. The final else takes whatever the earlier branches did not
// name, so a new event kind needs its own branch or it will read as "removed".
std::string textoDoEvento(const UsbLinkEvent& e) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, UsbLinkEvent::Arrived>)
                return "arrived " + v.info.serial + (v.offered ? " offered" : "");
            else if constexpr (std::is_same_v<T, UsbLinkEvent::Switching>)
                return "switching " + v.serial;
            else if constexpr (std::is_same_v<T, UsbLinkEvent::AwaitingMacAllow>)
                return "awaitingMacAllow " + v.serial;
            else if constexpr (std::is_same_v<T, UsbLinkEvent::AwaitingApp>)
                return "awaitingApp " + v.serial;
            else if constexpr (std::is_same_v<T, UsbLinkEvent::TabletStatus>)
                return "tabletStatus " + v.serial + " " + std::to_string(v.code);
            else if constexpr (std::is_same_v<T, UsbLinkEvent::Linked>)
                return "linked " + v.serial;
            else if constexpr (std::is_same_v<T, UsbLinkEvent::Unresponsive>)
                return "unresponsive " + v.serial + " " + textoDoMotivo(v.reason);
            else
                return "removed " + v.serial;
        },
        e.value);
}

// The same location in both modes. Together with the serial it is what stays equal when the tablet
// returns from a switch.
constexpr std::uint32_t kLocal = 0x01200000;

// Each enumeration gets a new id, so tests raise the number when the tablet comes back, even with
// the same serial.
AparelhoUSB tabletNormal(std::uint64_t id, std::uint16_t vid = 0x04E8) {
    return {id, vid, 0x6860, kLocal, "R52T", "Galaxy Tab"};
}

// The same tablet after the switch: vendor and product are now the accessory ones, while location
// and serial are unchanged.
AparelhoUSB tabletAcessorio(std::uint64_t id) {
    return {id, 0x18D1, 0x2D01, kLocal, "R52T", "Android"};
}

// Runs the watcher with no threads. The manual schedule supplies the time and io is polled by hand
// on the test thread, so the events and their times repeat exactly.
struct VigiaNoTempo : ::testing::Test {
    void SetUp() override { criarVigia(); }
    // A fresh watcher, bus, registry and clock for the next row of a table.
    void recomecar() {
        // The old watcher is stopped first, while the bus and registry it uses are still in place.
        if (vigia)
            vigia->parar();
        eventos.clear();
        agenda = std::make_shared<testing::AgendaManual>();
        // Taken from the new clock, so each table row counts its seconds from zero.
        inicio = agenda->relogio().uptime();
        barramento = std::make_shared<testing::BarramentoFalso>();
        defaults = std::make_shared<MemoryDefaults>();
        registro = std::make_shared<RegistroDeTrocasDefaults>(defaults);
        compartilhado = std::make_shared<EstadoCompartilhado>();
        criarVigia();
    }
    void criarVigia() {
        // Handlers posted by a scheduled block run before time moves on, and so their events carry
        // the time of that block.
        agenda->aposCadaBloco = [this] { drenar(); };
        vigia = VigiaAOA::criar(
            io.get_executor(), barramento, agenda, registro, PoliticaUSB_textos(), compartilhado,
            [](RespostaDaPorta) {},
            [this](UsbLinkEvent e) {
                char quando[32];
                // Every event line starts with the virtual time to one decimal, so an expected
                // list checks timing as well as order.
                std::snprintf(quando, sizeof quando, "%.1f ", segundos());
                eventos.push_back(quando + textoDoEvento(e));
            });
    }
    static std::vector<std::string> PoliticaUSB_textos() {
        return {"Quorveline", "Quorveline Screen", "d", "1", "u", "MAC"};
    }
    double segundos() const {
        return std::chrono::duration<double>(agenda->relogio().uptime() - inicio).count();
    }
    // poll runs what is ready and does not block. Once it runs out of work the context counts as
    // stopped, and without restart the next poll would do nothing.
    void drenar() {
        io.poll();
        io.restart();
    }
    // Takes a time since the start, not a duration: ate(47) called at 2 s advances by 45. The
    // target must not lie in the past.
    void ate(double t) { agenda->avancar(t - segundos()); }
    // The shared policy is replaced before the watcher is told, so that it finds the new one when
    // it looks.
    void politica(UsbPolicy p) {
        compartilhado->definirPolitica(std::move(p));
        vigia->politicaMudou();
    }
    // A tablet with no record also reads as visto. Tests that must tell a forgotten tablet from a
    // seen one ask for ficha directly.
    Estado estado() const {
        const auto f = vigia->ficha("R52T");
        return f ? f->estado : Estado::visto;
    }
    // From the tablet through the open channel.
    void doTablet(const std::vector<std::uint8_t>& bytes) {
        // This leaves the helper but not the test, so with no open channel the test goes on and
        // fails at its later checks as well.
        ASSERT_TRUE(barramento->canal);
        barramento->canal->receber(bytes);
        drenar();
    }
    // Auto-switch at 0.5 s, START accepted, back in accessory mode at `volta`.
    void trocaAceita(double volta) {
        // For volta 2 the tablet switches at 0.5, leaves at 1.5 and returns at 2.0 under a new id.
        // That is before 3.5, so no awaitingMacAllow appears. A volta of 1 or less would unplug it
        // no later than the switch.
        politica({{"R52T"}, {}, true});
        barramento->presentes = {tabletNormal(1)};
        vigia->iniciar();
        ate(volta - 0.5);
        barramento->saiu(1);
        ate(volta);
        barramento->chegou(tabletAcessorio(2));
        drenar();
    }

    asio::io_context io;
    std::shared_ptr<testing::AgendaManual> agenda = std::make_shared<testing::AgendaManual>();
    // Initialised from agenda, so it has to stay below it in the class.
    Clock::Uptime inicio = agenda->relogio().uptime();
    std::shared_ptr<testing::BarramentoFalso> barramento =
        std::make_shared<testing::BarramentoFalso>();
    std::shared_ptr<MemoryDefaults> defaults = std::make_shared<MemoryDefaults>();
    std::shared_ptr<RegistroDeTrocasDefaults> registro =
        std::make_shared<RegistroDeTrocasDefaults>(defaults);
    std::shared_ptr<EstadoCompartilhado> compartilhado = std::make_shared<EstadoCompartilhado>();
    std::vector<std::string> eventos;
    std::shared_ptr<VigiaAOA> vigia;
};

TEST_F(VigiaNoTempo, ArrivalsAreOfferedIgnoredOrSwitchedByThePolicy) {
    struct Linha {
        const char* nome;
        UsbPolicy politica;
        AparelhoUSB aparelho;
        bool interfaceAndroid;
        double saiEm;  // 0: stays
        std::vector<std::string> esperados;
    };
    // An arrival is reported after 0.5 s, and an automatic switch starts at that same moment;
    // three seconds later comes awaitingMacAllow. Ignoring wins over automatic, and where
    // automatic switching is not supported the tablet is merely offered.
    const std::vector<Linha> linhas = {
        {"plain", {}, tabletNormal(1), false, 0, {"0.5 arrived R52T offered"}},
        {"ignored", {{}, {"R52T"}, true}, tabletNormal(1), false, 0, {"0.5 arrived R52T"}},
        {"auto",
         {{"R52T"}, {}, true},
         tabletNormal(1),
         false,
         0,
         {"0.5 arrived R52T", "0.5 switching R52T", "3.5 awaitingMacAllow R52T"}},
        {"auto and ignored",
         {{"R52T"}, {"R52T"}, true},
         tabletNormal(1),
         false,
         0,
         {"0.5 arrived R52T"}},
        {"auto unsupported",
         {{"R52T"}, {}, false},
         tabletNormal(1),
         false,
         0,
         {"0.5 arrived R52T offered"}},
        {"unknown vendor", {}, tabletNormal(1, 0x1234), false, 0, {}},
        {"unknown vendor, debugging interface",
         {},
         tabletNormal(1, 0x1234),
         true,
         0,
         {"0.5 arrived R52T offered"}},
        {"Apple", {}, tabletNormal(1, 0x05AC), true, 0, {}},
        {"gone before examined", {}, tabletNormal(1), false, 0.3, {}},
    };
    for (const auto& l : linhas) {
        recomecar();
        // Vendor 0x1234 is not in the table, so it is accepted only when this set lists its
        // location. Vendor 0x05AC is refused even then.
        barramento->locaisAndroid =
            l.interfaceAndroid ? std::set<std::uint32_t>{kLocal} : std::set<std::uint32_t>{};
        barramento->presentes = {l.aparelho};
        politica(l.politica);
        vigia->iniciar();
        // Leaving at 0.3 s comes before the examination at 0.5 s, so neither an arrival nor a
        // removal is reported.
        if (l.saiEm > 0) {
            ate(l.saiEm);
            barramento->saiu(1);
        }
        // Later than 3.5 s, the time of the last event that any row expects.
        ate(5);
        EXPECT_EQ(eventos, l.esperados) << l.nome;
    }
}

TEST_F(VigiaNoTempo, APolicyChangeOrIgnoreTurnsAnOfferIntoIgnoredSilently) {
    barramento->presentes = {tabletNormal(1)};
    vigia->iniciar();
    ate(1);
    politica({{}, {"R52T"}, true});
    EXPECT_EQ(estado(), Estado::ignorado);
    // Clearing the policy does not bring the offer back; the tablet stays ignored until someone
    // asks for it.
    politica({});
    EXPECT_EQ(estado(), Estado::ignorado);
    // An explicit request works on an ignored tablet, and its origin becomes clicked rather than
    // automatic.
    vigia->usar("R52T");
    EXPECT_EQ(eventos,
              (std::vector<std::string>{"0.5 arrived R52T offered", "1.0 switching R52T"}));
    EXPECT_EQ(vigia->ficha("R52T")->origem, UsbOriginKind::clicked);
    // The switch is already under way, so ignoring no longer changes the state.
    vigia->ignorar("R52T");
    EXPECT_EQ(estado(), Estado::aguardandoAcessorio);
}

TEST_F(VigiaNoTempo, ASwitchThatNeverComesBackOrCannotStartGivesUp) {
    // An accepted switch at 1.0 moves to awaitingMacAllow at 4.0 and gives up at 61.0, sixty
    // seconds after the switch and not after the later event. The two refusals end at once.
    const struct {
        const char* nome;
        ResultadoDaTroca resultado;
        std::vector<std::string> esperados;
        bool registroFica;
    } linhas[] = {
        {"no return",
         {ResultadoDaTroca::Ok{1}},
         {"0.5 arrived R52T offered", "1.0 switching R52T", "4.0 awaitingMacAllow R52T",
          "61.0 unresponsive R52T macAllowTimeout"},
         true},
        {"no accessory support",
         {ResultadoDaTroca::SemAOA{}},
         {"0.5 arrived R52T offered", "1.0 switching R52T",
          "1.0 unresponsive R52T noAccessorySupport"},
         false},
        {"no control",
         {ResultadoDaTroca::SemControle{}},
         {"0.5 arrived R52T offered", "1.0 switching R52T", "1.0 unresponsive R52T appTimeout"},
         false},
    };
    for (const auto& l : linhas) {
        recomecar();
        barramento->resultadoDaTroca = l.resultado;
        barramento->presentes = {tabletNormal(1)};
        vigia->iniciar();
        ate(1);
        vigia->usar("R52T");
        ate(100);
        EXPECT_EQ(eventos, l.esperados) << l.nome;
        // None of these tablets reached accessory mode, so there is nothing to reset.
        EXPECT_TRUE(barramento->reinicios.empty()) << l.nome;
        // The record stays where the switch was accepted, since that tablet may still come back in
        // accessory mode; a refused switch leaves none.
        EXPECT_EQ(registro->trocas().size(), l.registroFica ? 1u : 0u) << l.nome;
        vigia->parar();
    }
}

TEST_F(VigiaNoTempo, SwitchesAtOneLocationAreTwoSecondsApart) {
    politica({{"R52T"}, {}, true});
    barramento->presentes = {tabletNormal(1)};
    vigia->iniciar();
    ate(0.7);
    // The tablet declined and came back in normal mode: asked again, 2 s after the first.
    barramento->saiu(1);
    barramento->chegou(tabletNormal(2));
    // The second arrival is examined here, 0.5 s after 0.7, yet the first switch was at 0.5 and so
    // the next must wait for 2.5.
    ate(1.2);
    EXPECT_EQ(barramento->trocas, std::vector<std::uint64_t>{1});
    // Just short of the limit, to pin the wait at two full seconds.
    ate(2.49);
    EXPECT_EQ(barramento->trocas.size(), 1u);
    ate(2.5);
    EXPECT_EQ(barramento->trocas, (std::vector<std::uint64_t>{1, 2}));
    ate(10);
    // The repeat belongs to the same attempt: no second "switching" is reported, and
    // awaitingMacAllow still counts from the first switch at 0.5.
    EXPECT_EQ(eventos, (std::vector<std::string>{"0.5 arrived R52T", "0.5 switching R52T",
                                                 "3.5 awaitingMacAllow R52T"}));
}

TEST_F(VigiaNoTempo, TheAppDeadlineIsFortyFiveSecondsThenFifteen) {
    for (const bool jaAbriu : {false, true}) {
        recomecar();
        // Must be marked before the tablet returns, as the deadline is chosen from it: 2 + 45 = 47
        // for a first opening, 2 + 15 = 17 for a tablet whose app has opened before.
        if (jaAbriu)
            registro->marcarQueAbriu("R52T");
        trocaAceita(2);
        ate(100);
        const std::string prazo = jaAbriu ? "17.0" : "47.0";
        EXPECT_EQ(eventos, (std::vector<std::string>{"0.5 arrived R52T", "0.5 switching R52T",
                                                     "2.0 awaitingApp R52T",
                                                     prazo + " unresponsive R52T appTimeout"}));
        EXPECT_EQ(barramento->aberturas, 1);
        // Reset first, so the tablet leaves accessory mode.
        EXPECT_EQ(barramento->reinicios, std::vector<std::uint64_t>{2});
        vigia->parar();
    }
}

TEST_F(VigiaNoTempo, StatusAndOpenFromTheTabletMoveTheDeadlines) {
    trocaAceita(2);
    // The app has answered, so its 45-second deadline no longer applies: 47 s passes and nothing
    // is reported by 200 s.
    doTablet(AoaLink::encodeStatus(AoaLink::Status::notPaired));
    ate(200);
    // The OPEN is what makes the tablet linked and marks its serial as having opened, which
    // shortens later deadlines.
    doTablet(AoaLink::encodeOpen(std::vector<std::uint8_t>(16, 7)));
    ate(600);
    EXPECT_EQ(eventos, (std::vector<std::string>{"0.5 arrived R52T", "0.5 switching R52T",
                                                 "2.0 awaitingApp R52T", "2.0 tabletStatus R52T 1",
                                                 "200.0 linked R52T"}));
    EXPECT_TRUE(registro->jaAbriu("R52T"));
    // The link keeps the stored record fresh.
    const auto trocas = registro->trocas();
    ASSERT_EQ(trocas.size(), 1u);
    // The switch was at 0.5 s and it is now 600 s. Without refreshing, the record would be almost
    // 600 seconds old, the age at which a tablet is no longer adopted.
    EXPECT_LT(agenda->relogio().now() - trocas[0].hora, std::chrono::seconds(61));

    // Locked: no deadline at all.
    doTablet(AoaLink::encodeStatus(9));
    ate(2000);
    EXPECT_EQ(eventos.back(), "600.0 tabletStatus R52T 9");
    EXPECT_EQ(estado(), Estado::enlacado);
}

TEST_F(VigiaNoTempo, AnAccessoryDeviceIsAdoptedOnlyFromARecentRecord) {
    // The limit is exclusive: a record 599 seconds old is accepted, one of exactly 600 is not.
    for (const int idade : {599, 600}) {
        recomecar();
        // Created anew for each row, so the count of the log line below covers this row alone.
        testing::LogCapture log;
        registro->gravar({kLocal, "R52T", agenda->relogio().now() - std::chrono::seconds(idade)});
        barramento->presentes = {tabletAcessorio(9)};
        vigia->iniciar();
        ate(10);
        if (idade == 599) {
            // Adoption skips the half-second examination, so both events come out at 0.0, and
            // there is no "switching" because the tablet was already in accessory mode.
            EXPECT_EQ(eventos,
                      (std::vector<std::string>{"0.0 arrived R52T", "0.0 awaitingApp R52T"}));
            EXPECT_EQ(vigia->ficha("R52T")->origem, UsbOriginKind::automatic);
            // Silent for 3 s after being resumed: reset, to come back as new.
            EXPECT_EQ(barramento->reinicios, std::vector<std::uint64_t>{9});
            // The silent tablet goes back to visto without an unresponsive event, ready to be
            // treated as a new arrival.
            EXPECT_EQ(estado(), Estado::visto);
        } else {
            EXPECT_TRUE(eventos.empty());
            EXPECT_EQ(barramento->aberturas, 0);
            EXPECT_TRUE(barramento->reinicios.empty());
            // The expired record is deleted, so it cannot match a later device at that location.
            EXPECT_TRUE(registro->trocas().empty());
            EXPECT_TRUE(log.contains("usb 2D0x alheio em 0x01200000: não tocado"));
            // Announcing the same device again must not repeat the log line.
            barramento->chegou(tabletAcessorio(9));
            const auto linhas = log.messages();
            EXPECT_EQ(std::count(linhas.begin(), linhas.end(),
                                 "usb 2D0x alheio em 0x01200000: não tocado"),
                      1);
        }
        vigia->parar();
    }
}

TEST_F(VigiaNoTempo, AtMostThreeResetsInAnyFiveMinutes) {
    testing::LogCapture log;
    trocaAceita(2);
    // The app deadline runs out at 47 s: the first reset. Retries give 15 s.
    const double t0 = 47;
    ate(t0);
    // Resets happen at 47, 147 and 247. At 297 all three are less than 300 s old, so the fourth is
    // refused as tooManyResets. At 348 the first is 301 s old and no longer counts, so a reset is
    // allowed again.
    for (const double em : {100.0, 200.0, 250.0, 301.0}) {
        // The retry comes 15 s early so that its deadline falls exactly on t0 + em.
        ate(t0 + em - 15);
        vigia->tentarDeNovo("R52T");
        ate(t0 + em);
    }
    const auto tempos = [&] {
        std::vector<std::string> out;
        for (const auto& e : eventos)
            if (e.find("unresponsive") != std::string::npos)
                out.push_back(e);
        return out;
    }();
    EXPECT_EQ(tempos,
              (std::vector<std::string>{
                  "47.0 unresponsive R52T appTimeout", "147.0 unresponsive R52T appTimeout",
                  "247.0 unresponsive R52T appTimeout", "297.0 unresponsive R52T tooManyResets",
                  "348.0 unresponsive R52T appTimeout"}));
    // Made at 47, 147, 247 and 348; the attempt at 297 reset nothing.
    EXPECT_EQ(barramento->reinicios.size(), 4u);
    EXPECT_TRUE(log.contains("usb R52T teto de reinícios atingido"));
}

TEST_F(VigiaNoTempo, StopResetsTheAccessoryDeletesItsRecordAndEmitsNothing) {
    trocaAceita(2);
    doTablet(AoaLink::encodeOpen(std::vector<std::uint8_t>(16, 7)));
    // Copied before the stop, so any event from the stop itself or from a leftover timer would
    // show as a difference.
    const auto antes = eventos;
    ASSERT_EQ(registro->trocas().size(), 1u);
    vigia->parar();
    EXPECT_EQ(barramento->reinicios, std::vector<std::uint64_t>{2});
    EXPECT_TRUE(barramento->canal->encerrado);
    EXPECT_TRUE(registro->trocas().empty());
    // A second stop must be harmless: the bus is stopped once in all, as checked below.
    vigia->parar();
    // Long enough for any timer that survived the stop to run out and give itself away.
    ate(1000);
    EXPECT_EQ(eventos, antes);
    EXPECT_EQ(barramento->paradas, 1);
    EXPECT_FALSE(vigia->ficha("R52T"));
}

TEST_F(VigiaNoTempo, OnlyThreeLinkFailuresWithinFiveMinutesGiveUp) {
    testing::LogCapture log;
    trocaAceita(2);
    doTablet(AoaLink::encodeOpen(std::vector<std::uint8_t>(16, 7)));
    const auto close1 = AoaLink::encodeClose(AoaLink::CloseReason::error);
    // At 460 the failure from 10 is 450 s old and has dropped out, which leaves 210 and 460. No
    // OPEN comes between these closes; each still counts as a failure.
    for (const double em : {10.0, 210.0, 460.0}) {
        ate(em);
        doTablet(close1);
    }
    EXPECT_TRUE(log.contains("usb R52T falha 2/3: CLOSE 1 do tablet (TLS ou protocolo)"));
    EXPECT_EQ(estado(), Estado::enlacado);
    EXPECT_TRUE(barramento->reinicios.empty());
    ate(470);
    // Now 210, 460 and 470 lie within 300 s, so the third failure gives up and resets the
    // accessory.
    doTablet(close1);
    EXPECT_EQ(eventos.back(), "470.0 unresponsive R52T linkFailures");
    EXPECT_EQ(barramento->reinicios, std::vector<std::uint64_t>{2});
}

TEST_F(VigiaNoTempo, AResumedTabletResetAsNewComesBackOfferedWithItsHistory) {
    registro->gravar({kLocal, "R52T", agenda->relogio().now() - std::chrono::seconds(10)});
    barramento->presentes = {tabletAcessorio(9)};
    vigia->iniciar();
    ate(3);  // silent: reset, to come back as new
    ASSERT_EQ(barramento->reinicios, std::vector<std::uint64_t>{9});
    // The tablet leaves because of the reset, so its going is expected and no removal is reported.
    barramento->saiu(9);
    ate(8);
    // Back in normal mode at 8.0 and examined at 8.5. No policy names it, so it is offered instead
    // of switched.
    barramento->chegou(tabletNormal(10));
    ate(20);
    EXPECT_EQ(eventos, (std::vector<std::string>{"0.0 arrived R52T", "0.0 awaitingApp R52T",
                                                 "8.5 arrived R52T offered"}));
    ASSERT_TRUE(vigia->ficha("R52T"));
    // The earlier reset is still counted after the return; otherwise a tablet that keeps
    // reappearing could get past the limit of resets.
    EXPECT_EQ(vigia->ficha("R52T")->reinicios.size(), 1u);

    // Unplugged while on offer: forgotten, reported once.
    barramento->saiu(10);
    EXPECT_EQ(eventos.back(), "20.0 removed R52T");
    // The record is already gone, so a repeated notice adds no second removal.
    barramento->saiu(10);
    EXPECT_EQ(eventos.size(), 4u);
    EXPECT_FALSE(vigia->ficha("R52T"));
}

}  // namespace
}  // namespace quorveline
