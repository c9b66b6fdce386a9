// Dials between two servers over real TLS on loopback, and against a hand-made
// listener that answers the dialling side's hello as the test wants.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <stop_token>

#include <asio/strand.hpp>

#include "QuorvelineCore/session/tls_connection.h"
#include "fakes/scratch_dir.h"
#include "fakes/server_harness.h"
#include "support/log_capture.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using testing::Collector;
using testing::FramePeer;
using testing::ServerHarness;
using Fim = FimDaLigacao;

ServiceEndpoint loopback(std::uint16_t port) {
    ServiceEndpoint endpoint;
    endpoint.name = "Outro [ABCDEF]";
    endpoint.type = "_quorveline._tcp";
    endpoint.domain = "local";
    endpoint.host = "outro.local";
    endpoint.address = "127.0.0.1";
    endpoint.port = port;
    return endpoint;
}

// The device id and the stored fingerprint come from the same bytes, so the record agrees with the
// certificate the other side shows. lastSeenAt is not set here, which lets a test take its
// presence later as the work of a dial.
void trustComputer(ServerHarness& harness, const Bytes& fingerprint, const std::string& name) {
    TrustedPeer peer;
    peer.deviceId = DeviceIdentifier::deviceId(fingerprint);
    peer.fingerprint = DeviceIdentifier::base64URLEncode(fingerprint);
    peer.displayName = name;
    peer.platform = Platform::macos;
    peer.pairedAt = 1'700'000'000'000;
    harness.trustStore->add(peer);
}

// prazo is how long the dialling side waits for the hello_ack. The default of 10 s stays out of
// the way; the test with a silent peer passes 1 s, and that figure then appears in the ending's
// text.
std::unique_ptr<ServerHarness> makeServer(std::string name, std::chrono::milliseconds prazo = 10s) {
    auto config = ServerHarness::defaultConfig();
    config.displayName = std::move(name);
    config.prazoDoHelloAck = prazo;
    return std::make_unique<ServerHarness>(config);
}

using Opened = std::pair<std::string, std::optional<ServiceEndpoint>>;

// One dial running on its own thread, as a caller that waits for the end.
struct Dial {
    // The endpoint and fingerprint are copied into the thread's lambda, because callers pass
    // temporaries such as loopback(port) that die before the dial ends. The server is held by
    // reference and must outlive the Dial. The lambda also holds this, so a Dial must stay where
    // it was built.
    Dial(ControlServer& server, const ServiceEndpoint& endpoint, const Bytes& fingerprint) {
        // Starting the thread in the body, not in an initialiser, means stop and opened are
        // already built when it first uses them. std::launch::async matters: a deferred call would
        // not begin until someone waited for its result, and opened would stay empty meanwhile.
        result = std::async(std::launch::async, [&server, endpoint, fingerprint, this] {
            return server.discar(
                endpoint, fingerprint,
                [this](const std::string& id, const std::optional<ServiceEndpoint>& reached) {
                    // Runs while discar is still going, so a test can see the opening long before
                    // there is an ending to read.
                    opened.add({id, reached});
                },
                stop.get_token());
        });
    }
    // A test that gave up early must not wait forever for a link that stays up.
    ~Dial() { stop.request_stop(); }

    // Gives nullopt when the dial is still running at the limit, and then it may be asked again.
    // Once it has returned an ending the future is spent, so it must not be called after that.
    std::optional<Fim> end(std::chrono::milliseconds limit = 10s) {
        if (result.wait_for(limit) != std::future_status::ready)
            return std::nullopt;
        return result.get();
    }

    // The order of these members matters. They are destroyed from last to first, and the
    // destructor of a future made by std::async waits for its thread, so result goes first and the
    // thread is over before opened and stop disappear.
    std::stop_source stop;
    Collector<Opened> opened;
    std::future<Fim> result;
};

