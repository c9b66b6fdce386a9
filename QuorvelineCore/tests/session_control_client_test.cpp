// The control client against a real control server over TLS on loopback, and
// against a scripted server whose answers name another device.
#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/identity/pairing_code.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/session/control_client.h"
#include "QuorvelineCore/session/tls_connection.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "fakes/server_harness.h"

namespace quorveline {
namespace {

using testing::Collector;
using testing::IoThreads;
using testing::ServerHarness;
using Client = ControlClient;

// One client endpoint with its own generated identity and its own trust store in a freshly named
// temporary directory, so tests and loop iterations share no stored peers. The pin passed in is
// the server fingerprint the client will expect; tests pass a wrong one to provoke a mismatch.
struct ClientSide {
    ClientSide(IoThreads& threads, const Bytes& pin)
        : directory(std::filesystem::temp_directory_path() /
                    ("quorveline-client-" + newLowercaseUuid())),
          identity(CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now())) {
        std::filesystem::create_directories(directory);
        trustStore = std::make_shared<TrustStore>(directory);
        client = Client::create(threads.io().get_executor(), identity, "Portátil", "1.0", pin,
                                trustStore);
        // Attached before any test can call connect, so the collector is in place for the first
        // event of the link.
        client->events().attach(inlinePoster(), events.sink());
    }
    ~ClientSide() {
        // Disconnecting and then pausing gives work still running on the io threads time to finish
        // before the collector and the directory go away.
        client->disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor,
        // which would terminate the test run.
        std::filesystem::remove_all(directory, ignored);
    }
    // Scans the whole history, so an event that arrived before the call still counts. Nothing is
    // consumed: the same event can be waited for again or read later with first().
    template <typename T>
    bool waitFor() {
        return events.waitFor([](const std::vector<Client::Event>& items) {
            for (const auto& e : items) {
                if (std::holds_alternative<T>(e))
                    return true;
            }
            return false;
        });
    }
    // Copies the earliest event of that type without waiting. Call it after waitFor when the event
    // is expected; on its own, an empty result shows that the event has not occurred so far.
    template <typename T>
    std::optional<T> first() {
        for (const auto& e : events.items()) {
            if (const auto* v = std::get_if<T>(&e))
                return *v;
        }
        return std::nullopt;
    }

