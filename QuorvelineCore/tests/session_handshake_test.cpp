/*
 * Runs the control server against fake peers and checks what a hello leads to: an ack, a refusal
 * that ends the link, or a bulk link tied to a transfer. A test builds a fresh harness, pairs the
 * certificate's fingerprint or leaves it unpaired, connects, sends frames and then reads the
 * server's answers by position. Frames and events arrive asynchronously, so the tests wait for a
 * count or for the link's end before they index into a list. The Portuguese error texts are
 * compared exactly, so changing one in the server breaks these tests.
 */
#include <gtest/gtest.h>

#include "fakes/server_harness.h"

namespace quorveline {
namespace {
using testing::eventually;

using testing::fingerprintOf;
using testing::ServerHarness;
using Harness = ServerHarness;

// A wrong type is recorded as a failure without stopping the test. The payload comes back whole,
// so callers compare code, text and retryable flag in one go.
ErrorPayload errorIn(const ControlMessage::DecodedEnvelope& decoded) {
    EXPECT_EQ(decoded.envelope.type, MessageType::error);
    return ControlMessage::payload<ErrorPayload>(decoded);
}

TEST(Handshake, APairedDeviceIsAnsweredAndReportedAndTheNewestSessionKeepsItConnected) {
    Harness h;
    const auto fp = fingerprintOf(1);
    // Pairing comes before the link is opened; the same hello from an unpaired fingerprint is
    // acked with trusted set to false.
    h.trust(fp);
    auto first = h.connect(fp);
    first->sendFrame(FrameType::control, Harness::message(MessageType::hello, Harness::hello(fp)));
    const auto answer = Harness::received(*first, 0);
    EXPECT_EQ(answer.envelope.type, MessageType::helloAck);
    const auto ack = ControlMessage::payload<HelloAckPayload>(answer);
    EXPECT_EQ(ack.version, 1);
    EXPECT_TRUE(Uuid::isCanonical(ack.sessionId));
    EXPECT_EQ(ack.deviceId, h.identity.deviceId());
    EXPECT_EQ(ack.displayName, "Estúdio");
    EXPECT_EQ(ack.platform, Platform::macos);
    EXPECT_EQ(ack.appVersion, "1.2.3");
    // Compared with the server's own list, so a new capability does not need a change here.
    EXPECT_EQ(ack.capabilities, h.server->advertisedCapabilities());
    EXPECT_TRUE(ack.trusted);
    // An assertion, because the next line reads element 0 and needs it to exist.
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(1));
    EXPECT_EQ(h.eventsOf<server_event::SessionOpened>()[0],
              (server_event::SessionOpened{DeviceIdentifier::deviceId(fp), "Telefone"}));
    EXPECT_TRUE(h.trustStore->trustedPeer(fp)->lastSeenAt.has_value());

    // Same fingerprint while the first link is still open: the server accepts both, reports a
    // second opening and gives the new link its own session id.
    auto second = h.connect(fp);
    second->sendFrame(FrameType::control, Harness::message(MessageType::hello, Harness::hello(fp)));
    ASSERT_TRUE(h.waitForEvents<server_event::SessionOpened>(2));
    EXPECT_NE(ControlMessage::payload<HelloAckPayload>(Harness::received(*second, 0)).sessionId,
              ack.sessionId);

    // The newer session is the device's control session.
    EXPECT_EQ(h.server->inspect([&] {
        return h.server->sessaoDeControle(DeviceIdentifier::deviceId(fp))->abertura;
    }),
              2u);
    EXPECT_EQ(h.server->inspect([&] { return h.server->sessaoDeControle("NINGUEM"); }), nullptr);

    // The older link goes first. The device still has its newer session, so no SessionClosed may
    // be reported yet.
    first->close();
    ASSERT_TRUE(first->waitForEnd());
    h.server->sessionCount();  // the end went through the server
    // An event that must not come cannot be waited for, so the test leaves a short time in which a
    // late one would show up.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    h.server->sessionCount();
    EXPECT_TRUE(h.eventsOf<server_event::SessionClosed>().empty());