// Two computers, each with its own identity and trust store, each knowing the other.
struct TwoServers : ::testing::Test {
    // Only B is started: A dials without listening. The trust has to go both ways, since A will
    // not dial a fingerprint it does not know and B does not recognise a caller it has not paired
    // with.
    void SetUp() override {
        a = makeServer("Ana");
        b = makeServer("Bia");
        b->server->start(std::nullopt, std::nullopt, std::nullopt);
        // The port is read only after this event, because the optional it comes from is
        // dereferenced unchecked on the next line. A failure here also keeps the test body from
        // running.
        ASSERT_TRUE(b->waitForEvents<server_event::Listening>(1));
        endpointB = loopback(*b->server->port());
        trustComputer(*a, b->identity.fingerprint(), "Bia");
        trustComputer(*b, a->identity.fingerprint(), "Ana");
    }

    // A Dial in a test body refers to these servers. It is a local there, so it is destroyed, and
    // its thread joined, before the fixture lets them go.
    std::unique_ptr<ServerHarness> a;
    std::unique_ptr<ServerHarness> b;
    ServiceEndpoint endpointB;
};

TEST_F(TwoServers, ADialsBCompletesTheHelloAndADroppedLinkEndsAsCaiu) {
    // Created before the dial so that the line logged at its very start is caught too.
    testing::LogCapture logs;
    Dial dial(*a->server, endpointB, b->identity.fingerprint());

    ASSERT_TRUE(dial.opened.waitForCount(1));
    const auto [openedId, reached] = dial.opened.items()[0];
    EXPECT_EQ(openedId, b->identity.deviceId());
    ASSERT_TRUE(reached.has_value());
    EXPECT_EQ(reached->address, "127.0.0.1");
    EXPECT_EQ(reached->port, endpointB.port);
    EXPECT_EQ(reached->host, "outro.local");  // the dialled endpoint with the end reached

    // The callback and the event are waited for separately, so the test does not depend on which
    // of them arrives first.
    ASSERT_TRUE(a->waitForEvents<server_event::SessionOpened>(1));
    EXPECT_EQ(a->eventsOf<server_event::SessionOpened>()[0],
              (server_event::SessionOpened{b->identity.deviceId(), "Bia"}));
    // B saw an ordinary paired device say hello, as this computer.
    ASSERT_TRUE(b->waitForEvents<server_event::SessionOpened>(1));
    EXPECT_EQ(b->eventsOf<server_event::SessionOpened>()[0],
              (server_event::SessionOpened{a->identity.deviceId(), "Ana"}));
    EXPECT_TRUE(logs.contains("discando para 127.0.0.1:" + std::to_string(endpointB.port)));
    EXPECT_TRUE(logs.contains("ligação de saída de pé com " + b->identity.deviceId()));
    // The newest control session of B on A's side is the dialled one, and the
    // trust store saw B just now.
    EXPECT_TRUE(a->server->inspect([&] {
        auto session = a->server->sessaoDeControle(b->identity.deviceId());
        return session && session->saida && session->abriu && session->abertura == 1;
    }));
    EXPECT_TRUE(a->trustStore->trustedPeer(b->identity.fingerprint())->lastSeenAt.has_value());

    // B drops the link, so A learns of the end from the connection and not from a call of its own.
    // Since the link had opened, the ending must be caiu; its text is only required not to be
    // empty.
    b->server->disconnectDevice(a->identity.deviceId());
    const auto end = dial.end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->caso, Fim::Caso::caiu);
    EXPECT_FALSE(end->motivo.empty());
    ASSERT_TRUE(a->waitForEvents<server_event::SessionClosed>(1));
    EXPECT_EQ(a->eventsOf<server_event::SessionClosed>()[0].deviceId, b->identity.deviceId());
    // Counted again after the end: a dial reports its opening once, and losing the link adds no
    // second report.
    EXPECT_EQ(dial.opened.items().size(), 1u);
}

TEST_F(TwoServers, APeerThatDoesNotKnowThisComputerEndsTheDialAsNaoReconhecido) {
    testing::LogCapture logs;
    // Must come before the dial. A still trusts B, so the dial passes A's own check and the TLS
    // handshake; it is B's answer to the hello that ends it.
    b->trustStore->remove(a->identity.deviceId());
    Dial dial(*a->server, endpointB, b->identity.fingerprint());
    const auto end = dial.end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(*end, Fim::naoReconhecido());
    EXPECT_TRUE(dial.opened.items().empty());
    EXPECT_TRUE(logs.contains("Bia NÃO NOS CONHECE — é preciso parear de novo"));
    EXPECT_TRUE(a->eventsOf<server_event::SessionOpened>().empty());
    // A dialled link that never opened is no rejected caller.
    EXPECT_TRUE(a->eventsOf<server_event::ConnectionRejected>().empty());
}

