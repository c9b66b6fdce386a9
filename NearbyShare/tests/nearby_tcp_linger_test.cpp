#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "NearbyShare/engine/tcp_transport.h"

namespace quorveline::nearby {
namespace {

using namespace std::chrono_literals;

// A loopback listener whose accepted sockets become transports on one io thread.
class LingerFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        acceptor_.open(asio::ip::tcp::v4());
        acceptor_.bind({asio::ip::address_v4::loopback(), 0});
        acceptor_.listen(256);
        work_.emplace(io_.get_executor());
        thread_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        std::promise<void> closed;
        asio::post(io_, [this, &closed] {
            for (auto& transport : transports_)
                transport->close();
            transports_.clear();
            closed.set_value();
        });
        EXPECT_EQ(closed.get_future().wait_for(30s), std::future_status::ready);
        work_.reset();
        io_.stop();
        thread_.join();
    }

    // A blocking client socket, and the transport of its server side, begun
    // by `begin` (started, unless a test says otherwise).
    int connectOne(std::function<void(TcpTransport&)> begin = [](TcpTransport& transport) {
        transport.start({});
    }) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(acceptor_.local_endpoint().port());
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        timeval bound{30, 0};  // every read of the test fails instead of hanging
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        auto accepted = std::make_shared<std::promise<void>>();
        auto done = accepted->get_future();
        asio::post(io_, [this, accepted, begin = std::move(begin)] {
            asio::ip::tcp::socket socket(io_);
            acceptor_.accept(socket);
            auto transport = TcpTransport::create(std::move(socket));
            begin(*transport);
            transports_.push_back(transport);
            accepted->set_value();
        });
        EXPECT_EQ(done.wait_for(30s), std::future_status::ready) << "the server never accepted";
        clients_.push_back(fd);
        return fd;
    }

    ~LingerFixture() override {
        for (const int fd : clients_)
            ::close(fd);
    }

    asio::io_context io_;
    asio::ip::tcp::acceptor acceptor_{io_};
    std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work_;
    std::thread thread_;
    std::vector<std::shared_ptr<TcpTransport>> transports_;  // io thread only
    std::vector<int> clients_;
};

// Everything the client reads until the end of the stream; the error, if the
// stream ended any other way.
struct ReadToEnd {
    std::size_t bytes = 0;
    int error = 0;
};

ReadToEnd readToEnd(int fd) {
    ReadToEnd result;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n > 0) {
            result.bytes += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0)
            result.error = errno;
        return result;
    }
}

TEST_F(LingerFixture, APeerStillSendingReadsTheLastFramesAndThenTheEnd) {
    const int fd = connectOne();
    std::atomic<bool> stop = false;
    std::thread sender([fd, &stop] {
        const std::vector<char> chunk(16 * 1024, 'x');
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (!stop && std::chrono::steady_clock::now() < until &&
               ::send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
        }
    });
    constexpr std::size_t answerBytes = 50'000;
    asio::post(io_, [this] {
        transports_.back()->send(Bytes(answerBytes, 7), nullptr);
        transports_.back()->finishSending(nullptr);
    });
    const ReadToEnd read = readToEnd(fd);
    stop = true;
    sender.join();
    EXPECT_EQ(read.bytes, answerBytes);
    EXPECT_EQ(read.error, 0) << "the stream ended with errno " << read.error << ", not its end";
}

