// The user's answer to a pending pairing, over in-process links.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>

#include "QuorvelineCore/identity/pairing_proof.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "fakes/gated_sync.h"
#include "fakes/server_harness.h"
#include "support/trusted_at_start.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::fingerprintOf;
using testing::FramePeer;
using testing::GatedSync;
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

// A phone's link that says hello and asks to pair with the proof of the
// invitation the window shows.
std::shared_ptr<FramePeer> requestPairing(ServerHarness& h, const PairingInvitation& invitation,
                                          const Bytes& fp) {
    auto link = h.connect(fp);
    link->sendFrame(FrameType::control,
                    ServerHarness::message(MessageType::hello, ServerHarness::hello(fp)));
    EXPECT_EQ(ServerHarness::received(*link, 0).envelope.type, MessageType::helloAck);
    PairRequestPayload request;
    request.deviceId = DeviceIdentifier::deviceId(fp);
    request.displayName = "Telefone";
    request.platform = Platform::android;
    request.appVersion = "9.9";
    request.fingerprint = DeviceIdentifier::base64URLEncode(fp);
    request.proof = DeviceIdentifier::base64URLEncode(
        PairingProof::compute(invitation.token, h.identity.fingerprint(), fp));
    link->sendFrame(FrameType::control, ServerHarness::message("pair.request", request));
    return link;
}

// A phone's link that says hello and invites the computer to pair; the user
// is asked by the time it returns.
std::shared_ptr<FramePeer> phoneInvitesToPair(ServerHarness& h, const Bytes& fp) {
    auto link = h.connect(fp);
    link->sendFrame(FrameType::control,
                    ServerHarness::message("session.hello", ServerHarness::hello(fp)));
    EXPECT_EQ(ServerHarness::received(*link, 0).envelope.type, "session.hello_ack");
    link->sendFrame(FrameType::control, ServerHarness::message("pair.invite", inviteFrom(fp, {})));
    EXPECT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(1));
    return link;
}

Json refusalOf(FramePeer& link) {
    return asJson(ServerHarness::received(link, 1))["payload"];
}

TEST(PairingAnswers, OneLinkOfADeviceWaitsOnThePersonAndNoMoreInAllThanThePersonIsAsked) {
    ServerHarness h;
    const auto invitation = h.pairingWindow->open();
    const Bytes phone = fingerprintOf(1);
    auto first = requestPairing(h, invitation, phone);
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(1));

    // The phone asks again on a new link: the new one waits, the old one
    // closes, and the question on screen stays.
    auto again = requestPairing(h, invitation, phone);
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(2));
    EXPECT_TRUE(first->waitForEnd()) << "two links of one phone wait on the person";
    EXPECT_EQ(first->frames().items().size(), 1u) << "the replaced link heard an answer";
    EXPECT_FALSE(again->ended());

    // Other phones, up to as many as the person is asked at once; the next
    // is refused as the person refuses.
    std::vector<std::shared_ptr<FramePeer>> others;
    for (std::size_t i = 1; i < ControlServer::pairingsAwaitingPerson; ++i)
        others.push_back(
            requestPairing(h, invitation, fingerprintOf(static_cast<std::uint8_t>(10 + i))));
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(
        1 + ControlServer::pairingsAwaitingPerson));
    auto past = requestPairing(h, invitation, fingerprintOf(40));
    EXPECT_EQ(refusalOf(*past), (Json{{"ok", false}, {"reason", "rejected_by_user"}}));
    EXPECT_TRUE(past->waitForEnd());
    EXPECT_EQ(h.eventsOf<server_event::PairingConfirmationNeeded>().size(),
              1 + ControlServer::pairingsAwaitingPerson);
    for (const auto& other : others)
        EXPECT_FALSE(other->ended());
    EXPECT_TRUE(h.eventsOf<server_event::PairingWithdrawn>().empty());

    // The answer reaches the phone's newest link; its place among those
    // waiting goes to the next phone.
    h.server->respondToPairing(DeviceIdentifier::deviceId(phone), false);
    EXPECT_EQ(refusalOf(*again), (Json{{"ok", false}, {"reason", "rejected_by_user"}}));
    EXPECT_TRUE(again->waitForEnd());
    auto next = requestPairing(h, invitation, fingerprintOf(41));
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(
        2 + ControlServer::pairingsAwaitingPerson));
    EXPECT_FALSE(next->ended());
}