    std::filesystem::path directory;
    CertificateIdentity identity;
    std::shared_ptr<TrustStore> trustStore;
    std::shared_ptr<Client> client;
    // Declared last and therefore destroyed first, ahead of the client that feeds it; the
    // destructor body has to quiet the client before that happens.
    Collector<Client::Event> events;
};

struct ControlClientTest : ::testing::Test {
    void SetUp() override {
        harness.server->start(std::nullopt, std::nullopt, std::nullopt);
        // The port is read only after Listening has arrived, since the optional is dereferenced on
        // the next line. A fatal failure here makes gtest skip the test body.
        ASSERT_TRUE(harness.waitForEvents<server_event::Listening>(1));
        endpoint = {"127.0.0.1", *harness.server->port()};
    }
    ServerHarness harness;
    // Outlives every ClientSide, which is a local of the test body, so the client can still finish
    // its disconnect on these threads.
    IoThreads clientThreads;
    Client::Endpoint endpoint;
};

TEST_F(ControlClientTest, InvitesAComputerThatAcceptsWithTheSameCode) {
    ClientSide side(clientThreads, harness.identity.fingerprint());
    // Before a link, the code is already the one both screens will show.
    const std::string early = side.client->invitePairing();
    side.client->connect(endpoint);
    ASSERT_TRUE(side.waitFor<Client::HandshakeCompleted>());
    EXPECT_EQ(side.first<Client::Connected>()->serverFingerprint, harness.identity.fingerprint());
    const auto ack = side.first<Client::HandshakeCompleted>()->ack;
    EXPECT_EQ(ack.deviceId, harness.identity.deviceId());
    EXPECT_FALSE(ack.trusted);

    // The code depends only on the two certificate fingerprints. The client holds its own and the
    // pinned one from the start, so the call made before connecting and this one must agree, and
    // computing it separately gives the same six characters.
    const std::string code = side.client->invitePairing();
    EXPECT_EQ(code, early);
    EXPECT_EQ(code.size(), 6u);
    EXPECT_EQ(code,
              PairingCode::compute(side.identity.fingerprint(), harness.identity.fingerprint()));
    ASSERT_TRUE(harness.waitForEvents<server_event::PairingConfirmationNeeded>(1));
    const auto pending = harness.eventsOf<server_event::PairingConfirmationNeeded>()[0].pairing;
    EXPECT_EQ(pending.code, code);
    EXPECT_EQ(pending.deviceId, side.identity.deviceId());
    EXPECT_EQ(pending.platform, Platform::macos);

    // Plays the person accepting on the server's screen; the pending request is picked out by the
    // client's device id.
    harness.server->respondToPairing(side.identity.deviceId(), true);
    ASSERT_TRUE(side.waitFor<Client::PairingResult>());
    EXPECT_TRUE(side.first<Client::PairingResult>()->result.ok);
    // Both sides now know each other.
    const auto stored = side.trustStore->trustedPeer(harness.identity.fingerprint());
    // Read straight after PairingResult with no further wait, so the client must have stored the
    // peer before it emits that event.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->deviceId, harness.identity.deviceId());
    EXPECT_EQ(stored->displayName, "Estúdio");
    EXPECT_EQ(stored->platform, Platform::macos);
    EXPECT_TRUE(harness.trustStore->trustedPeer(side.identity.fingerprint()).has_value());

    side.client->disconnect();
    ASSERT_TRUE(side.waitFor<Client::Closed>());
    // Leaves time for a stray late event, which would then sit behind Closed and fail the check
    // that Closed is the last one.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(std::holds_alternative<Client::Closed>(side.events.items().back()));
}

TEST_F(ControlClientTest, AServerWithAnotherCertificateIsAMismatchAndNothingElse) {
    const Bytes wrongPin(32, 0x42);
    ClientSide side(clientThreads, wrongPin);
    side.client->connect(endpoint);
    ASSERT_TRUE(side.waitFor<Client::FingerprintMismatch>());
    // The pause lets any follow-up event arrive. With exactly one event in the list, there was no
    // Connected, Failed or Closed beside the mismatch, which carries the expected pin first and
    // the fingerprint actually presented second.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const auto events = side.events.items();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<Client::FingerprintMismatch>(events[0]),
              (Client::FingerprintMismatch{wrongPin, harness.identity.fingerprint()}));
}

// A server with a real certificate that answers each control message with
// whatever the test scripts.
class ScriptedServer {
  public:
    using Script = std::function<void(ControlChannel&, const ControlMessage::DecodedEnvelope&,
                                      const CertificateIdentity&)>;

