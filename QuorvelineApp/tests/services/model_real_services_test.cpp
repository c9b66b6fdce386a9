// The app model over the real core services, in-process: a phone written in
// Python scans the model's invitation, pairs after the user's yes, opens its
// session and reports its battery, all on loopback.
#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/common/uuid.h"
#include "fakes/fake_services.h"
#include "fakes/python_peer.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

// The stages build on each other: the scan needs an open invitation, the session needs the
// pairing, and the upload needs the token from the accepted offer. Calls with id "p" share one
// conversation whose replies are read in order, so a reply left unread would be taken for the
// answer to a later step. Changes that reach the model by way of the phone are polled with
// waitUntil, since they need not be there when the phone's call returns.
TEST(ModelRealServices, AScannedInvitationPairsAPhoneWhoseSessionBatteryAndFileShowInTheModel) {
    quorveline::testing::TempDir dir;
    auto journal = std::make_shared<SharedJournal>();
    auto core = std::make_shared<CoreServices>(dir.path() / "data");
    AppModel::Parts parts;
    parts.services = CoreServices::make(core);
    // Fixed to loopback so that the result does not depend on the test machine's network.
    parts.services.primaryIPv4 = [] { return std::optional<std::string>("127.0.0.1"); };
    parts.defaults = std::make_shared<MemoryDefaults>();
    // Takes the same defaults object as the model, so it has to come after the line that creates
    // it.
    parts.screen = monitorSemMotor(parts.defaults);
    parts.diagnostico = [journal](std::string_view text) { journal->add(std::string(text)); };
    parts.iniciarDiagnostico = [] {};
    parts.hostName = "estacao";
    // Holds dir by reference, which works because dir is declared before the model and so outlives
    // it.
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
    // Not yet paired, so the greeting is answered with trusted false. Reading that reply here also
    // leaves pair.result as the next one to receive.
    ASSERT_EQ(phone.call({{"op", "recv"}, {"id", "p"}})["message"]["payload"]["trusted"], false);
    phone.call({{"op", "pair_request"}, {"id", "p"}});

    ASSERT_TRUE(waitUntil([&] { return model.pendingPairing().has_value(); }));
    EXPECT_EQ(model.pendingPairing()->deviceId, deviceId);
    EXPECT_TRUE(journal->contains("pedido de pareamento de Telefone de teste"));
    model.respondToPairing(true);
    const Json result = phone.call({{"op", "recv"}, {"id", "p"}, {"timeout", 10}});
    ASSERT_EQ(result["message"]["type"], "pair.result") << result.dump();
    EXPECT_EQ(result["message"]["payload"]["ok"], true);

    // Looks the phone up afresh on each call, because the list can change between polls; null
    // while the phone is not listed.
    auto row = [&]() -> const PeerRow* {
        for (const auto& r : model.peers())
            if (r.peer.deviceId == deviceId)
                return &r;
        return nullptr;
    };
    // The null check matters only here: once this wait has passed, the later ones dereference
    // row() directly.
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

    // The phone offers a file; the user says yes; it arrives in the receive folder.
    const auto source = dir.path() / "nota.txt";
    {
        // The inner block closes the stream, so the text is on disk before the size is read.
        std::ofstream out(source);
        out << "conteúdo da nota";
    }
    // Measured in bytes, not characters: with "ú" as two bytes in UTF-8, the 16 characters make 17
    // bytes.
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(source));
    const std::string transferId = newLowercaseUuid();
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "transfer.offer"},
                {"payload",
                 {{"transferId", transferId},
                  {"files", Json::array({{{"name", "nota.txt"}, {"size", size}}})},
                  {"totalBytes", size}}}});
    ASSERT_TRUE(waitUntil([&] { return model.pendingTransfer().has_value(); }));
    // A copy, because the pending offer is cleared before it is answered.
    const auto offer = *model.pendingTransfer();
    EXPECT_EQ(offer.transferId, transferId);
    model.setPendingTransfer(std::nullopt);
    model.responder(offer, true);
    ASSERT_EQ(model.transfers().size(), 1u);
    EXPECT_TRUE(model.transfers()[0].isActive());

    Json response;
    // Skips frames of type 3 that arrive ahead of the response. A reply without frame_type counts
    // as 0 and ends the loop, so the assertion below prints it.
    do {
        response = phone.call({{"op", "recv"}, {"id", "p"}, {"timeout", 10}});
    } while (response.value("frame_type", 0) == 3);
    ASSERT_EQ(response["message"]["type"], "transfer.response") << response.dump();
    ASSERT_EQ(response["message"]["payload"]["accept"], true);
    const std::string token = response["message"]["payload"]["bulkToken"];
    const auto port = static_cast<int>(model.status().port);
    const Json sent = phone.call({{"op", "upload"},
                                  {"id", "b"},
                                  {"port", port},
                                  {"token", token},
                                  {"transfer_id", transferId},
                                  {"files", Json::array({source.string()})}});
    EXPECT_EQ(sent.value("sent", 0), size) << sent.dump();
    // The upload's return tells only what the phone sent; the model may finish the transfer later.
    // The wait also ensures that std::get below finds a Completed.
    ASSERT_TRUE(waitUntil([&] {
        return std::holds_alternative<TransferRow::Completed>(model.transfers()[0].status);
    }));
    const auto completed = std::get<TransferRow::Completed>(model.transfers()[0].status);
    EXPECT_EQ(completed.savedAs, "nota.txt");
    ASSERT_TRUE(completed.url);
    EXPECT_EQ(completed.url->parent_path(), dir.path() / "Recebidos");
    EXPECT_EQ(std::filesystem::file_size(*completed.url), static_cast<std::uintmax_t>(size));
    // Waited for separately, so the test does not assume that the byte count is final as soon as
    // the status is Completed.
    ASSERT_TRUE(waitUntil([&] { return model.transfers()[0].bytesTransferred == size; }));

    phone.call({{"op", "close"}, {"id", "p"}});
    // The paired phone must stay listed after it disconnects, with only isConnected turning false;
    // row() would otherwise be null here.
    ASSERT_TRUE(waitUntil([&] { return !row()->isConnected; }));
    model.stop();
}

}  // namespace
}  // namespace quorveline::app