TEST(PairingAnswers, APairingWaitsOnThePersonOnlyWhileItsInvitationLasts) {
    // The invitation's life is the injected clock's; the link's own deadline
    // is what is left of it when the request comes.
    auto clock = std::make_shared<ManualClock>();
    auto config = ServerHarness::defaultConfig();
    config.answerDeadline = 400ms;  // a computer's invitation
    ServerHarness h(config, clock);
    const auto invitation = h.pairingWindow->open();
    clock->advance(std::chrono::duration_cast<std::chrono::nanoseconds>(
                       std::chrono::duration<double>(PairingWindow::ttlSeconds)) -
                   300ms);
    auto phone = requestPairing(h, invitation, fingerprintOf(1));
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(1));
    EXPECT_EQ(refusalOf(*phone), (Json{{"ok", false}, {"reason", "window_closed"}}));
    EXPECT_TRUE(phone->waitForEnd());
    ASSERT_TRUE(h.waitForEvents<server_event::PairingWithdrawn>(1));

    const Bytes computer = fingerprintOf(2);
    auto link = h.connect(computer);
    link->sendFrame(FrameType::control,
                    ServerHarness::message(MessageType::hello, ServerHarness::hello(computer)));
    ASSERT_EQ(ServerHarness::received(*link, 0).envelope.type, MessageType::helloAck);
    link->sendFrame(FrameType::control,
                    ServerHarness::message("pair.invite", inviteFrom(computer, {})));
    ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(2));
    EXPECT_EQ(refusalOf(*link), (Json{{"ok", false}, {"reason", "window_closed"}}));
    EXPECT_TRUE(link->waitForEnd());
    ASSERT_TRUE(h.waitForEvents<server_event::PairingWithdrawn>(2));
    // A late answer finds nothing to answer.
    h.server->respondToPairing(DeviceIdentifier::deviceId(computer), true);
    EXPECT_TRUE(h.eventsOf<server_event::PairingCompleted>().empty());
}

