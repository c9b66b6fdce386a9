// The TLS connection on loopback against a plain asio TLS stream: what it
// reads and writes once it talks to the socket itself, how it reports the end
// of the stream, and what a new owner of the stream finds after a hand-over.
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <poll.h>

#include <array>
#include <atomic>

#include <asio/post.hpp>
#include <asio/read.hpp>
#include <asio/ssl.hpp>
#include <asio/write.hpp>
#include <future>
#include <thread>

#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/session/tls_connection.h"
#include "fakes/test_io.h"

namespace quorveline {
namespace {

using asio::ip::tcp;
using PeerStream = asio::ssl::stream<tcp::socket>;

TlsCredential newCredential() {
    return SecIdentityFactory::makeIdentity(
               CertificateIdentity::generate("Quorveline", SystemClock().now()))
        .identity;
}

// Bytes that differ from one position to the next, so a lost or repeated
// record shows.
Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>((i * 131 + seed) ^ (i >> 9));
    return bytes;
}

struct ReadResult {
    std::error_code error;
    Bytes bytes;
};

// Our connection as the server, accepted from a plain asio stream the test
// drives with blocking calls from its own thread.
struct TlsConnectionTest : ::testing::Test {
    void SetUp() override { open(); }
    void TearDown() override { close(); }

    void open() {
        tcp::acceptor acceptor(threads.io());
        server.openAcceptor(acceptor, 0);
        const auto port = acceptor.local_endpoint().port();
        tcp::socket accepted(strand);
        peer = std::make_unique<PeerStream>(peerIo, client.context());
        peer->next_layer().connect({asio::ip::make_address("127.0.0.1"), port});
        acceptor.accept(accepted);
        server.configureSocket(accepted);
        connection = TlsConnection::create(strand, std::move(accepted), server.sharedContext(),
                                           TlsConnection::Role::server);
        // The peer's handshake flights are told as they arrive (its
        // ClientHello, then its certificate and Finished).
        auto heard = std::make_shared<std::atomic<std::size_t>>(0);
        connection->whenHandshakeBytes([heard](std::size_t bytes) { *heard += bytes; });
        std::promise<std::error_code> ready;
        connection->start([&ready](std::error_code error) { ready.set_value(error); });
        peer->handshake(asio::ssl::stream_base::client);
        ASSERT_FALSE(ready.get_future().get());
        EXPECT_GT(heard->load(), 300u) << "the peer's handshake bytes were not told";
    }
    void close() {
        if (connection)
            connection->cancel();
        connection.reset();
    }

    // One read of at most `size` bytes.
    ReadResult read(std::size_t size) {
        auto buffer = std::make_shared<Bytes>(size);
        std::promise<ReadResult> done;
        connection->readSome(*buffer, [&done, buffer](std::error_code error, std::size_t count) {
            done.set_value({error, Bytes(buffer->begin(),
                                         buffer->begin() + static_cast<std::ptrdiff_t>(count))});
        });
        return done.get_future().get();
    }
    Bytes readExactly(std::size_t size) {
        Bytes got;
        while (got.size() < size) {
            const auto next = read(size - got.size());
            EXPECT_FALSE(next.error) << next.error.message();
            if (next.error)
                break;
            got.insert(got.end(), next.bytes.begin(), next.bytes.end());
        }
        return got;
    }
    // A short message, read whole.
    void firstRead() {
        const Bytes hello{'h', 'i'};
        asio::write(*peer, asio::buffer(hello));
        const auto got = read(64);
        ASSERT_FALSE(got.error);
        EXPECT_EQ(got.bytes, hello);
    }
    std::shared_ptr<TlsConnection::Stream> handOver() {
        auto stream = connection->handOverStream();
        std::promise<void> applied;
        asio::post(strand, [&applied] { applied.set_value(); });
        applied.get_future().get();
        return stream;
    }

