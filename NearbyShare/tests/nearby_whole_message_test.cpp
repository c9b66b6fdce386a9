// A message its peer owes that is wholly here, in our buffers and the
// system's, is read at once, whatever strangers hold or wait with in the
// holding budget, and one still on its way has the system's room to come.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>

#include "NearbyShare/engine/holding_budget.h"
#include "NearbyShare/engine/nearby_connection.h"
#include "NearbyShare/engine/tcp_transport.h"

namespace quorveline::nearby {
namespace {

using namespace std::chrono_literals;
using Fit = HoldingBudget::Fit;

// A connection over loopback: the peer's plain descriptor (-1 when it could
// not connect) and our end, accepted.
std::pair<int, asio::ip::tcp::socket> connectOverLoopback(asio::io_context& io) {
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
    asio::ip::tcp::socket ours(io);
    int peer = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(acceptor.local_endpoint().port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (peer >= 0 && ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(peer);
        peer = -1;
    }
    if (peer >= 0)
        acceptor.accept(ours);
    return {peer, std::move(ours)};
}

// `bytes` of a frame that announces `frameBytes`: its length, then filler.
std::vector<std::uint8_t> framePart(std::size_t bytes, std::size_t frameBytes) {
    std::vector<std::uint8_t> part(bytes, 0x42);
    for (int i = 0; i < 4; ++i)
        part[i] = static_cast<std::uint8_t>(frameBytes >> (24 - 8 * i));
    return part;
}

// A stranger past the key agreement whose frames, up to `owed` bytes, may be
// the message it owes.
class OwingConnection final : public NearbyConnection {
  public:
    static std::shared_ptr<OwingConnection> create(std::shared_ptr<NearbyTransport> transport,
                                                   asio::any_io_executor strand, std::size_t owed) {
        return std::shared_ptr<OwingConnection>(
            new OwingConnection(std::move(transport), std::move(strand), owed));
    }
    void holdAsStranger(std::shared_ptr<HoldingBudget> budget) {
        encryptionDone_ = true;
        holdWithin(std::move(budget), "192.0.2.9");
    }
    void processReceivedFrame(std::span<std::uint8_t> frame) override {
        frames.push_back(frame.size());
    }
    // What the budget's hook does once the strand gets to it.
    void askedToMakeWayAt(Time asked) { askedToMakeWay(asked); }
    void trust() { releaseHoldings(); }
    bool holdsPart() const { return holdsUnfinished(); }
    std::vector<std::size_t> frames;

  protected:
    bool isServer() const override { return true; }
    void processTransferSetupFrame(const sharing::nearby::Frame&) override {}
    std::size_t owedAtMost() const override { return owed_; }

  private:
    OwingConnection(std::shared_ptr<NearbyTransport> transport, asio::any_io_executor strand,
                    std::size_t owed)
        : NearbyConnection(std::move(transport), "owing", std::move(strand)), owed_(owed) {}
    std::size_t owed_;
};

// Strangers that filled the total and took turns past it until they keep a
// share of what they took, every one of them stalled: no turn is left for
// anyone, and only a message that is here may still be read.
void fillWithStalledStrangers(HoldingBudget& budget, std::size_t share, std::size_t total) {
    auto at = std::chrono::steady_clock::now() - 60s;
    const auto filler = budget.join([] {});
    ASSERT_EQ(budget.hold(filler, total, at), Fit::fits);
    for (int i = 0; i < 2; ++i) {
        const auto stranger = budget.join([] {});
        budget.toCome(stranger, HoldingBudget::never, at);
        if (budget.hold(stranger, 1, at) == Fit::pastTotal) {
            at += 5s;
            budget.tick(at);  // nobody makes progress: it is let go
        }
        ASSERT_EQ(budget.hold(stranger, share * 3 / 4, at), Fit::fits);
        at += 5s;
        budget.tick(at);  // and stalls, keeping what it took
    }
}

// A budget of that share and total, which such strangers filled.
std::shared_ptr<HoldingBudget> budgetFullOfStalledStrangers(std::size_t share, std::size_t total) {
    auto budget = std::make_shared<HoldingBudget>(
        share, total, std::numeric_limits<std::size_t>::max(), HoldingBudget::Pace{}, 0);
    fillWithStalledStrangers(*budget, share, total);
    return budget;
}

TEST(NearbyWholeMessage, AMessageWhollyHereIsReadAtOnceBehindHeldStrangers) {
    constexpr std::size_t share = 2 << 20;
    constexpr std::size_t total = 1 << 20;
    // Past a sender's window, and within what the system holds unread.
    constexpr std::size_t frameBytes = 100'000;
    constexpr std::size_t firstPart = 4 + 72'000;
    struct Case {
        const char* what;
        std::size_t owed;
        bool read;
    };
    const Case cases[] = {
        {"a frame of the message owed", 1 << 20, true},
        {"a frame larger than any message owed waits", 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        auto budget = budgetFullOfStalledStrangers(share, total);
        {
            auto probe = budget->join([] {});
            const auto n = std::chrono::steady_clock::now();
            ASSERT_EQ(budget->hold(probe, 10, n), Fit::pastTotal);
            budget->toCome(probe, 5, n);
            ASSERT_EQ(budget->hold(probe, 20, n), Fit::pastTotal);
            budget->leave(probe, n);
        }

        auto [peer, socket] = connectOverLoopback(io);
        ASSERT_GE(peer, 0) << "no loopback connection";
        timeval bound{10, 0};  // a send that cannot go fails instead of hanging
        ::setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        auto connection = OwingConnection::create(TcpTransport::create(std::move(socket)),
                                                  io.get_executor(), c.owed);
        connection->holdAsStranger(budget);
        connection->start();

        const std::vector<std::uint8_t> frame = framePart(4 + frameBytes, frameBytes);
        const auto sendPart = [&](std::size_t from, std::size_t to) {
            ASSERT_EQ(::send(peer, frame.data() + from, to - from, MSG_NOSIGNAL),
                      static_cast<ssize_t>(to - from));
        };
        const auto runUntil = [&](const std::function<bool()>& done) {
            const auto giveUp = std::chrono::steady_clock::now() + 3s;
            while (!done() && std::chrono::steady_clock::now() < giveUp)
                io.run_for(10ms);
            return done();
        };
        // Its first read finds the total full and pauses, a sender's window
        // of the frame waiting for it; the rest comes after.
        sendPart(0, firstPart);
        ASSERT_TRUE(runUntil([&] { return connection->unreadBytes() + 4096 >= firstPart; }))
            << "the first part never waited whole: " << connection->unreadBytes();
        io.run_for(100ms);  // what it is told of them, it hears before the rest comes
        ASSERT_TRUE(connection->frames.empty()) << "read while the total was full";
        sendPart(firstPart, frame.size());
        if (c.read) {
            EXPECT_TRUE(runUntil([&] { return !connection->frames.empty(); }))
                << "the whole frame waited unread behind held strangers";
            EXPECT_EQ(connection->frames, std::vector<std::size_t>{frameBytes});
        } else {
            runUntil([&] { return connection->unreadBytes() + 4096 >= frame.size(); });
            io.run_for(50ms);
            EXPECT_TRUE(connection->frames.empty());
        }
        EXPECT_FALSE(connection->lastError());
        ::close(peer);
        io.run_for(50ms);
    }
}

// A phone far away sends its introduction a window at a time, and the window
// it is offered widens only as far as the socket's receive buffer has room,
// which the system sizes by what was read each round trip. Paused behind held
// strangers, the head of a frame that may be the message owed has room kept
// for the rest of it, so it comes at the link's pace and not at our reads';
// a frame no message owed may be, or one past what is watched whole, gets
// none beyond the system's own.
TEST(NearbyWholeMessage, AFrameOwedHasRoomForItsRestWhilePaused) {
    constexpr std::size_t share = 8 << 20;
    constexpr std::size_t total = 1 << 20;
    constexpr std::size_t firstPart = 4 + 8 * 1024;
    struct Case {
        const char* what;
        std::size_t frameBytes;
        std::size_t owed;
        bool room;
    };
    const Case cases[] = {
        {"an introduction of 1,600 files", 466'000, 1 << 20, true},
        {"a frame larger than any message owed", 466'000, 4096, false},
        {"a frame past what is watched whole", 3 << 20, 5 << 20, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        auto budget = budgetFullOfStalledStrangers(share, total);

        auto [peer, socket] = connectOverLoopback(io);
        ASSERT_GE(peer, 0) << "no loopback connection";
        const int ours = socket.native_handle();
        const auto receiveBuffer = [&] {
            int bytes = 0;
            socklen_t length = sizeof bytes;
            ::getsockopt(ours, SOL_SOCKET, SO_RCVBUF, &bytes, &length);
            return static_cast<std::size_t>(bytes);
        };
        const std::size_t bufferBefore = receiveBuffer();
        auto connection = OwingConnection::create(TcpTransport::create(std::move(socket)),
                                                  io.get_executor(), c.owed);
        connection->holdAsStranger(budget);
        connection->start();

        const std::vector<std::uint8_t> head = framePart(firstPart, c.frameBytes);
        ASSERT_EQ(::send(peer, head.data(), head.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(head.size()));
        // Its first read takes the head and finds the total full.
        const auto giveUp = std::chrono::steady_clock::now() + 3s;
        while (connection->unreadBytes() + 4096 < firstPart &&
               std::chrono::steady_clock::now() < giveUp)
            io.run_for(10ms);
        ASSERT_GE(connection->unreadBytes() + 4096, firstPart)
            << "the head was never read: " << connection->unreadBytes() << " bytes unread";
        io.run_for(50ms);
        ASSERT_GT(connection->unreadBytes(), 0u) << "read on while the total was full";
        const std::size_t rest = 4 + c.frameBytes - (firstPart - connection->unreadBytes());
        if (c.room)
            EXPECT_GE(receiveBuffer(), rest) << "the system's buffer was " << bufferBefore;
        else
            EXPECT_LE(receiveBuffer(), bufferBefore);
        EXPECT_FALSE(connection->lastError());
        ::close(peer);
        io.run_for(50ms);
    }
}

// The budget asks a stalled holder to make way on what it had heard; the
// strand gets to that later, behind reads it had to do first. A holder whose
// peer's bytes came meanwhile was held up on this side, and one that holds
// nothing has nothing to give back: either stays. Only one whose peer sent
// nothing since makes way.
TEST(NearbyWholeMessage, AHolderAskedToMakeWayStaysWhenTheWaitWasOurs) {
    constexpr std::size_t frameBytes = 2000;
    constexpr std::size_t firstPart = 4 + 500;
    struct Case {
        const char* what;
        std::size_t sentAfterAsked;  // of the frame's rest
        bool trusted;
        bool makesWay;
    };
    const Case cases[] = {
        {"its frame whole since it was asked", 4 + frameBytes - firstPart, false, false},
        {"more of its frame read since it was asked", 700, false, false},
        {"trusted since it was asked", 0, true, false},
        {"nothing from its peer since it was asked", 0, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        asio::io_context io;
        auto budget = std::make_shared<HoldingBudget>(1 << 20, 1 << 20);
        auto [peer, socket] = connectOverLoopback(io);
        ASSERT_GE(peer, 0) << "no loopback connection";
        auto connection = OwingConnection::create(TcpTransport::create(std::move(socket)),
                                                  io.get_executor(), 1 << 20);
        connection->holdAsStranger(budget);
        connection->start();

        const std::vector<std::uint8_t> frame = framePart(4 + frameBytes, frameBytes);
        std::size_t sent = 0;
        const auto sendUpTo = [&](std::size_t to) {
            ASSERT_EQ(::send(peer, frame.data() + sent, to - sent, MSG_NOSIGNAL),
                      static_cast<ssize_t>(to - sent));
            sent = to;
            // Read before it goes on: nothing of it waits unread.
            const auto giveUp = std::chrono::steady_clock::now() + 3s;
            while (connection->unreadBytes() > 0 && std::chrono::steady_clock::now() < giveUp)
                io.run_for(10ms);
            ASSERT_EQ(connection->unreadBytes(), 0u) << "its bytes were never read";
        };
        sendUpTo(firstPart);
        ASSERT_TRUE(connection->holdsPart());
        const auto asked = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(2ms);
        if (c.sentAfterAsked > 0)
            sendUpTo(firstPart + c.sentAfterAsked);
        if (c.trusted)
            connection->trust();
        connection->askedToMakeWayAt(asked);
        EXPECT_EQ(connection->lastError().has_value(), c.makesWay)
            << (connection->lastError() ? connection->lastError()->detail() : "stayed");
        ::close(peer);
        io.run_for(50ms);
    }
}

}  // namespace
}  // namespace quorveline::nearby