    // Members are initialised in declaration order, which matters here: the acceptor needs the
    // strand, and the TLS parameters need the identity. The accept is issued once and not
    // repeated, so each instance serves a single connection.
    ScriptedServer(IoThreads& threads, Script script)
        : identity(CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now())),
          strand_(asio::make_strand(threads.io().get_executor())),
          acceptor_(strand_),
          script_(std::move(script)),
          tls_(TLSConfiguration::serverParameters(
              SecIdentityFactory::makeIdentity(identity).identity,
              TLSConfiguration::acceptingAny())) {
        // Port 0 lets the system choose a free one, so the real number can be read back only after
        // the acceptor is open.
        tls_.openAcceptor(acceptor_, 0);
        port = acceptor_.local_endpoint().port();
        acceptor_.async_accept(
            strand_, [this](std::error_code error, asio::ip::tcp::socket socket) {
                // Closing the acceptor while the accept is pending also ends up here, with an
                // error and no usable socket.
                if (error)
                    return;
                auto connection = TlsConnection::create(
                    strand_, std::move(socket), tls_.sharedContext(), TlsConnection::Role::server);
                channel_ = ControlChannel::create(connection);
                // Attached before start so that the first frame cannot slip past. Frames other
                // than control are dropped; the script receives the decoded envelope and extracts
                // a typed payload itself if it needs one.
                channel_->events().attach(inlinePoster(), [this](const ControlChannel::Event& e) {
                    const auto* frame = std::get_if<Frame>(&e);
                    if (frame && frame->type == FrameType::control)
                        script_(*channel_, ControlMessage::peek(frame->payload), identity);
                });
                channel_->start();
            });
    }
    // The handlers hold a raw this, so the acceptor, channel and event stream are shut down first
    // and the pause lets running handlers return before the members are destroyed.
    ~ScriptedServer() {
        std::error_code ignored;
        acceptor_.close(ignored);
        if (channel_) {
            channel_->close();
            channel_->events().finish();
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    CertificateIdentity identity;
    std::uint16_t port = 0;

  private:
    asio::strand<asio::any_io_executor> strand_;
    asio::ip::tcp::acceptor acceptor_;
    Script script_;
    TlsParameters tls_;
    std::shared_ptr<ControlChannel> channel_;
};

// Passes on the id of the message being answered. A message that answers nothing, such as
// transferComplete in the download test, gives nullopt in that place.
template <typename Payload>
void reply(ControlChannel& channel, std::string_view type, const Payload& payload,
           const ControlMessage::DecodedEnvelope& to) {
    channel.sendControl(
        ControlMessage::encode(type, payload, to.envelope.id, std::chrono::system_clock::now()));
}

// An ack that is well formed whatever id it names, so a refusal can be traced to the device id
// alone.
HelloAckPayload ackNaming(std::string deviceId) {
    HelloAckPayload ack;
    ack.version = 1;
    ack.sessionId = newLowercaseUuid();
    ack.deviceId = std::move(deviceId);
    ack.displayName = "Falso";
    ack.platform = Platform::macos;
    ack.appVersion = "1";
    return ack;
}

TEST(ControlClientIdentity, ADeviceIdThatIsNotThePinnedCertificatesFailsAndStoresNothing) {
    IoThreads threads;
    const std::string other = "AAAAAAAAAAAAAAAAAAAAAAAAAA";
    struct Case {
        std::string name;
        // Chooses which message lies. When false, hello_ack already names the other device; when
        // true, the ack is correct and the wrong id comes only in pair.result.
        bool ackIsRight;
        std::string failure;
    };
    const std::vector<Case> cases{
        {"hello_ack", false, "deviceId do hello_ack não confere com o certificado"},
        {"pair.result", true, "deviceId do pair.result não confere com o certificado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer scripted(threads, [&](ControlChannel& channel, const auto& decoded,
                                             const CertificateIdentity& own) {
            if (decoded.envelope.type == MessageType::hello)
                reply(channel, MessageType::helloAck,
                      ackNaming(c.ackIsRight ? own.deviceId() : other), decoded);
            else if (decoded.envelope.type == MessageType::pairInvite)
                reply(channel, MessageType::pairResult,
                      PairResultPayload::success(other, "Falso", Platform::macos, "1", {}),
                      decoded);
        });
        // The pin is the scripted server's real fingerprint, so the certificate check passes and
        // only the device id can cause the failure.
        ClientSide side(threads, scripted.identity.fingerprint());
        side.client->connect({"127.0.0.1", scripted.port});
        // Only a correct ack completes the handshake; the invitation then draws the scripted
        // pair.result.
        if (c.ackIsRight) {
            ASSERT_TRUE(side.waitFor<Client::HandshakeCompleted>());
            side.client->invitePairing();
        }
        ASSERT_TRUE(side.waitFor<Client::Failed>());
        EXPECT_EQ(side.first<Client::Failed>()->reason, c.failure);
        // The scripted pair.result reports success, yet the client must turn it into Failed and
        // not surface it as a result.
        EXPECT_FALSE(side.first<Client::PairingResult>().has_value());
        if (!c.ackIsRight) {
            EXPECT_FALSE(side.first<Client::HandshakeCompleted>().has_value());
        }
        EXPECT_TRUE(side.trustStore->peers().empty());
        // An empty peer list could also come from saving an empty store; the absent file shows
        // that nothing was written at all.
        EXPECT_FALSE(std::filesystem::exists(side.trustStore->filePath()));
    }
}

}  // namespace
}  // namespace quorveline