// The address is right and the identity is wrong. The third computer has to be in A's trust store,
// or the dial would end earlier with "par não pareado" and the handshake would never be tried.
TEST_F(TwoServers, APinnedFingerprintOtherThanThePeersFailsTheHandshake) {
    // A knows a third computer and dials B's address expecting it.
    const auto other =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    trustComputer(*a, other.fingerprint(), "Outro");
    Dial dial(*a->server, endpointB, other.fingerprint());
    const auto end = dial.end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->caso, Fim::Caso::naoConectou);
    // Searched for as a part of the text, because these words are the TLS library's and may have
    // others around them.
    EXPECT_NE(end->motivo.find("certificate verify failed"), std::string::npos) << end->motivo;
    EXPECT_TRUE(dial.opened.items().empty());
    EXPECT_TRUE(b->eventsOf<server_event::SessionOpened>().empty());
}

TEST_F(TwoServers, DialsThatCannotStartEndAsNaoConectouWithTheirReason) {
    // A port nobody listens on: take one from the system and let it go.
    std::uint16_t closedPort = 0;
    {
        // Port 0 makes the system choose a free port. The acceptor closes at the end of this
        // block, so a later connection to that port finds no listener and is refused.
        asio::io_context io;
        asio::ip::tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
        closedPort = probe.local_endpoint().port();
    }
    const auto stranger = testing::fingerprintOf(7);
    struct Case {
        const char* name;
        ServiceEndpoint endpoint;
        Bytes fingerprint;
        std::string motivo;
    };
    // Each row spoils one thing. "refused" uses a trusted fingerprint, so it gets past the trust
    // check and fails on the port; "unpaired" uses B's working address, so the unknown fingerprint
    // alone can end it.
    const std::vector<Case> cases{
        {"refused", loopback(closedPort), b->identity.fingerprint(), "Connection refused"},
        {"unpaired", endpointB, stranger, "par não pareado"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dial dial(*a->server, c.endpoint, c.fingerprint);
        const auto end = dial.end();
        ASSERT_TRUE(end.has_value());
        // Compares the kind of ending and its text together, so a dial that failed for another
        // reason does not pass.
        EXPECT_EQ(*end, Fim::naoConectou(c.motivo));
    }
    EXPECT_EQ(a->server->sessionCount(), 0u);

    // The endpoint and fingerprint used next are the good ones from SetUp, which leaves the
    // stopped server as the reason for the ending.
    a->server->stop();
    Dial afterStop(*a->server, endpointB, b->identity.fingerprint());
    // end() gives an optional, and an empty one never equals a Fim, so a dial that hangs past the
    // limit fails this line without a separate check.
    EXPECT_EQ(afterStop.end(), Fim::naoConectou("servidor parado"));
}

// The text is the same as for a dial begun after the stop, but the kind differs: caiu, because
// this link had already opened.
TEST_F(TwoServers, StoppingTheServerEndsAnOpenDialAsCaiuServidorParado) {
    Dial dial(*a->server, endpointB, b->identity.fingerprint());
    ASSERT_TRUE(dial.opened.waitForCount(1));
    a->server->stop();
    EXPECT_EQ(dial.end(), Fim::caiu("servidor parado"));
}

// Cancelling is not always "discagem cancelada": once the link has opened, the ending is a fallen
// link. B's SessionClosed at the end shows that the connection itself was closed and not just
// forgotten on A's side.
TEST_F(TwoServers, CancellingTheCallerAfterTheLinkOpenedEndsItAsCaiu) {
    Dial dial(*a->server, endpointB, b->identity.fingerprint());
    ASSERT_TRUE(dial.opened.waitForCount(1));
    dial.stop.request_stop();
    const auto end = dial.end();
    ASSERT_TRUE(end.has_value());
    EXPECT_EQ(end->caso, Fim::Caso::caiu);
    ASSERT_TRUE(b->waitForEvents<server_event::SessionClosed>(1));
}

// discar is called on the test's own thread, so it has to return by itself. The fingerprint is
// trusted, so the trust check is not what ends it, and the callback can be null as nothing opens.
TEST(OutgoingDial, ACancelledStopTokenEndsTheDialBeforeAnySession) {
    auto a = makeServer("Ana");
    const auto other =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    trustComputer(*a, other.fingerprint(), "Outro");
    std::stop_source stop;
    stop.request_stop();
    const auto end = a->server->discar(loopback(1), other.fingerprint(), nullptr, stop.get_token());
    EXPECT_EQ(end, Fim::naoConectou("discagem cancelada"));
    EXPECT_EQ(a->server->sessionCount(), 0u);
}

// A computer written by hand: a TLS listener with its own certificate whose
// links the test drives frame by frame.
class HandPeer {
    // First member: the links' connections go before their io_context does.
    testing::IoThreads threads_{1};

  public:
    // The listener accepts any client certificate, so what happens to a link depends on the frames
    // the test sends. The port is published only after bind, when the system has chosen it, and a
    // dial that comes before the first accept waits in the listen queue.
    HandPeer()
        : identity_(CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now())),
          parameters_(TLSConfiguration::serverParameters(
              SecIdentityFactory::makeIdentity(identity_).identity,
              TLSConfiguration::acceptingAny())),
          acceptor_(threads_.io()) {
        asio::ip::tcp::endpoint local(asio::ip::address_v4::loopback(), 0);
        acceptor_.open(local.protocol());
        acceptor_.bind(local);
        acceptor_.listen();
        port = acceptor_.local_endpoint().port();
        acceptNext();
    }
    // The acceptor is closed on its own executor, because its accept loop runs there and an
    // acceptor must not be used from two threads at once. Waiting for the promise keeps the
    // captured reference valid and makes sure the close has happened before the links are closed.
    ~HandPeer() {
        std::promise<void> closed;
        asio::post(acceptor_.get_executor(), [this, &closed] {
            std::error_code ignored;
            acceptor_.close(ignored);
            closed.set_value();
        });
        closed.get_future().wait();
        for (const auto& link : links.items())
            link->close();
        std::this_thread::sleep_for(50ms);
    }

    const Bytes& fingerprint() const { return identity_.fingerprint(); }
    const CertificateIdentity& identity() const { return identity_; }

    std::uint16_t port = 0;
    // A link is added once its TLS handshake has succeeded. Tests that dial one at a time can
    // therefore take the first dial's link at index 0, the second at index 1, and so on.
    Collector<std::shared_ptr<FramePeer>> links;

  private:
    void acceptNext() {
        // A strand for each link: the accepted socket is bound to it and the connection gets the
        // same one, so handlers of one link do not overlap.
        auto strand = asio::make_strand(threads_.io());
        acceptor_.async_accept(
            strand, [this, strand](std::error_code error, asio::ip::tcp::socket socket) {
                // Closing the acceptor completes the pending accept with an error, and returning
                // without another acceptNext ends the loop.
                if (error)
                    return;
                auto connection =
                    TlsConnection::create(strand, std::move(socket), parameters_.sharedContext(),
                                          TlsConnection::Role::server);
                // The handler holds the connection so that it lives through the handshake. A
                // failed handshake adds nothing to links, so a test waiting for that link runs
                // into its limit.
                connection->start([this, connection](std::error_code error) {
                    if (!error)
                        links.add(FramePeer::over(connection));
                });
                acceptNext();
            });
    }

    // identity_ is declared before parameters_ because members are initialised in this order and
    // the TLS parameters are built from the identity.
    CertificateIdentity identity_;
    TlsParameters parameters_;
    asio::ip::tcp::acceptor acceptor_;
};