    testing::IoThreads threads;
    TlsConnection::Strand strand{
        asio::make_strand(asio::any_io_executor(threads.io().get_executor()))};
    const TlsParameters server =
        TLSConfiguration::serverParameters(newCredential(), TLSConfiguration::acceptingAny());
    const TlsParameters client =
        TLSConfiguration::clientParameters(newCredential(), TLSConfiguration::acceptingAny());
    asio::io_context peerIo;
    std::unique_ptr<PeerStream> peer;
    std::shared_ptr<TlsConnection> connection;
};

TEST_F(TlsConnectionTest, LargeReadsArriveWholeAndAHandOverKeepsWhatWasReadAhead) {
    firstRead();

    // Many records at once, read in pieces smaller than a record.
    const Bytes sent = pattern(600 * 1024, 7);
    std::thread writer([&] { asio::write(*peer, asio::buffer(sent)); });
    Bytes got = readExactly(1000);
    const auto more = read(5000);
    ASSERT_FALSE(more.error);
    got.insert(got.end(), more.bytes.begin(), more.bytes.end());

    // What was already taken from the socket comes first to the new owner.
    auto stream = handOver();
    Bytes rest(sent.size() - got.size());
    std::promise<std::error_code> readRest;
    asio::post(strand, [&] {
        asio::async_read(*stream, asio::buffer(rest),
                         [&](std::error_code error, std::size_t) { readRest.set_value(error); });
    });
    ASSERT_FALSE(readRest.get_future().get());
    writer.join();
    got.insert(got.end(), rest.begin(), rest.end());
    EXPECT_TRUE(got == sent);
}

TEST_F(TlsConnectionTest, WritesGoOutInOrderAcrossAHandOver) {
    firstRead();
    const Bytes large = pattern(1024 * 1024 + 17, 3);
    const Bytes small{'o', 'k'};
    std::promise<std::error_code> written;
    connection->write(std::make_shared<const Bytes>(large), nullptr);
    connection->write(std::make_shared<const Bytes>(small),
                      [&written](std::error_code error) { written.set_value(error); });
    Bytes got(large.size() + small.size());
    asio::read(*peer, asio::buffer(got));
    ASSERT_FALSE(written.get_future().get());
    EXPECT_TRUE(Bytes(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(large.size())) ==
                large);
    EXPECT_EQ(Bytes(got.end() - 2, got.end()), small);

    // The new owner writes through the stream itself.
    auto stream = handOver();
    const Bytes after = pattern(40 * 1024, 9);
    asio::post(strand, [&] {
        asio::async_write(*stream, asio::buffer(after), [](std::error_code, std::size_t) {});
    });
    Bytes tail(after.size());
    asio::read(*peer, asio::buffer(tail));
    EXPECT_TRUE(tail == after);
}

TEST_F(TlsConnectionTest, TheEndOfTheStreamIsReportedAsTheStreamReportsIt) {
    firstRead();
    enum class End { closeNotify, closeWithout, garbage };
    static const char* names[] = {"close_notify", "plain close", "bytes that are no record"};
    for (const End end : {End::closeNotify, End::closeWithout, End::garbage}) {
        SCOPED_TRACE(names[static_cast<int>(end)]);
        if (end != End::closeNotify) {
            close();
            open();
            firstRead();
        }
        std::thread closer;
        switch (end) {
            case End::closeNotify:
                // Waits for our close_notify, which never comes; the cancel
                // below ends the wait.
                closer = std::thread([this] {
                    std::error_code ignored;
                    peer->shutdown(ignored);
                });
                break;
            case End::closeWithout:
                peer->next_layer().shutdown(tcp::socket::shutdown_send);
                break;
            case End::garbage: {
                const Bytes noise(64, 0x41);
                asio::write(peer->next_layer(), asio::buffer(noise));
                break;
            }
        }
        const auto result = read(1024);
        EXPECT_TRUE(result.bytes.empty());
        switch (end) {
            case End::closeNotify:
                EXPECT_EQ(result.error, asio::error::eof) << result.error.message();
                break;
            case End::closeWithout:
                EXPECT_EQ(result.error, asio::ssl::error::stream_truncated)
                    << result.error.message();
                break;
            case End::garbage:
                EXPECT_EQ(result.error.category(), asio::error::get_ssl_category())
                    << result.error.message();
                break;
        }
        // Asked again, the same answer.
        EXPECT_EQ(read(1024).error, result.error);
        connection->cancel();
        if (closer.joinable())
            closer.join();
    }
}

// Counts the TLS states of one context made and let go: each is marked as
// its handshake starts, and TLS runs the mark's free callback as it frees
// the state.
class TlsStateWatch {
  public:
    explicit TlsStateWatch(asio::ssl::context& context)
        : context_(context.native_handle()), counts_(std::make_shared<Counts>()) {
        ::SSL_CTX_set_ex_data(context_, watchIndex(), &counts_);
        ::SSL_CTX_set_info_callback(context_, &TlsStateWatch::step);
    }
    ~TlsStateWatch() {
        ::SSL_CTX_set_info_callback(context_, nullptr);
        ::SSL_CTX_set_ex_data(context_, watchIndex(), nullptr);
    }
    TlsStateWatch(const TlsStateWatch&) = delete;
    TlsStateWatch& operator=(const TlsStateWatch&) = delete;

