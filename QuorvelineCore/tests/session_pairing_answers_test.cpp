// The user's answer to a pending pairing, over in-process links.
#include <gtest/gtest.h>

#include <fstream>

#include "QuorvelineCore/protocol/pairing_messages.h"
#include "fakes/server_harness.h"

namespace quorveline {
namespace {

using json::Json;
using testing::fingerprintOf;
using testing::ServerHarness;

Json asJson(const ControlMessage::DecodedEnvelope& decoded) {
    return json::parse(
        std::string_view(reinterpret_cast<const char*>(decoded.raw.data()), decoded.raw.size()));
}

PairInvitePayload inviteFrom(const Bytes& fingerprint, std::vector<Capability> capabilities) {
    PairInvitePayload invite;
    invite.deviceId = DeviceIdentifier::deviceId(fingerprint);
    invite.displayName = "Tablet";
    invite.platform = Platform::android;
    invite.appVersion = "3";
    invite.capabilities = std::move(capabilities);
    invite.fingerprint = DeviceIdentifier::base64URLEncode(fingerprint);
    return invite;
}

TEST(PairingAnswers, AStoreThatCannotBeWrittenKeepsThePairingPendingForAnotherAnswer) {
    auto config = ServerHarness::defaultConfig();
    config.extraCapabilities = {Capability::drag, Capability::dragColor, Capability::dragComputer};
    ServerHarness h(config);
    const Bytes fp = fingerprintOf(4);
    const std::string id = DeviceIdentifier::deviceId(fp);
    auto link = h.connect(fp);
    auto hello = ServerHarness::hello(fp);
    hello.capabilities = {Capability::drag, Capability::dragColor};
    link->sendFrame(FrameType::control, ServerHarness::message("session.hello", hello));
    ASSERT_EQ(ServerHarness::received(*link, 0).envelope.type, "session.hello_ack");
    const Bytes inviteMessage = ServerHarness::message(
        "pair.invite", inviteFrom(fp, {Capability::drag, Capability::dragColor}));
    const std::string inviteId = ControlMessage::peek(inviteMessage).envelope.id;
    link->sendFrame(FrameType::control, inviteMessage);
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(1));

    // A folder where the file should be: every write fails.
    std::filesystem::create_directory(h.trustStore->filePath());
    std::ofstream(h.trustStore->filePath() / "bloqueio") << "x";
    h.server->respondToPairing(id, true);
    const Json failure = asJson(ServerHarness::received(*link, 1));
    EXPECT_EQ(failure["type"], "session.error");
    EXPECT_FALSE(failure.contains("re"));
    EXPECT_EQ(failure["payload"], (Json{{"code", "internal"},
                                        {"message", "falha ao gravar o pareamento"},
                                        {"retryable", true}}));
    EXPECT_TRUE(h.eventsOf<server_event::PairingCompleted>().empty());

    std::filesystem::remove_all(h.trustStore->filePath());
    h.server->respondToPairing(id, true);
    const Json result = asJson(ServerHarness::received(*link, 2));
    EXPECT_EQ(result["type"], "pair.result");
    EXPECT_EQ(result["re"], inviteId);
    EXPECT_EQ(result["payload"]["ok"], true);
    // The phone that shows edge colours gets its colour right after.
    const Json colour = asJson(ServerHarness::received(*link, 3));
    EXPECT_EQ(colour["type"], "drag.color");
    EXPECT_EQ(colour["payload"], (Json{{"color", "white"}}));
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(1));
    EXPECT_TRUE(h.trustStore->trustedPeer(fp).has_value());
    EXPECT_FALSE(link->ended());
}

}  // namespace
}  // namespace quorveline