TEST_F(LingerFixture, OnlyABoundedNumberLingerAndQuietPeersAreLetGo) {
    constexpr int links = TcpTransport::maxLingering + 6;
    for (int i = 0; i < links; ++i)
        connectOne();
    // Every end is sent in one turn of the io thread, so no linger can end
    // before the count is read.
    auto counted = std::make_shared<std::promise<int>>();
    auto count = counted->get_future();
    asio::post(io_, [this, counted] {
        for (auto& transport : transports_)
            transport->finishSending(nullptr);
        counted->set_value(TcpTransport::lingeringNow());
    });
    ASSERT_EQ(count.wait_for(30s), std::future_status::ready);
    EXPECT_EQ(count.get(), TcpTransport::maxLingering);
    // Peers that send nothing more and never close are let go once quiet.
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (TcpTransport::lingeringNow() > 0 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
    EXPECT_EQ(TcpTransport::lingeringNow(), 0) << "quiet peers still held after a minute";
    for (const int fd : clients_)
        EXPECT_EQ(readToEnd(fd).error, 0);
}

// A connection whose place went to another before its start had its turn is
// closed first and started after: what its handlers keep (the connection
// itself, as a rule) must not stay with the transport for good.
TEST_F(LingerFixture, ATransportClosedBeforeItStartsKeepsNothingOfItsHandlers) {
    std::weak_ptr<int> kept;
    connectOne([&kept](TcpTransport& transport) {
        transport.close();
        auto owner = std::make_shared<int>(0);
        kept = owner;
        NearbyTransport::Handlers handlers;
        handlers.received = [owner](std::span<std::uint8_t>) {};
        handlers.ended = [owner] {};
        handlers.failed = [owner](const std::string&) {};
        transport.start(std::move(handlers));
    });
    std::promise<bool> expired;
    asio::post(io_, [&] { asio::post(io_, [&] { expired.set_value(kept.expired()); }); });
    auto answer = expired.get_future();
    ASSERT_EQ(answer.wait_for(30s), std::future_status::ready) << "the io thread never answered";
    EXPECT_TRUE(answer.get()) << "the closed transport kept its handlers";
}

// An untrusted peer's bytes go into rooms of a few KiB. Those already waiting
// are read one room after another in the same turn, up to a sender's window's
// worth, rather than a room a turn: on a strand busy with a crowd, each turn
// comes after every other connection's.
TEST_F(LingerFixture, BytesWaitingAreReadOnInOneTurnUpToASendersWindow) {
    constexpr std::size_t roomBytes = 4 * 1024;
    for (const std::size_t sent :
         {std::size_t{40 * 1024}, 3 * TcpTransport::maxBytesReadAtOnce / 2}) {
        SCOPED_TRACE(sent);
        const int fd = connectOne([](TcpTransport&) {});
        const std::vector<char> bytes(sent, 'x');
        ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(sent));
        // All of them wait in the system before the transport starts.
        auto transport = std::make_shared<std::shared_ptr<TcpTransport>>();
        const auto until = std::chrono::steady_clock::now() + 30s;
        std::size_t waiting = 0;
        while (waiting < sent && std::chrono::steady_clock::now() < until) {
            std::promise<std::size_t> asked;
            asio::post(io_, [&] {
                *transport = transports_.back();
                asked.set_value((*transport)->bytesWaiting());
            });
            waiting = asked.get_future().get();
        }
        ASSERT_EQ(waiting, sent);
        std::vector<std::uint8_t> room(roomBytes);
        std::size_t received = 0;
        bool marked = false;
        std::promise<std::size_t> inFirstTurn;
        asio::post(io_, [&] {
            NearbyTransport::Handlers handlers;
            handlers.readInto = [&] { return std::span<std::uint8_t>(room); };
            handlers.received = [&](std::span<std::uint8_t> read) {
                received += read.size();
                // Runs once this turn is over.
                if (!std::exchange(marked, true))
                    asio::post(io_, [&] { inFirstTurn.set_value(received); });
            };
            (*transport)->keepGrownReadBuffer(false);
            (*transport)->start(std::move(handlers));
        });
        auto first = inFirstTurn.get_future();
        ASSERT_EQ(first.wait_for(30s), std::future_status::ready);
        EXPECT_EQ(first.get(), std::min(sent, TcpTransport::maxBytesReadAtOnce));
        std::promise<void> stopped;
        asio::post(io_, [&] {
            (*transport)->close();
            stopped.set_value();
        });
        stopped.get_future().wait();
    }
}

// A peer whose bytes we stopped reading is seen to wait on us once the system
// offers it no more room, however few of its bytes wait, and a watch for
// more than the system would take hears of it once, going on after it; one
// that sent a burst and stopped, room still left, is not.
TEST_F(LingerFixture, APeerWeStoppedReadingIsSeenToWaitOnUs) {
    // A receive buffer far smaller than the watch asks for, that the system
    // may not grow: the peer is stopped with fewer bytes here than asked.
    constexpr int receiveBufferBytes = 16 * 1024;
    constexpr std::size_t watchedBytes = 256 * 1024;
    acceptor_.set_option(asio::socket_base::receive_buffer_size(receiveBufferBytes));
    struct Case {
        const char* what;
        std::size_t sent;
        bool waitsOnUs;
    };
    const Case cases[] = {
        {"a burst that stopped with room left", 2 * 1024, false},
        {"more than the system takes", 1024 * 1024, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Watched again each time it wakes, as a connection goes on watching.
        auto woken = std::make_shared<std::atomic<int>>(0);
        auto watch = std::make_shared<std::function<void(TcpTransport&)>>();
        *watch = [woken, weak = std::weak_ptr(watch)](TcpTransport& transport) {
            transport.whenBytesWait(watchedBytes, [woken, weak, &transport] {
                ++*woken;
                if (auto again = weak.lock())
                    (*again)(transport);
            });
        };
        const int fd = connectOne([watch](TcpTransport& transport) {
            transport.pauseReading();
            (*watch)(transport);
        });
        const auto ask = [&] {
            std::promise<std::pair<std::size_t, bool>> asked;
            asio::post(io_, [&] {
                asked.set_value(
                    {transports_.back()->bytesWaiting(), transports_.back()->peerWaitsOnUs()});
            });
            return asked.get_future().get();
        };
        // Sent without blocking, until all went or the system takes no more.
        const std::vector<char> bytes(c.sent, 'x');
        std::size_t sent = 0;
        const auto until = std::chrono::steady_clock::now() + 30s;
        while (sent < c.sent && std::chrono::steady_clock::now() < until) {
            const ssize_t n =
                ::send(fd, bytes.data() + sent, c.sent - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0)
                sent += static_cast<std::size_t>(n);
            else if (ask().second)
                break;
            else
                std::this_thread::sleep_for(10ms);
        }
        // Until what was sent is here, or the peer waits on us.
        std::pair<std::size_t, bool> seen = ask();
        while (seen.first < c.sent && !seen.second && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
            seen = ask();
        }
        EXPECT_EQ(seen.second, c.waitsOnUs) << seen.first << " bytes wait";
        EXPECT_LT(seen.first, watchedBytes);
        if (c.waitsOnUs) {
            while (*woken == 0 && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(10ms);
            // Nothing more arrives: the watch going on is not woken again.
            std::this_thread::sleep_for(100ms);
            ask();
            EXPECT_EQ(*woken, 1) << "the watch heard it never, or over and over";
        } else {
            EXPECT_EQ(seen.first, c.sent);
            EXPECT_EQ(*woken, 0);
        }
    }
}

}  // namespace
}  // namespace quorveline::nearby
