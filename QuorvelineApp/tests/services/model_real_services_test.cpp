// The app model over the real core services, in-process: a phone written in
// Python scans the model's invitation, pairs after the user's yes, opens its
// session and reports its battery, all on loopback.
#include <gtest/gtest.h>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/fake_services.h"
#include "fakes/python_peer.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

TEST(ModelRealServices, AScannedInvitationPairsAPhoneWhoseSessionAndBatteryShowInThePeers) {
    quorveline::testing::TempDir dir;
    auto journal = std::make_shared<SharedJournal>();
    auto core = std::make_shared<CoreServices>(dir.path() / "data");
    AppModel::Parts parts;
    parts.services = CoreServices::make(core);
    parts.services.primaryIPv4 = [] { return std::optional<std::string>("127.0.0.1"); };
    parts.defaults = std::make_shared<MemoryDefaults>();
    parts.diagnostico = [journal](std::string_view text) { journal->add(std::string(text)); };
    parts.iniciarDiagnostico = [] {};
    parts.hostName = "estacao";
    parts.defaultDownloads = [&] {
        return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
    };
    AppModel model(std::move(parts));
    model.start();
    ASSERT_TRUE(waitUntil([&] { return model.status().kind == ServerStatus::Kind::running; }))
        << (model.startupError() ? *model.startupError() : "");
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "data" / "identity.cer"));

    model.openPairing();
    ASSERT_TRUE(model.invitation());
    PythonPeer phone;
    const Json identity = phone.call({{"op", "identity"}});
    const std::string deviceId = identity["device_id"];
    ASSERT_EQ(
        phone.call({{"op", "scan"}, {"uri", model.invitation()->uriString()}}).value("ok", false),
        true);
    ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "p"}, {"pinned", true}}).value("ok", false),
              true);
    phone.call({{"op", "hello"}, {"id", "p"}});
    ASSERT_EQ(phone.call({{"op", "recv"}, {"id", "p"}})["message"]["payload"]["trusted"], false);
    phone.call({{"op", "pair_request"}, {"id", "p"}});

    ASSERT_TRUE(waitUntil([&] { return model.pendingPairing().has_value(); }));
    EXPECT_EQ(model.pendingPairing()->deviceId, deviceId);
    EXPECT_TRUE(journal->contains("pedido de pareamento de Telefone de teste"));
    model.respondToPairing(true);
    const Json result = phone.call({{"op", "recv"}, {"id", "p"}, {"timeout", 10}});
    ASSERT_EQ(result["message"]["type"], "pair.result") << result.dump();
    EXPECT_EQ(result["message"]["payload"]["ok"], true);

    auto row = [&]() -> const PeerRow* {
        for (const auto& r : model.peers())
            if (r.peer.deviceId == deviceId)
                return &r;
        return nullptr;
    };
    ASSERT_TRUE(waitUntil([&] { return row() && row()->isConnected; }));
    EXPECT_FALSE(model.invitation());
    EXPECT_TRUE(model.algumConectado());

    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "device.state"},
                {"payload",
                 {{"displayName", "Telefone de teste"},
                  {"platform", "android"},
                  {"appVersion", "9.9"},
                  {"batteryLevel", 42}}}});
    ASSERT_TRUE(waitUntil([&] { return row()->batteryLevel == 42; }));

    phone.call({{"op", "close"}, {"id", "p"}});
    ASSERT_TRUE(waitUntil([&] { return !row()->isConnected; }));
    model.stop();
}

}  // namespace
}  // namespace quorveline::app
