// The app model over the real core services with the real extra-display
// engine attached: a trusted tablet written in Python dials the control
// server's cable listener as the relay would, its screen channel reaches the
// engine's host, and quitting answers within the one-second race.
#include <gtest/gtest.h>

#include <future>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/monitor/motor_do_desktop.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineScreen/host/eventos.h"
#include "fakes/fake_services.h"
#include "fakes/manual_timers.h"
#include "fakes/python_peer.h"
#include "fakes/sessao_indisponivel.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

Bytes bytesDoHexDoMotor(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

bool eventosDoMotorTem(const std::string& trecho) {
    for (const auto& linha : Eventos::recentes())
        if (linha.find(trecho) != std::string::npos)
            return true;
    return false;
}

TEST(MonitorMotorReal, ACableChannelReachesTheRealHostAndQuitAnswersInASecond) {
    Eventos::limpar();
    quorveline::testing::TempDir dir;
    PythonPeer tablet;
    const Json identity = tablet.call({{"op", "identity"}});
    TrustedPeer peer;
    peer.deviceId = identity["device_id"];
    peer.fingerprint =
        DeviceIdentifier::base64URLEncode(bytesDoHexDoMotor(identity["fingerprint_hex"]));
    peer.displayName = "Tablet de teste";
    peer.platform = Platform::android;
    {
        TrustStore seeded(dir.path() / "data");
        seeded.add(peer);
        EXPECT_TRUE(seeded.waitUntilWritten()) << "the paired phone was not written";
    }

    auto defaults = std::make_shared<MemoryDefaults>();
    // The link object is real, but this machine's own USB devices stay untouched.
    defaults->setBool("screen.usb", false);
    auto journal = std::make_shared<SharedJournal>();
    // The quit's deadline fires when the test says so, whatever the machine's load.
    auto timers = std::make_shared<ManualTimers>();
    auto core = std::make_shared<CoreServices>(dir.path() / "data");
    AppModel::Parts parts;
    parts.services = CoreServices::make(core);
    parts.defaults = defaults;
    parts.diagnostico = [journal](std::string_view text) { journal->add(std::string(text)); };
    parts.iniciarDiagnostico = [] {};
    parts.hostName = "estacao";
    parts.defaultDownloads = [&dir] {
        return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
    };
    parts.screen = [defaults, journal, timers](NotificacoesPort&) {
        auto partes = ScreenModel::Partes::minimas(defaults);
        partes.agendar = timers->agendar();
        partes.motor = motorDoDesktop(defaults, sessaoIndisponivel());
        partes.registrar = [journal](const std::string& line) { journal->add(line); };
        return std::make_unique<ScreenModel>(std::move(partes));
    };
    auto model = std::make_unique<AppModel>(std::move(parts));
    model->start();
    ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }))
        << (model->startupError() ? *model->startupError() : "");
    ASSERT_TRUE(model->screen().temHost());

    // The port the cable relay dials, through the same call the link makes.
    std::promise<std::uint16_t> porta;
    model->server()->startLoopbackListener([&porta](std::uint16_t p, std::exception_ptr erro) {
        if (erro)
            porta.set_exception(erro);
        else
            porta.set_value(p);
    });
    const std::uint16_t loopback = porta.get_future().get();
    const Json connected = tablet.call({{"op", "connect"}, {"id", "u"}, {"port", loopback}});
    ASSERT_EQ(connected.value("ok", false), true) << connected.dump();
    const std::uint16_t sourcePort = connected["local_port"];
    tablet.call({{"op", "screen_hello"}, {"id", "u"}});
    ASSERT_TRUE(waitUntil([] { return eventosDoMotorTem("canal screen de "); }));
    EXPECT_TRUE(eventosDoMotorTem("transporte=usb"));
    const auto linhas = journal->lines();
    EXPECT_TRUE(std::any_of(linhas.begin(), linhas.end(), [&](const std::string& l) {
        return l.rfind("canal screen de " + peer.deviceId, 0) == 0;
    }));

    // Without the streaming session the tablet is told why and let go.
    Json bye;
    for (int i = 0; i < 10; ++i) {
        bye = tablet.call({{"op", "recv"}, {"id", "u"}, {"hex", true}, {"timeout", 5}});
        if (bye.value("frame_type", 0) == 0x1F || bye.contains("eof") || bye.contains("timeout"))
            break;
    }
    EXPECT_EQ(bye.value("code", -1), 6) << bye.dump() << " (porta " << sourcePort << ")";

    // The quit answers at once, or at the latest when its one-second deadline
    // fires, whether or not the engine has finished by then.
    bool respondeu = false;
    const auto resposta = model->screen().respostaParaSair([&] { respondeu = true; });
    if (resposta == TerminateReply::terminateLater) {
        ASSERT_EQ(timers->pending.size(), 1u);
        EXPECT_EQ(timers->pending[0].first, std::chrono::milliseconds(1000));
        timers->fireAll();
        EXPECT_TRUE(respondeu);
    } else {
        EXPECT_TRUE(timers->pending.empty());
    }

    // The engine's threads end with the model: nothing is left waiting on them,
    // or this would not return.
    model->stop();
    model.reset();
}

}  // namespace
}  // namespace quorveline::app