    // Now the device's last session ends, and this is the close that gets reported.
    second->close();
    ASSERT_TRUE(h.waitForEvents<server_event::SessionClosed>(1));
    EXPECT_EQ(h.eventsOf<server_event::SessionClosed>()[0],
              (server_event::SessionClosed{DeviceIdentifier::deviceId(fp),
                                           "conexão encerrada pelo par"}));
    // Both links passed their hello, so their ends count as closed sessions and not as rejected
    // connections.
    EXPECT_TRUE(h.eventsOf<server_event::ConnectionRejected>().empty());
    // Its transfers that still wait for a link learn that the device is gone.
    EXPECT_EQ(h.transfers->disconnections(),
              (std::vector<std::pair<std::string, std::string>>{
                  {DeviceIdentifier::deviceId(fp), "conexão encerrada pelo par"}}));
}

// Each case sends one bad hello on a link of its own and expects the same course: a single error
// frame without "re", the end of the link, a ConnectionRejected event and no SessionOpened.
TEST(Handshake, BadHellosAreRefusedWithTheirCodeAndTextAndTheLinkCloses) {
    const auto fp = fingerprintOf(2);
    struct Case {
        const char* name;
        bool trusted;
        // A function rather than ready bytes, so the frame is built when its case runs.
        std::function<Bytes()> frame;
        ErrorCode code;
        std::string message;
        bool retryable;
    };
    // Starts from a valid hello and spoils one aspect of it. The returned lambda copies both the
    // change and the fingerprint, because it is called after withHello has returned and its
    // parameter is gone.
    auto withHello = [&](std::function<void(HelloPayload&)> change) {
        return [=] {
            auto hello = Harness::hello(fp);
            change(hello);
            return Harness::message(MessageType::hello, hello);
        };
    };
    const std::vector<Case> cases{
        {"no common version", true, withHello([](auto& h) {
             // Leaves out 1, the version the server acks. The list {3, 1} in the next test is
             // accepted.
             h.versions = {2, 3};
         }),
         ErrorCode::unsupportedVersion, "nenhuma versão em comum", false},
        {"another certificate's id", true,
         withHello([](auto& h) { h.deviceId = DeviceIdentifier::deviceId(fingerprintOf(3)); }),
         ErrorCode::unauthorized, "deviceId não confere com o certificado", false},
        {"unreadable hello", true,
         [] {
             // Written as raw JSON because the typed hello takes a ChannelRole, which has no way
             // to hold an unknown role name.
             json::Json payload{{"versions", {1}}, {"role", "dragon"}};
             return Harness::message(MessageType::hello, payload);
         },
         ErrorCode::malformed, "hello ilegível", true},
        {"screen role after the first frame", true,
         withHello([](auto& h) { h.role = ChannelRole::screen; }), ErrorCode::unsupportedType,
         "o canal screen precisa de uma conexão própria", false},
        {"bulk on an unpaired link", false, withHello([](auto& h) {
             // The token is unknown too, yet the answer is notPaired: pairing is judged before the
             // token.
             h.role = ChannelRole::bulk;
             h.bulkToken = "t";
         }),
         ErrorCode::notPaired, "aparelho não pareado", true},
        {"bulk with an unknown token", true, withHello([](auto& h) {
             // This device is paired, so the hello gets as far as the token check.
             h.role = ChannelRole::bulk;
             h.bulkToken = "desconhecido";
         }),
         ErrorCode::unauthorized, "token de canal bulk inválido", true},
        {"unreadable envelope", true,
         [] {
             return Bytes{'{', 'x'};
         },
         ErrorCode::malformed, "envelope ilegível", true},
        {"foreign envelope version", true,
         [&] { return Harness::message(MessageType::hello, Harness::hello(fp), 2); },
         ErrorCode::unsupportedVersion, "este Mac fala a versão 1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new server for each case, so the event lists read below hold nothing from an earlier
        // one.
        Harness h;
        if (c.trusted)
            h.trust(fp);
        auto peer = h.connect(fp);
        // The case is picked by its name. Renaming it in the table without changing this string
        // would drop the ping and make the screen hello the first frame.
        if (std::string(c.name) == "screen role after the first frame") {
            // Another frame first, so the screen hello is not the link's first frame.
            peer->sendFrame(FrameType::ping, {});
        }
        peer->sendFrame(FrameType::control, c.frame());
        // Once the link has ended no more frames can arrive, so the count below is final.
        ASSERT_TRUE(peer->waitForEnd());
        // Just control frames are counted, so a frame of another type, such as an answer to the
        // ping, does not upset the check for exactly one error.
        std::vector<Frame> frames;
        for (const auto& f : peer->frames().items()) {
            if (f.type == FrameType::control)
                frames.push_back(f);
        }
        ASSERT_EQ(frames.size(), 1u);
        const auto decoded = ControlMessage::peek(frames[0].payload);
        // A refusal that closes the link names no message, even where the hello itself was
        // readable.
        EXPECT_FALSE(decoded.envelope.re.has_value());
        EXPECT_EQ(errorIn(decoded), (ErrorPayload{c.code, c.message, c.retryable}));
        ASSERT_TRUE(h.waitForEvents<server_event::ConnectionRejected>(1));
        // The event tells how the link ended, not why the hello was refused, so the text is the
        // same for all cases.
        EXPECT_EQ(h.eventsOf<server_event::ConnectionRejected>()[0].reason,
                  "conexão encerrada pelo par");
        EXPECT_TRUE(h.eventsOf<server_event::SessionOpened>().empty());
    }
}

TEST(Handshake, AVersionListThatHoldsOneIsAccepted) {
    Harness h;
    const auto fp = fingerprintOf(4);
    h.trust(fp);
    auto peer = h.connect(fp);
    auto hello = Harness::hello(fp);
    // One shared version is enough: the 3 is passed over, and 1 need not come first.
    hello.versions = {3, 1};
    peer->sendFrame(FrameType::control, Harness::message(MessageType::hello, hello));
    EXPECT_EQ(Harness::received(*peer, 0).envelope.type, MessageType::helloAck);
}

// Walks one unpaired link through three outcomes in order: answered and kept, dropped silently,
// refused and closed. The answers are therefore found at positions 0 (ack), 1 (unsupported type)
// and 2 (not paired).
TEST(Handshake, AnUnpairedDeviceMayOnlyPair) {
    Harness h;
    const auto fp = fingerprintOf(5);
    auto peer = h.connect(fp);
    peer->sendFrame(FrameType::control, Harness::message(MessageType::hello, Harness::hello(fp)));
    const auto ack = ControlMessage::payload<HelloAckPayload>(Harness::received(*peer, 0));
    EXPECT_FALSE(ack.trusted);
    // Types it does not read are answered and the link stays open...
    peer->sendFrame(FrameType::control,
                    Harness::message(MessageType::mirrorRequest, json::Json::object()));
    const auto unsupported = Harness::received(*peer, 1);
    // An answer that keeps the link open refers back to its message, unlike the closing refusals.
    EXPECT_TRUE(unsupported.envelope.re.has_value());
    EXPECT_EQ(errorIn(unsupported), (ErrorPayload{ErrorCode::unsupportedType,
                                                  "tipo desconhecido: mirror.request", true}));
    // ...a transfer cancel from an unknown certificate is dropped without a word...
    peer->sendFrame(FrameType::control,
                    Harness::message(MessageType::transferCancel, json::Json::object()));
    // ...and a paired-only message ends the link.
    peer->sendFrame(FrameType::control,
                    Harness::message(MessageType::clipboardPush, json::Json::object()));
    ASSERT_TRUE(peer->waitForEnd());
    // Three frames for four messages sent: this is what shows that the cancel got no answer.
    ASSERT_EQ(peer->frames().items().size(), 3u);
    EXPECT_EQ(errorIn(Harness::received(*peer, 2)),
              (ErrorPayload{ErrorCode::notPaired, "aparelho não pareado", true}));
    ASSERT_TRUE(h.waitForEvents<server_event::ConnectionRejected>(1));
    // Identified by the link's address instead of a device id, since no session was opened for the
    // unpaired device despite its ack.
    EXPECT_EQ(h.eventsOf<server_event::ConnectionRejected>()[0],
              (server_event::ConnectionRejected{"127.0.0.1:50000", "conexão encerrada pelo par"}));
    EXPECT_TRUE(h.eventsOf<server_event::SessionOpened>().empty());
}

TEST(Handshake, ABulkLinkFeedsItsTransferAndRefusesWhatIsNotAChunk) {
    Harness h;
    const auto fp = fingerprintOf(6);
    h.trust(fp);
    // The fake coordinator must know the token before a hello presents it; the token decides which
    // transfer the link feeds.
    h.transfers->addToken("token-1", "transfer-1");

    // A bulk frame on a control link is refused.
    auto control = h.connect(fp);
    // Sent without any hello. The device is paired, so the refusal is about the frame type alone.
    control->sendFrame(FrameType::bulk, Bytes(12, 0));
    ASSERT_TRUE(control->waitForEnd());
    EXPECT_EQ(errorIn(Harness::received(*control, 0)),
              (ErrorPayload{ErrorCode::unauthorized, "bytes bulk num canal de controle", true}));

    auto bulk = h.connect(fp);
    auto hello = Harness::hello(fp, ChannelRole::bulk);
    hello.bulkToken = "token-1";
    bulk->sendFrame(FrameType::control, Harness::message(MessageType::hello, hello));
    const auto ack = ControlMessage::payload<HelloAckPayload>(Harness::received(*bulk, 0));
    // A bulk link's session id is its transfer's id, not a UUID as on a control link.
    EXPECT_EQ(ack.sessionId, "transfer-1");
    EXPECT_EQ(h.transfers->claimedBy().back(), DeviceIdentifier::deviceId(fp));
    EXPECT_TRUE(ack.trusted);
    const BulkChunk chunk{0, 0, Bytes{1, 2, 3}};
    bulk->sendFrame(FrameType::bulk, chunk.encoded());
    bulk->sendFrame(FrameType::bulk, Bytes{0, 1});  // shorter than a chunk header
    ASSERT_TRUE(bulk->waitForEnd());
    // Position 1 follows directly after the ack, so the good chunk was not answered.
    EXPECT_EQ(errorIn(Harness::received(*bulk, 1)),
              (ErrorPayload{ErrorCode::malformed, "chunk malformado", false}));
    // Chunks are written off the server's strand.
    ASSERT_TRUE(eventually([&] { return !h.transfers->failures().empty(); }));
    // The failure was waited for first; by then the good chunk, sent before the bad one, has been
    // written, and nothing of the bad one has.
    ASSERT_EQ(h.transfers->chunks().size(), 1u);
    EXPECT_EQ(h.transfers->chunks()[0], (std::pair<std::string, BulkChunk>{"transfer-1", chunk}));
    h.server->sessionCount();
    EXPECT_EQ(
        h.transfers->failures(),
        (std::vector<std::pair<std::string, std::string>>{{"transfer-1", "chunk malformado"}}));
    // A bulk link reports its close although it never reported an opening, as the check on
    // SessionOpened below confirms.
    ASSERT_TRUE(h.waitForEvents<server_event::SessionClosed>(1));
    ASSERT_TRUE(eventually([&] { return h.transfers->closures().size() == 1; }));
    EXPECT_TRUE(h.eventsOf<server_event::SessionOpened>().empty());

    // The same token works again while the coordinator knows it; a refused write ends the link.
    h.transfers->setWriteResult(false);
    auto again = h.connect(fp);
    again->sendFrame(FrameType::control, Harness::message(MessageType::hello, hello));
    // Sent without waiting for the ack, which still comes first, so the write error is at position
    // 1.
    again->sendFrame(FrameType::bulk, chunk.encoded());
    ASSERT_TRUE(again->waitForEnd());
    EXPECT_EQ(errorIn(Harness::received(*again, 1)),
              (ErrorPayload{ErrorCode::internalError, "não foi possível gravar o arquivo recebido",
                            true}));
}

TEST(Handshake, APeerRefusingABulkLinkClosesItAndTheTransferLearnsWhy) {
    Harness h;
    const auto fp = fingerprintOf(7);
    h.trust(fp);
    h.transfers->addToken("token-2", "transfer-2");
    auto bulk = h.connect(fp);
    auto hello = Harness::hello(fp, ChannelRole::bulk);
    hello.bulkToken = "token-2";
    bulk->sendFrame(FrameType::control, Harness::message(MessageType::hello, hello));
    // Waits for the ack, so the error below reaches a link that has already been accepted.
    ASSERT_TRUE(bulk->frames().waitForCount(1));
    // On an accepted control link this type is answered as unsupported and the link stays; on a
    // bulk link it ends the link.
    bulk->sendFrame(FrameType::control,
                    Harness::message(MessageType::error,
                                     ErrorPayload{ErrorCode::internalError, "disco cheio", false}));
    ASSERT_TRUE(bulk->waitForEnd());
    ASSERT_TRUE(h.waitForEvents<server_event::SessionClosed>(1));
    ASSERT_TRUE(eventually([&] { return !h.transfers->closures().empty(); }));
    // The transfer is given the text for the link's end, not the "disco cheio" the peer sent.
    EXPECT_EQ(h.transfers->closures(), (std::vector<std::pair<std::string, std::string>>{
                                           {"transfer-2", "conexão encerrada pelo par"}}));
}

}  // namespace
}  // namespace quorveline
