// A phone written in Python scans the invitation, connects pinned to the
// fingerprint it carries and pairs with its proof; the user's answer decides.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "QuorvelineCore/identity/pairing_code.h"
#include "fakes/python_tls_fixture.h"

namespace quorveline {
namespace {

using json::Json;
using Rejection = PairingWindow::Rejection;

// Runs pairing from the QR text to the stored trust, with the phone played through JSON commands
// to peer and the server watched through harness. A test opens the window, has the phone scan the
// invitation, links it pinned and sends a pair request; then it either answers with
// respondToPairing or reads the refusal. The scan has to come before the pinned connect, which
// takes its fingerprint from the invitation. Outcomes are checked in the messages the phone reads,
// in the events the harness collected and in the trust store.
struct PairingOverControl : testing::PythonTlsFixture {
    // Opens the window, hands the QR text to the phone and links it pinned.
    void scanAndConnect(const std::string& id) {
        const auto invitation = harness->pairingWindow->open("127.0.0.1", port);
        const Json scanned = peer.call({{"op", "scan"}, {"uri", invitation.uriString()}});
        // A reply without "ok" counts as a failure because the default is false. The assert leaves
        // only this helper: linkPinned is skipped, but the calling test runs on.
        ASSERT_EQ(scanned.value("ok", false), true) << scanned.dump();
        linkPinned(id);
    }
    // Apart from scanAndConnect so that a test can link again and again on one scanned invitation,
    // without opening the window anew.
    void linkPinned(const std::string& id) {
        const Json answer = peer.call({{"op", "connect"}, {"id", id}, {"pinned", true}});
        ASSERT_EQ(answer.value("ok", false), true) << answer.dump();
    }
    // fields carries the claims a test wants to differ from the phone's own; an empty object
    // changes none. Nothing is asserted here: a reply without msg_id gives an empty string, which
    // then fails the comparison with the answer's "re".
    std::string pairRequest(const std::string& id, bool wrongProof = false,
                            Json fields = Json::object()) {
        return peer
            .call({{"op", "pair_request"},
                   {"id", id},
                   {"wrong_proof", wrongProof},
                   {"fields", fields}})
            .value("msg_id", "");
    }
    // Reads the file afresh on each call, so the check sees what reached the disk and not what the
    // store holds in memory. A file that can't be opened gives an empty string.
    std::string trustFile() const {
        std::ifstream in(harness->trustStore->filePath());
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
};

TEST_F(PairingOverControl, AnAcceptedRequestAnswersOkStoresThePhoneAndOpensTheSession) {
    scanAndConnect("a");
    // The link is up but not yet trusted, and it stays usable for the pair request that follows.
    ASSERT_EQ(hello("a")["message"]["payload"]["trusted"], false);
    const std::string requestId = pairRequest("a");
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(1));
    const auto pending = harness->eventsOf<server_event::PairingConfirmationNeeded>()[0].pairing;
    EXPECT_EQ(pending.deviceId, deviceId);
    EXPECT_EQ(pending.displayName, "Telefone de teste");
    EXPECT_EQ(pending.platform, Platform::android);
    EXPECT_EQ(pending.fingerprint, fingerprint);
    // A QR request brings a proof, so there is no code for the user to compare. A pair.invite does
    // carry one, as the last test shows.
    EXPECT_FALSE(pending.code.has_value());
    // A proof that checks out is not enough: nothing is stored while the user's answer is still
    // open.
    EXPECT_TRUE(harness->trustStore->peers().empty());

    // The answer names the device, not the link or the message; the server itself ties the result
    // to the phone's request through "re".
    harness->server->respondToPairing(deviceId, true);
    const Json result = recvControl("a");
    ASSERT_EQ(result["message"]["type"], "pair.result") << result.dump();
    EXPECT_EQ(result["message"]["re"], requestId);
    EXPECT_EQ(result["message"]["payload"]["ok"], true);
    EXPECT_EQ(result["message"]["payload"]["deviceId"], harness->identity.deviceId());
    EXPECT_EQ(result["message"]["payload"]["platform"], "macos");
    EXPECT_FALSE(result["message"]["payload"].contains("reason"));

    ASSERT_TRUE(harness->waitForEvents<server_event::SessionOpened>(1));
    const auto stored = harness->trustStore->trustedPeer(fingerprint);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->deviceId, deviceId);
    // The store is searched by the raw bytes but keeps the fingerprint as base64url text, hence
    // the encoding on one side only.
    EXPECT_EQ(stored->fingerprint, DeviceIdentifier::base64URLEncode(fingerprint));
    EXPECT_NE(trustFile().find(deviceId), std::string::npos);
    // Completed before opened, and the QR invitation is used up.
    std::size_t completed = 0, opened = 0, index = 0;
    for (const auto& e : harness->events.items()) {
        // Positions count from 1, so 0 means the event was not seen. The order check alone would
        // accept a completed of 0; the count of exactly one PairingCompleted at the end settles
        // that it came.
        ++index;
        if (std::holds_alternative<server_event::PairingCompleted>(e))
            completed = index;
        if (std::holds_alternative<server_event::SessionOpened>(e))
            opened = index;
    }
    EXPECT_LT(completed, opened);
    EXPECT_FALSE(harness->pairingWindow->isOpen());