// Builds a complete, accepting hello_ack with the device id of the given identity. With the peer's
// own identity it opens the link; with another one the id contradicts the certificate, and that is
// the only thing wrong with it.
HelloAckPayload ackFrom(const CertificateIdentity& identity) {
    HelloAckPayload ack;
    ack.version = 1;
    ack.sessionId = newLowercaseUuid();
    ack.deviceId = identity.deviceId();
    ack.displayName = "Mão";
    ack.platform = Platform::macos;
    ack.appVersion = "0.1";
    ack.trusted = true;
    return ack;
}

// First come three answers that must not open a link, each on a fresh dial, then a good answer
// followed by frames the dialling side has to refuse or ignore. The 1 s deadline keeps the silent
// case short.
TEST(OutgoingDial, TheDiallingSideSaysHelloAndJudgesTheAnswer) {
    testing::LogCapture logs;
    auto a = makeServer("Ana", 1s);
    HandPeer peer;
    trustComputer(*a, peer.fingerprint(), "Mão");
    const auto impostor =
        CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());

    struct Case {
        const char* name;
        std::optional<Bytes> reply;  // none: silence
        Fim expected;
    };
    // "unreadable" has the right message type but only the trusted field, so its payload cannot be
    // read as a HelloAckPayload even though it says true. "other device id" is well formed and
    // says trusted as well, yet trust claimed in the answer does not make up for the wrong id.
    const std::vector<Case> cases{
        {"silent", std::nullopt, Fim::naoConectou("o par não respondeu ao hello em 1 s")},
        {"unreadable", ServerHarness::message(MessageType::helloAck, json::Json{{"trusted", true}}),
         Fim::naoConectou("hello_ack ilegível")},
        {"other device id", ServerHarness::message(MessageType::helloAck, ackFrom(impostor)),
         Fim::naoConectou("deviceId do hello_ack não confere com o certificado")},
    };
    // The peer keeps the links of earlier dials, so the index moves on with each case. After the
    // three cases it is 3, and the last dial waits for a fourth link and takes items()[3].
    std::size_t linkIndex = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Dial dial(*a->server, loopback(peer.port), peer.fingerprint());
        ASSERT_TRUE(peer.links.waitForCount(linkIndex + 1));
        auto link = peer.links.items()[linkIndex++];
        // The dialling side speaks first: its hello is frame 0, read before the test sends
        // anything.
        const auto hello = ServerHarness::received(*link, 0);
        ASSERT_EQ(hello.envelope.type, "session.hello");
        const auto payload = ControlMessage::payload<HelloPayload>(hello);
        EXPECT_EQ(payload.versions, std::vector<std::int64_t>{1});
        EXPECT_EQ(payload.role, ChannelRole::control);
        EXPECT_EQ(payload.deviceId, a->identity.deviceId());
        EXPECT_EQ(payload.displayName, "Ana");
        EXPECT_EQ(payload.platform, Platform::macos);
        EXPECT_EQ(payload.capabilities, a->server->advertisedCapabilities());
        // A control hello carries no bulk token, and as the first message of the link it is a
        // reply to nothing.
        EXPECT_FALSE(payload.bulkToken.has_value());
        EXPECT_FALSE(hello.envelope.re.has_value());
        // The silent case sends nothing, so its dial ends through the server's 1 s deadline, well
        // inside the 10 s that end() allows.
        if (c.reply)
            link->sendFrame(FrameType::control, *c.reply);
        EXPECT_EQ(dial.end(), c.expected);
        // The test does not close the link here, so its end shows that the dialling side hung up.
        EXPECT_TRUE(link->waitForEnd());
        EXPECT_TRUE(dial.opened.items().empty());
    }
    EXPECT_TRUE(
        logs.contains("127.0.0.1:" + std::to_string(peer.port) + " não respondeu ao hello em 1 s"));
    EXPECT_TRUE(logs.contains("hello_ack de 127.0.0.1:" + std::to_string(peer.port) +
                              " com deviceId que não confere com o certificado"));

    // A hello from the dialled side is refused; a second hello_ack is ignored.
    Dial dial(*a->server, loopback(peer.port), peer.fingerprint());
    ASSERT_TRUE(peer.links.waitForCount(linkIndex + 1));
    auto link = peer.links.items()[linkIndex];
    // The hello is waited for before answering, so that it is surely frame 0 and the refusal
    // further down can be read as frame 1.
    ASSERT_TRUE(link->frames().waitForCount(1));
    link->sendFrame(FrameType::control,
                    ServerHarness::message(MessageType::helloAck, ackFrom(peer.identity())));
    // The opening has to be seen before the next hello_ack goes out, so that the second one
    // reaches a session that is already open.
    ASSERT_TRUE(dial.opened.waitForCount(1));
    link->sendFrame(FrameType::control,
                    ServerHarness::message(MessageType::helloAck, ackFrom(peer.identity())));
    link->sendFrame(
        FrameType::control,
        ServerHarness::message(MessageType::hello, ServerHarness::hello(peer.fingerprint())));
    // Frame 1 follows directly after A's hello. Had the repeated hello_ack drawn an answer, that
    // answer would be here in place of the refusal.
    const auto refusal = ServerHarness::received(*link, 1);
    ASSERT_EQ(refusal.envelope.type, "session.error");
    EXPECT_EQ(ControlMessage::payload<ErrorPayload>(refusal),
              (ErrorPayload{ErrorCode::unsupportedType, "o hello é de quem disca", false}));
    // If the dial never ends, the fallback supplies a kind other than caiu, so the check fails
    // without reading an empty optional.
    EXPECT_EQ(dial.end().value_or(Fim::naoReconhecido()).caso, Fim::Caso::caiu);
    EXPECT_TRUE(logs.contains("hello_ack repetido de 127.0.0.1:" + std::to_string(peer.port) +
                              " — ignorado"));
    EXPECT_EQ(dial.opened.items().size(), 1u);
}