namespace quorveline {
namespace {

BulkChunk chunk(std::int64_t offset, const std::string& text) {
    return BulkChunk{0, offset, Bytes(text.begin(), text.end())};
}

TEST_F(ControlClientTest, AnUploadFeedsTheServersTransferOneChunkAtATime) {
    ClientSide side(clientThreads, harness.identity.fingerprint());
    harness.trust(side.identity.fingerprint());
    harness.transfers->addToken("ficha", "transfer-1");
    // Offsets count bytes, not characters: in UTF-8 the "á" takes two, so "olá " fills bytes 0 to
    // 4 and "mundo" starts at 5.
    std::vector<BulkChunk> chunks{chunk(0, "olá "), chunk(5, "mundo")};
    std::size_t next = 0;
    // Holds one entry per finished transfer: nullopt for success, otherwise the error text.
    Collector<std::optional<std::string>> done;
    side.client->sendBulk(
        endpoint, "ficha",
        [&]() -> std::optional<BulkChunk> {
            // The client pulls chunks by calling this repeatedly; nullopt marks the end of the
            // data. It captures locals by reference, so the test waits for completion before going
            // on.
            if (next == chunks.size())
                return std::nullopt;
            return chunks[next++];
        },
        []() -> std::optional<Bytes> { return std::nullopt; }, done.sink());
    ASSERT_TRUE(done.waitForCount(1));
    EXPECT_EQ(done.items()[0], std::nullopt);
    // Success means the last frame was handed over; the server reads it a bit later.
    for (int i = 0; i < 1000 && harness.transfers->chunks().size() < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto received = harness.transfers->chunks();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[0].second, chunks[0]);
    EXPECT_EQ(received[1].second, chunks[1]);

    // A producer that fails ends the upload once, with its error.
    harness.transfers->addToken("ficha2", "transfer-2");
    side.client->sendBulk(
        endpoint, "ficha2", []() -> std::optional<BulkChunk> { throw TransferError("disco"); },
        []() -> std::optional<Bytes> { return std::nullopt; }, done.sink());
    ASSERT_TRUE(done.waitForCount(2));
    // Leaves room for a second report of the same failure. The collector is shared by both
    // uploads, so two entries mean one for each.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ(done.items().size(), 2u);
    EXPECT_EQ(done.items()[1], "disco");
}

TEST(ControlClientBulk, ADownloadChecksEachFileAndReportsOnce) {
    IoThreads threads;
    const std::string content = "conteúdo do arquivo";
    const std::string transferId = newLowercaseUuid();
    struct Case {
        std::string name;
        std::string digest;
        bool ok;
    };
    const std::vector<Case> cases{
        {"matching digest",
         DeviceIdentifier::base64URLEncode(crypto::sha256(Bytes(content.begin(), content.end()))),
         true},
        {"wrong digest", DeviceIdentifier::base64URLEncode(Bytes(32, 1)), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedServer server(threads, [&](ControlChannel& channel, const auto& decoded,
                                           const CertificateIdentity& own) {
            // The script acts on the hello alone: it acknowledges, then sends the file and its
            // digest without waiting for further requests.
            if (decoded.envelope.type != MessageType::hello)
                return;
            const auto hello = ControlMessage::payload<HelloPayload>(decoded);
            EXPECT_EQ(hello.role, ChannelRole::bulk);
            EXPECT_EQ(hello.direction, BulkDirection::download);
            EXPECT_TRUE(hello.capabilities.empty());
            reply(channel, MessageType::helloAck, ackNaming(own.deviceId()), decoded);
            // The whole file travels as one chunk at offset 0, ahead of the completion message
            // whose digest it will be checked against.
            channel.send(Frame{FrameType::bulk, chunk(0, content).encoded()});
            channel.sendControl(ControlMessage::encode(
                MessageType::transferComplete, TransferCompletePayload{transferId, 0, c.digest},
                std::nullopt, std::chrono::system_clock::now()));
        });
        ClientSide side(threads, server.identity.fingerprint());
        const auto folder = side.directory / "recebidos";
        // The announced size is in bytes and matches the chunk sent: 20 for these 19 characters,
        // because "ú" takes two in UTF-8.
        auto receiver = std::make_shared<FileReceiver>(
            transferId, folder,
            std::vector<FileReceiver::IncomingFile>{
                {"nota.txt", static_cast<std::int64_t>(content.size()), std::nullopt}});
        Collector<std::optional<std::string>> done;
        side.client->acceptTransfer({"127.0.0.1", server.port}, transferId, receiver, 1,
                                    done.sink());
        ASSERT_TRUE(done.waitForCount(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        ASSERT_EQ(done.items().size(), 1u);
        EXPECT_EQ(done.items()[0].has_value(), !c.ok);
        // With the wrong digest all the bytes still arrive, but no file may appear under its final
        // name.
        EXPECT_EQ(std::filesystem::exists(folder / "nota.txt"), c.ok);
    }
}

}  // namespace
}  // namespace quorveline