    // The paired link now carries paired-only messages, and a second answer
    // finds nothing to answer.
    harness->server->respondToPairing(deviceId, true);
    send("a", "device.state",
         {{"displayName", "Telefone de teste"}, {"platform", "android"}, {"appVersion", "9.9"}});
    // Waiting for this event puts the count below after a message sent later than the second
    // answer. Had that answer paired again, the count would be 2.
    ASSERT_TRUE(harness->waitForEvents<server_event::DeviceStateReceived>(1));
    EXPECT_EQ(harness->eventsOf<server_event::PairingCompleted>().size(), 1u);
}

TEST_F(PairingOverControl, ADeclinedRequestAnswersRejectedByUserAndClosesWithoutStoring) {
    scanAndConnect("a");
    const std::string requestId = pairRequest("a");
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(1));
    harness->server->respondToPairing(deviceId, false);
    const Json result = recvControl("a");
    ASSERT_EQ(result["message"]["type"], "pair.result") << result.dump();
    EXPECT_EQ(result["message"]["re"], requestId);
    // The whole payload is compared, so the deviceId and platform of an accepted result must not
    // appear in a refusal.
    EXPECT_EQ(result["message"]["payload"], (Json{{"ok", false}, {"reason", "rejected_by_user"}}));
    // The result is read first and the end of the link second: the phone learns the reason before
    // it is cut off.
    EXPECT_EQ(recvControl("a").value("eof", false), true);
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingRejected>(1));
    EXPECT_EQ(harness->eventsOf<server_event::PairingRejected>()[0].reason,
              Rejection::rejectedByUser);
    EXPECT_TRUE(harness->trustStore->peers().empty());
    EXPECT_TRUE(harness->eventsOf<server_event::SessionOpened>().empty());
}

TEST_F(PairingOverControl, ARequestWhoseLinkEndsIsWithdrawnAndItsLateAnswerStoresNothing) {
    scanAndConnect("a");
    pairRequest("a");
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(1));
    peer.call({{"op", "close"}, {"id", "a"}});
    // This wait is what makes the answer below late. Without it the answer could still find the
    // request pending and store the phone.
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingWithdrawn>(1));
    EXPECT_EQ(harness->eventsOf<server_event::PairingWithdrawn>()[0].deviceId, deviceId);

    harness->server->respondToPairing(deviceId, true);
    EXPECT_TRUE(harness->trustStore->peers().empty());
    EXPECT_TRUE(harness->eventsOf<server_event::PairingCompleted>().empty());
}

TEST_F(PairingOverControl, WrongProofsUseUpTheWindowAndEachClosesItsLink) {
    const auto invitation = harness->pairingWindow->open("127.0.0.1", port);
    peer.call({{"op", "scan"}, {"uri", invitation.uriString()}});
    // One answer per attempt on a single window: four wrong proofs leave it open, the fifth ends
    // it, and the sixth finds it closed.
    const std::vector<std::string> expected{"invalid_proof", "invalid_proof", "invalid_proof",
                                            "invalid_proof", "too_many_attempts",
                                            // the right proof comes too late
                                            "window_closed"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        // Each refusal closes its link, so every attempt needs a new one.
        const std::string id = "w" + std::to_string(i);
        linkPinned(id);
        // True for i = 0 to 4, which send a wrong proof; at i = 5, 6 < 6 is false and the right
        // proof goes out.
        const std::string requestId = pairRequest(id, i + 1 < expected.size());
        const Json result = recvControl(id);
        ASSERT_EQ(result["message"]["type"], "pair.result") << result.dump();
        EXPECT_EQ(result["message"]["re"], requestId);
        EXPECT_EQ(result["message"]["payload"], (Json{{"ok", false}, {"reason", expected[i]}}));
        EXPECT_EQ(recvControl(id).value("eof", false), true);
    }
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingRejected>(expected.size()));
    const auto rejected = harness->eventsOf<server_event::PairingRejected>();
    EXPECT_EQ(rejected[3].reason, Rejection::invalidProof);
    EXPECT_EQ(rejected[4].reason, Rejection::tooManyAttempts);
    EXPECT_EQ(rejected[5].reason, Rejection::windowClosed);
    // The user is asked nothing, not even for the right proof of the sixth attempt.
    EXPECT_TRUE(harness->eventsOf<server_event::PairingConfirmationNeeded>().empty());
    EXPECT_TRUE(harness->trustStore->peers().empty());
}