// However the QR invitation closes before its expiry, the phones waiting on
// the person with its proof hear "window_closed" at once, as at its expiry, and
// their questions leave the screen. Another computer's invitation proved
// nothing of the window and keeps waiting. The clock never moves, so no
// expiry comes.
TEST(PairingAnswers, APairingEndsAsSoonAsTheInvitationItProvedClosesEarly) {
    struct Case {
        const char* name;
        void (*close)(ServerHarness&, const PairingInvitation&);
    };
    const Case cases[] = {
        {"another phone's pairing used it",
         [](ServerHarness& h, const PairingInvitation& invitation) {
             const Bytes other = fingerprintOf(30);
             auto link = requestPairing(h, invitation, other);
             ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(4));
             h.server->respondToPairing(DeviceIdentifier::deviceId(other), true);
             EXPECT_EQ(refusalOf(*link)["ok"], true);
         }},
        {"the person closed it",
         [](ServerHarness& h, const PairingInvitation&) { h.pairingWindow->close(); }},
        {"its last wrong proof closed it",
         [](ServerHarness& h, const PairingInvitation& invitation) {
             PairingInvitation wrong = invitation;
             wrong.token.assign(wrong.token.size(), 7);
             // The right proofs before counted too.
             for (int attempt = 0; attempt < PairingWindow::maxAttempts; ++attempt) {
                 auto link = requestPairing(h, wrong,
                                            fingerprintOf(static_cast<std::uint8_t>(50 + attempt)));
                 if (refusalOf(*link)["reason"] == "too_many_attempts")
                     return;
             }
             ADD_FAILURE() << "no wrong proof closed the window";
         }},
        {"a new invitation replaced it",
         [](ServerHarness& h, const PairingInvitation&) { h.pairingWindow->open(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerHarness h(ServerHarness::defaultConfig(), std::make_shared<ManualClock>());
        const Bytes computer = fingerprintOf(2);
        auto computerLink = h.connect(computer);
        computerLink->sendFrame(
            FrameType::control,
            ServerHarness::message(MessageType::hello, ServerHarness::hello(computer)));
        ASSERT_EQ(ServerHarness::received(*computerLink, 0).envelope.type, MessageType::helloAck);
        computerLink->sendFrame(FrameType::control,
                                ServerHarness::message("pair.invite", inviteFrom(computer, {})));
        ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(1));

        const auto invitation = h.pairingWindow->open();
        const Bytes phones[] = {fingerprintOf(10), fingerprintOf(11)};
        std::vector<std::shared_ptr<FramePeer>> links;
        for (const Bytes& phone : phones)
            links.push_back(requestPairing(h, invitation, phone));
        ASSERT_TRUE(h.waitForEvents<server_event::PairingConfirmationNeeded>(3));

        c.close(h, invitation);
        for (std::size_t i = 0; i < links.size(); ++i) {
            EXPECT_EQ(refusalOf(*links[i]), (Json{{"ok", false}, {"reason", "window_closed"}}));
            EXPECT_TRUE(links[i]->waitForEnd()) << "phone " << i << " still waits";
        }
        ASSERT_TRUE(h.waitForEvents<server_event::PairingWithdrawn>(2));
        for (const Bytes& phone : phones) {
            const server_event::PairingWithdrawn withdrawn{DeviceIdentifier::deviceId(phone)};
            const auto events = h.eventsOf<server_event::PairingWithdrawn>();
            EXPECT_NE(std::find(events.begin(), events.end(), withdrawn), events.end());
            // A late answer finds nothing to answer.
            h.server->respondToPairing(withdrawn.deviceId, true);
        }
        EXPECT_FALSE(computerLink->ended()) << "a computer's invitation ended with the window";

        // The computer is still asked about, and pairs; the phones never did.
        h.server->respondToPairing(DeviceIdentifier::deviceId(computer), true);
        EXPECT_EQ(refusalOf(*computerLink)["ok"], true);
        for (const Bytes& phone : phones)
            EXPECT_FALSE(h.trustStore->isTrusted(phone));
    }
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

// Phone B's hello records when it was last seen and that write hangs in the
// disk; phone D's pairing is accepted meanwhile. D is answered once its record
// is on the disk, or with the pairing's error once the wait for the disk is
// over; a phone whose link ends first hears nothing. Phone C, paired, is
// served all along, and a later start trusts D exactly when D heard "ok".
TEST(PairingAnswers, APairingIsAnsweredWhateverTheDiskDoesAndKeptAsTheyWereTold) {
    struct Case {
        const char* name;
        std::chrono::milliseconds wait;  // for the record to reach the disk
        bool diskAnswers;                // within the wait
        bool linkEnds;                   // before the disk answers
        std::string told;                // D's answer, if any
    };
    const Case cases[] = {
        {"the disk answers within the wait", 60s, true, false, "pair.result"},
        {"the disk does not answer in time", 300ms, false, false, "session.error"},
        {"the link ends first", 60s, false, true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto config = ServerHarness::defaultConfig();
        config.pairingRecordWait = c.wait;
        GatedSync disk;
        disk.openAll();
        ServerHarness h(config, nullptr, nullptr, disk.function());
        const Bytes b = fingerprintOf(1), phoneC = fingerprintOf(2), d = fingerprintOf(3);
        h.trust(b);
        h.trust(phoneC);
        ASSERT_TRUE(h.trustStore->waitUntilWritten());
        disk.holdFromNow();
        const int writesBefore = disk.begun();

        auto linkB = h.connect(b);
        linkB->sendFrame(FrameType::control,
                         ServerHarness::message("session.hello", ServerHarness::hello(b)));
        ASSERT_EQ(ServerHarness::received(*linkB, 0).envelope.type, "session.hello_ack");
        ASSERT_TRUE(disk.waitForBegun(writesBefore + 1)) << "B's last-seen write never began";

        auto linkD = phoneInvitesToPair(h, d);
        const auto pressed = std::chrono::steady_clock::now();
        h.server->respondToPairing(DeviceIdentifier::deviceId(d), true);

        auto linkC = h.connect(phoneC);
        const auto helloSent = std::chrono::steady_clock::now();
        linkC->sendFrame(FrameType::control,
                         ServerHarness::message("session.hello", ServerHarness::hello(phoneC)));
        ASSERT_EQ(ServerHarness::received(*linkC, 0).envelope.type, "session.hello_ack");
        const std::chrono::duration<double> helloTime =
            std::chrono::steady_clock::now() - helloSent;
        EXPECT_LT(helloTime, 1s) << "a paired phone waited while a write hung";
        // A short wait may be over by now, on a loaded machine.
        if (c.wait > 1s) {
            EXPECT_EQ(linkD->frames().items().size(), 1u) << "D was answered before its record";
        }
        EXPECT_FALSE(h.trustStore->isTrusted(d)) << "trusted before its record was written";

        if (c.linkEnds) {
            linkD->close();
            ASSERT_TRUE(h.waitForEvents<server_event::PairingWithdrawn>(1));
        }
        if (c.diskAnswers)
            disk.openAll();
        if (!c.told.empty()) {
            const Json answer = asJson(ServerHarness::received(*linkD, 1));
            const std::chrono::duration<double> answerTime =
                std::chrono::steady_clock::now() - pressed;
            EXPECT_EQ(answer["type"], c.told) << answer.dump();
            if (c.told == "session.error") {
                EXPECT_EQ(answer["payload"], (Json{{"code", "internal"},
                                                   {"message", "falha ao gravar o pareamento"},
                                                   {"retryable", true}}));
            } else {
                EXPECT_EQ(answer["payload"]["ok"], true);
            }
            std::cout << c.name << ": D answered after " << answerTime.count()
                      << " s; C's hello answered in " << helloTime.count() * 1000 << " ms\n";
        }
        EXPECT_EQ(h.trustStore->isTrusted(d), c.told == "pair.result");
        if (c.told == "pair.result") {
            EXPECT_TRUE(h.waitForEvents<server_event::PairingCompleted>(1));
        } else {
            EXPECT_TRUE(h.eventsOf<server_event::PairingCompleted>().empty());
        }

        // The disk comes back; whatever was left for it lands, and the next
        // start finds what D was told.
        disk.openAll();
        ASSERT_TRUE(h.trustStore->waitUntilWritten());
        const TrustStore restarted(h.directory_);
        EXPECT_EQ(restarted.isTrusted(d), c.told == "pair.result");
        EXPECT_TRUE(restarted.isTrusted(b));
        EXPECT_TRUE(restarted.isTrusted(phoneC));
    }
}

// The disk hangs while D's pairing is written, before its rename (the file's
// sync) or after it (the folder's sync), and stays hung as a quit or a crash
// would leave it: once the wait for the disk is over, D hears what a start
// from the folder finds right then.
TEST(PairingAnswers, APhoneHearsWhatAStartFindsWhileTheDiskStillHangs) {
    struct Case {
        const char* name;
        bool folderHangs;  // else the file's sync
        std::string told;
    };
    const Case cases[] = {
        {"the file's sync hangs", false, "session.error"},
        {"the folder's sync hangs after the rename", true, "pair.result"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The wait outlasts what the steps before the hang take on a disk
        // busy with others' syncs; the hang outlasts the wait. Where the
        // folder hangs, the file's own sync answers at once: on such a disk
        // a real one may take longer than the wait, and D would hear the
        // other case's answer.
        auto config = ServerHarness::defaultConfig();
        config.pairingRecordWait = 2s;
        GatedSync disk;
        const auto fileSyncedAtOnce = [](int) { return 0; };
        ServerHarness h(config, nullptr, nullptr,
                        c.folderHangs ? std::function<int(int)>(fileSyncedAtOnce) : disk.function(),
                        c.folderHangs ? disk.function() : nullptr);
        const Bytes d = fingerprintOf(3);
        auto link = phoneInvitesToPair(h, d);
        h.server->respondToPairing(DeviceIdentifier::deviceId(d), true);
        ASSERT_TRUE(disk.waitForBegun(1)) << "D's record never reached the disk";

        const Json answer = asJson(ServerHarness::received(*link, 1));
        EXPECT_EQ(answer["type"], c.told) << answer.dump();
        EXPECT_EQ(disk.begun(), 1) << "the disk answered meanwhile";
        const bool kept = c.told == "pair.result";
        EXPECT_EQ(testing::trustedAtStart(h.directory_, d), kept) << "a start disagrees with D";
        EXPECT_EQ(h.trustStore->isTrusted(d), kept);
        if (kept) {
            EXPECT_TRUE(h.waitForEvents<server_event::PairingCompleted>(1));
        } else {
            EXPECT_TRUE(h.eventsOf<server_event::PairingCompleted>().empty());
        }

        disk.openAll();
        ASSERT_TRUE(h.trustStore->waitUntilWritten());
        EXPECT_EQ(TrustStore(h.directory_).isTrusted(d), kept);
    }
}

}  // namespace
}  // namespace quorveline