// The peer never answers, and the server's deadline is the default 10 s, so the cancelling ends
// the dial first. The text is the same as for a token cancelled before the dial began, although
// here a session already existed and must be gone afterwards.
TEST(OutgoingDial, CancellingBeforeTheAnswerEndsAsDiscagemCanceladaWhateverTheLinkSays) {
    auto a = makeServer("Ana");
    HandPeer peer;
    trustComputer(*a, peer.fingerprint(), "Mão");
    Dial dial(*a->server, loopback(peer.port), peer.fingerprint());
    ASSERT_TRUE(peer.links.waitForCount(1));
    auto link = peer.links.items()[0];
    ASSERT_TRUE(link->frames().waitForCount(1));  // the hello: the session is up
    dial.stop.request_stop();
    EXPECT_EQ(dial.end(), Fim::naoConectou("discagem cancelada"));
    EXPECT_TRUE(link->waitForEnd());
    EXPECT_EQ(a->server->sessionCount(), 0u);
}

// Files between two computers when one of them dialled the other: the dialling
// side opens the bulk link too, whichever way the files go.
TEST(OutgoingDial, TransfersOverADialledLinkDialTheirBulkLinkFromTheDiallingSide) {
    testing::ScratchDir scratch;
    namespace fs = std::filesystem;
    fs::create_directories(scratch.path() / "a");
    fs::create_directories(scratch.path() / "b");
    fs::create_directories(scratch.path() / "src");
    auto configFor = [](std::string name) {
        auto config = ServerHarness::defaultConfig();
        config.displayName = std::move(name);
        return config;
    };
    // Each server receives into its own folder and the sources lie in a third, so a file read back
    // from a receiver cannot be the one that was sent.
    ServerHarness a(configFor("Ana"), nullptr, makeTransfers(scratch.path() / "a"));
    ServerHarness b(configFor("Bia"), nullptr, makeTransfers(scratch.path() / "b"));
    // Only B listens. A has no port to be reached at, so the bulk link has to be dialled by A in
    // both rounds.
    b.server->start(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(b.waitForEvents<server_event::Listening>(1));
    trustComputer(a, b.identity.fingerprint(), "Bia");
    trustComputer(b, a.identity.fingerprint(), "Ana");
    Dial dial(*a.server, loopback(*b.server->port()), b.identity.fingerprint());
    ASSERT_TRUE(dial.opened.waitForCount(1));
    // The first round sends from B, so B's own side of the session has to be open too, not just
    // A's.
    ASSERT_TRUE(b.waitForEvents<server_event::SessionOpened>(1));

    auto source = [&](const std::string& name, const std::string& content) {
        const auto path = scratch.path() / "src" / name;
        // The stream is a temporary that is destroyed at the end of this statement, so the content
        // is flushed and the file closed before its path is handed on.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    };
    auto contentOf = [](const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        ServerHarness& sender;
        ServerHarness& receiver;
    };
    const std::vector<Case> cases{
        {"to the dialling side (it downloads)", b, a},
        {"from the dialling side (it uploads)", a, b},
    };
    std::size_t round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++round;
        // Length and letter both change with the round: 300,001 times 'b', then 300,002 times 'c'.
        // A file left from one round cannot pass for the other's.
        const std::string content(300'000 + round, static_cast<char>('a' + round));
        const auto name = "nota-" + std::to_string(round) + ".txt";
        c.sender.server->sendFiles(c.receiver.identity.deviceId(), {source(name, content)});
        ASSERT_TRUE(c.receiver.waitForEvents<server_event::IncomingTransfer>(1));
        const auto offer = c.receiver.eventsOf<server_event::IncomingTransfer>()[0].offer;
        // The receiver has to accept by the id in the offer; the file is waited for only after
        // that.
        c.receiver.server->respondToTransfer(offer.transferId, true);
        ASSERT_TRUE(c.receiver.waitForEvents<server_event::FileReceived>(1));
        const auto received = c.receiver.eventsOf<server_event::FileReceived>()[0];
        EXPECT_EQ(received.transferId, offer.transferId);
        EXPECT_EQ(contentOf(received.url), content);
        c.receiver.events.clear();
    }
    // The control link stayed up through both transfers, and no bulk link
    // counted as an opening.
    EXPECT_EQ(dial.opened.items().size(), 1u);
    // Asks without waiting and leaves the result unread: the dial must still be running. The
    // Dial's destructor then cancels it.
    EXPECT_FALSE(dial.result.wait_for(0s) == std::future_status::ready);
}

// No real dial runs here: a session over an in-process pipe is given a box and destroyed. An
// ending already recorded is passed on as it is; without one, abriu decides between caiu and
// naoConectou, both with "sessão descartada".
TEST(OutgoingDial, ADiscardedSessionEndsItsWaitingDialByTheEndingRule) {
    testing::IoThreads threads;
    struct Case {
        const char* name;
        bool abriu;
        std::optional<Fim> recorded;
        Fim expected;
    };
    const std::vector<Case> cases{
        {"never opened", false, std::nullopt, Fim::naoConectou("sessão descartada")},
        {"opened", true, std::nullopt, Fim::caiu("sessão descartada")},
        {"ending recorded", false, Fim::naoReconhecido(), Fim::naoReconhecido()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto [local, remote] = testing::PipeConnection::makePair(threads.io(), {}, {});
        // Shared with the session, so the ending can still be read after the session is gone.
        auto box = std::make_shared<CaixaDaDiscagem>();
        {
            // The inner block is the point of the test: the session is destroyed at its closing
            // brace, and that must put the ending in the box.
            ControlServerSession session(ControlChannel::create(local));
            session.saida = loopback(1);
            session.abriu = c.abriu;
            session.fimDaLigacao = c.recorded;
            session.fimDaDiscagem = box;
        }
        EXPECT_EQ(box->fim(), c.expected);
    }
}

TEST(CaixaDaDiscagem, TheFirstEndingWinsAndNothingRunsTwice) {
    CaixaDaDiscagem box;
    std::vector<Fim> seen;
    // Nothing has ended yet, so the callback is kept. The first retomar below runs it with
    // "primeiro"; the second leaves both the callback and the stored ending alone.
    box.guardar([&](const Fim& fim) { seen.push_back(fim); });
    int cancelled = 0;
    box.instalarAoCancelar([&] { ++cancelled; });
    box.retomar(Fim::naoConectou("primeiro"));
    box.retomar(Fim::caiu("segundo"));
    box.cancelar();  // the action went with the ending
    EXPECT_EQ(seen, std::vector<Fim>{Fim::naoConectou("primeiro")});
    EXPECT_EQ(cancelled, 0);

    // A caller that comes after the ending is resumed at once.
    std::optional<Fim> late;
    box.guardar([&](const Fim& fim) { late = fim; });
    EXPECT_EQ(late, Fim::naoConectou("primeiro"));

    // Cancelled before the action exists: the action runs when installed.
    CaixaDaDiscagem early;
    early.cancelar();
    early.instalarAoCancelar([&] { ++cancelled; });
    EXPECT_TRUE(early.cancelada());
    // The counter is shared with the first box, whose action never ran, so exactly 1 means this
    // action ran once.
    EXPECT_EQ(cancelled, 1);
}

}  // namespace
}  // namespace quorveline