TEST_F(PairingOverControl, ClaimsThatAreNotTheCertificateNeverReachTheWindow) {
    const auto invitation = harness->pairingWindow->open("127.0.0.1", port);
    peer.call({{"op", "scan"}, {"uri", invitation.uriString()}});
    struct Case {
        std::string name;
        Json fields;
        std::string type;  // "pair.result" reason, or "session.error" code
        std::string answer;
    };
    // Only the trailing "=" differs from the encoder's own form, so the spelling of the claim has
    // to match, not just the bytes behind it.
    const std::string padded = DeviceIdentifier::base64URLEncode(fingerprint) + "=";
    // Claims that can be read but don't match get a pair.result; a payload that can't be decoded,
    // such as a number for deviceId, gets a session.error.
    const std::vector<Case> cases{
        {"padded fingerprint", {{"fingerprint", padded}}, "pair.result", "invalid_proof"},
        {"another device id",
         {{"deviceId", "AAAAAAAAAAAAAAAAAAAAAAAAAA"}},
         "pair.result",
         "invalid_proof"},
        {"proof not base64", {{"proof", "!!!"}}, "session.error", "malformed"},
        {"unreadable payload", {{"deviceId", 7}}, "session.error", "malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        linkPinned("x");
        pairRequest("x", false, c.fields);
        const Json answer = recvControl("x");
        ASSERT_EQ(answer["message"]["type"], c.type) << answer.dump();
        if (c.type == "pair.result")
            EXPECT_EQ(answer["message"]["payload"]["reason"], c.answer);
        else
            EXPECT_EQ(answer["message"]["payload"]["code"], c.answer);
        EXPECT_EQ(recvControl("x").value("eof", false), true);
        // Frees the id on the phone's side, as the next case links under the same name.
        close("x");
    }
    // Unlike a wrong proof, these refusals raise no event, although the phone is answered and its
    // link closed.
    EXPECT_TRUE(harness->eventsOf<server_event::PairingRejected>().empty());
    // No attempt was spent: the right proof still pairs.
    linkPinned("ok");
    pairRequest("ok");
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(1));
}

TEST_F(PairingOverControl, AnInvitationWhileARequestWaitsIsRefusedAndLeavesTheWindowOpen) {
    scanAndConnect("phone");
    pairRequest("phone");
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(1));

    connect("computer");
    const std::string ownFp = DeviceIdentifier::base64URLEncode(fingerprint);
    // Both links use the fixture's one identity, so phone and computer share a deviceId, and
    // respondToPairing(deviceId, ...) reaches whichever request is waiting.
    const Json invite{{"deviceId", deviceId},          {"displayName", "Outro"},
                      {"platform", "windows"},         {"appVersion", "2"},
                      {"capabilities", Json::array()}, {"fingerprint", ownFp}};
    const std::string inviteId = send("computer", "pair.invite", invite);
    const Json answer = recvControl("computer");
    EXPECT_EQ(answer["message"]["re"], inviteId);
    // The wire reason is the same as for a declined request, yet the user was not asked: the
    // confirmation count stays at 1.
    EXPECT_EQ(answer["message"]["payload"], (Json{{"ok", false}, {"reason", "rejected_by_user"}}));
    EXPECT_EQ(harness->eventsOf<server_event::PairingConfirmationNeeded>().size(), 1u);

    // Once the phone's request is declined, an invitation is taken, carries
    // the code, and accepting it leaves the phone's QR invitation open.
    harness->server->respondToPairing(deviceId, false);
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingRejected>(1));
    waitForSessions(1);
    connect("computer2");
    send("computer2", "pair.invite", invite);
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingConfirmationNeeded>(2));
    // Index 1, since the phone's request is still the first in the log; for the same reason the
    // wait above asks for 2.
    const auto pending = harness->eventsOf<server_event::PairingConfirmationNeeded>()[1].pairing;
    // Derived from the two certificates' fingerprints, the server's first.
    EXPECT_EQ(pending.code, PairingCode::compute(harness->identity.fingerprint(), fingerprint));
    harness->server->respondToPairing(deviceId, true);
    const Json result = recvControl("computer2");
    EXPECT_EQ(result["message"]["payload"]["ok"], true) << result.dump();
    ASSERT_TRUE(harness->waitForEvents<server_event::PairingCompleted>(1));
    EXPECT_TRUE(harness->pairingWindow->isOpen());
}

}  // namespace
}  // namespace quorveline