    int made() const { return counts_->made.load(); }
    int freed() const { return counts_->freed.load(); }

  private:
    struct Counts {
        std::atomic<int> made{0};
        std::atomic<int> freed{0};
    };
    // Shares the counts, so that a state freed after the watch went still
    // counts somewhere valid.
    using Mark = std::shared_ptr<Counts>;

    static int watchIndex() {
        static const int index = ::SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
        return index;
    }
    static int markIndex() {
        static const int index = ::SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, &unmark);
        return index;
    }
    static void step(const SSL* ssl, int where, int) {
        if (!(where & SSL_CB_HANDSHAKE_START) || ::SSL_get_ex_data(ssl, markIndex()) != nullptr)
            return;
        const auto* counts =
            static_cast<const Mark*>(::SSL_CTX_get_ex_data(::SSL_get_SSL_CTX(ssl), watchIndex()));
        if (counts == nullptr)
            return;
        auto* mark = new Mark(*counts);
        ::SSL_set_ex_data(const_cast<SSL*>(ssl), markIndex(), mark);
        ++(*mark)->made;
    }
    static void unmark(void*, void* data, CRYPTO_EX_DATA*, int, long, void*) {
        auto* mark = static_cast<Mark*>(data);
        if (mark == nullptr)
            return;
        ++(*mark)->freed;
        delete mark;
    }

    SSL_CTX* context_;
    Mark counts_;
};

// The first flight of a TLS client: its ClientHello.
Bytes clientHelloOf(asio::ssl::context& context) {
    SSL* ssl = ::SSL_new(context.native_handle());
    ::SSL_set_bio(ssl, ::BIO_new(BIO_s_mem()), ::BIO_new(BIO_s_mem()));
    ::SSL_set_connect_state(ssl);
    ::SSL_do_handshake(ssl);  // wants the server's answer
    char* data = nullptr;
    const long size = BIO_get_mem_data(::SSL_get_wbio(ssl), &data);
    Bytes hello(data, data + size);
    ::SSL_free(ssl);
    return hello;
}

// Our connection as the server, facing a peer that is only a TCP socket.
struct UnfinishedHandshakeTest : TlsConnectionTest {
    void SetUp() override {}
};

// A handshake cut short is let go with the cancel, while the connection
// itself lives on (its owner still holds it, and it may linger): a peer
// that stops halfway leaves no TLS state behind it for that time.
TEST_F(UnfinishedHandshakeTest, ACancelLetsTheHandshakesStateGo) {
    using namespace std::chrono_literals;
    const Bytes hello = clientHelloOf(client.context());
    struct Case {
        const char* name;
        std::size_t sent;  // of the ClientHello
        bool answered;     // by our server's first flight
    };
    const Case cases[] = {
        {"the ClientHello's first bytes", 64, false},
        {"a whole ClientHello, answered", hello.size(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TlsStateWatch watch(server.context());
        tcp::acceptor acceptor(threads.io());
        server.openAcceptor(acceptor, 0);
        tcp::socket raw(peerIo);
        raw.connect({asio::ip::make_address("127.0.0.1"), acceptor.local_endpoint().port()});
        tcp::socket accepted(strand);
        acceptor.accept(accepted);
        server.configureSocket(accepted);
        connection = TlsConnection::create(strand, std::move(accepted), server.sharedContext(),
                                           TlsConnection::Role::server);
        connection->start([](std::error_code) {});
        asio::write(raw, asio::buffer(hello.data(), c.sent));
        if (c.answered) {
            pollfd readable{raw.native_handle(), POLLIN, 0};
            ASSERT_EQ(::poll(&readable, 1, 10'000), 1)
                << "the server never answered the ClientHello";
            std::array<std::uint8_t, 256> answer{};
            std::error_code error;
            EXPECT_GT(raw.read_some(asio::buffer(answer), error), 0u) << error.message();
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (watch.made() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(watch.made(), 1) << "the handshake never started";
        EXPECT_EQ(watch.freed(), 0);

        connection->cancel();
        auto cancelled = std::make_shared<std::promise<void>>();
        asio::post(strand, [cancelled] { cancelled->set_value(); });
        ASSERT_EQ(cancelled->get_future().wait_for(10s), std::future_status::ready);
        EXPECT_EQ(watch.freed(), 1) << "the handshake's state outlived the cancel";
        connection.reset();
    }
}

}  // namespace
}  // namespace quorveline
