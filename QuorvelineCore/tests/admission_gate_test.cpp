// The admission at work over real sockets on loopback: a newcomer waits
// unread, is looked at for its first message, gets a place when one makes
// way, and leaves nothing behind when its peer gives up while it waits.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/write.hpp>
#include <atomic>
#include <functional>
#include <future>
#include <thread>
#include <vector>

#include "QuorvelineCore/admission/admission_gate.h"
#include "QuorvelineCore/admission/first_message.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using tcp = asio::ip::tcp;

class AdmissionGateTest : public ::testing::Test {
  protected:
    void SetUp() override {
        acceptor.open(tcp::v4());
        acceptor.bind({asio::ip::address_v4::loopback(), 0});
        acceptor.listen();
        worker = std::thread([this] { io.run(); });
    }
    template <typename F>
    auto onStrand(F work) {
        std::packaged_task<decltype(work())()> task(std::move(work));
        auto result = task.get_future();
        asio::post(strand, [&] { task(); });
        return result.get();
    }

    void TearDown() override {
        onStrand([this] { gate->close(); });
        guard.reset();
        io.stop();
        worker.join();
    }

    void makeGate(AdmissionPolicy::Limits limits,
                  std::function<bool(AdmissionGate::Id)> unreadHere = {}) {
        AdmissionGate::Hooks hooks;
        hooks.unreadHere = std::move(unreadHere);
        hooks.closeWaitersWhosePeerLeft = true;
        hooks.place = [this](std::unique_ptr<AdmissionGate::Newcomer> newcomer,
                             AdmissionGate::Id id) {
            std::lock_guard lock(mutex);
            placed.push_back(id);
            held.push_back(std::move(newcomer));
        };
        hooks.makeWay = [this](AdmissionGate::Id id, AdmissionPolicy::Duration,
                               AdmissionPolicy::Action::Why) {
            std::lock_guard lock(mutex);
            madeWay.push_back(id);
        };
        hooks.acceptMore = [this] { resumed = true; };
        hooks.waiterLeft = [this] { ++waitersLeft; };
        gate = AdmissionGate::create(strand, limits,
                                     {first_message::lengthPrefixHeadBytes,
                                      [](std::span<const std::uint8_t> head) {
                                          return first_message::lengthPrefixedLength(head, 4096);
                                      }},
                                     std::move(hooks));
    }

    // A peer connects; its accepted end is handed to the gate.
    std::unique_ptr<tcp::socket> connect(const std::string& bytes = {}) {
        auto peer = std::make_unique<tcp::socket>(io);
        peer->connect(acceptor.local_endpoint());
        tcp::socket accepted(strand);
        acceptor.accept(accepted);
        if (!bytes.empty())
            asio::write(*peer, asio::buffer(bytes));
        onStrand([&] {
            // Each as if from an address of its own.
            gate->arrive(std::make_unique<SocketNewcomer>(std::move(accepted)),
                         "10.0.0." + std::to_string(++peers));
        });
        return peer;
    }

    std::vector<AdmissionGate::Id> placedNow() {
        std::lock_guard lock(mutex);
        return placed;
    }

    // Until `done` holds on the strand; ten seconds bound a hang.
    template <typename F>
    bool eventually(F done) {
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < deadline) {
            if (onStrand(done))
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

    asio::io_context io;
    asio::executor_work_guard<asio::io_context::executor_type> guard{io.get_executor()};
    asio::strand<asio::io_context::executor_type> strand{asio::make_strand(io)};
    tcp::acceptor acceptor{io};
    std::thread worker;
    std::shared_ptr<AdmissionGate> gate;
    std::mutex mutex;
    std::vector<AdmissionGate::Id> placed;
    std::vector<AdmissionGate::Id> madeWay;
    std::vector<std::unique_ptr<AdmissionGate::Newcomer>> held;
    std::atomic<bool> resumed{false};
    std::atomic<int> waitersLeft{0};
    int peers = 0;
};

TEST_F(AdmissionGateTest, AWaiterWhoseFirstMessageArrivesGoesFirstWhenAPlaceMakesWay) {
    AdmissionPolicy::Limits limits;
    limits.places = 1;
    limits.makeWayAfter = 300ms;
    limits.roundTripAllowance = {};
    makeGate(limits);
    auto first = connect(std::string("\0\0\0\2ok", 6));
    ASSERT_EQ(placedNow().size(), 1u);
    // Until both wait, the placed one waits on this side and does not stall.
    onStrand([&] { gate->awaitingUs(1); });
    auto silent = connect();
    auto late = connect();
    // Its first message arrives while it waits, in two parts: the system
    // wakes the gate for each, nothing polls.
    asio::write(*late, asio::buffer(std::string("\0\0\0", 3)));
    ASSERT_TRUE(eventually([&] { return gate->policy().isWaiting(3); }));
    asio::write(*late, asio::buffer(std::string("\1x", 2)));
    ASSERT_TRUE(eventually([&] { return gate->policy().isWhole(3); }))
        << "the waiter's first message was never seen whole";
    onStrand([&] { gate->progress(1); });
    ASSERT_TRUE(eventually([&] { return placedNow().size() == 2; }))
        << "no place made way after the minimum";
    EXPECT_EQ(placedNow()[1], 3u) << "the silent waiter went first";
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(madeWay, std::vector<AdmissionGate::Id>{1});
    }
    // What was placed is the socket as it came, its bytes still unread and
    // its low-water mark back at one byte.
    std::lock_guard lock(mutex);
    auto& socket = static_cast<SocketNewcomer&>(*held.back()).socket;
    EXPECT_EQ(socket.available(), 5u);
    int lowWater = 0;
    socklen_t size = sizeof lowWater;
    ::getsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVLOWAT, &lowWater, &size);
    EXPECT_EQ(lowWater, 1);
}

TEST_F(AdmissionGateTest, AClientHelloIsWholeOnlyOnceItsWholeRecordArrived) {
    AdmissionPolicy::Limits limits;
    limits.places = 1;
    limits.makeWayAfter = 1h;
    AdmissionGate::Hooks hooks;
    hooks.place = [this](std::unique_ptr<AdmissionGate::Newcomer> newcomer, AdmissionGate::Id id) {
        std::lock_guard lock(mutex);
        placed.push_back(id);
        held.push_back(std::move(newcomer));
    };
    hooks.makeWay = [](AdmissionGate::Id, AdmissionPolicy::Duration, AdmissionPolicy::Action::Why) {
    };
    gate = AdmissionGate::create(
        strand, limits,
        {first_message::tlsClientHelloHeadBytes, first_message::tlsClientHelloLength},
        std::move(hooks));
    auto holder = connect();
    // A record that announces 16,384 bytes around a ClientHello of 100: 109
    // bytes of it are not a whole first message.
    std::string record{22, 3, 1, 0x40, 0x00, 1, 0, 0, 100};
    record.resize(109, 'h');
    auto partial = connect(record);
    ASSERT_TRUE(eventually([&] { return gate->policy().isWaiting(2); }));
    EXPECT_FALSE(onStrand([&] { return gate->policy().isWhole(2); }));
    asio::write(*partial, asio::buffer(std::string(16384 - 104, 'h')));
    EXPECT_TRUE(eventually([&] { return gate->policy().isWhole(2); }))
        << "the whole record never counted as whole";
}

TEST_F(AdmissionGateTest, AFullLinePausesAcceptingAndAWaiterWhosePeerLeftIsForgotten) {
    AdmissionPolicy::Limits limits;
    limits.places = 1;
    limits.waitingLine = 1;
    limits.makeWayAfter = 1h;
    makeGate(limits);
    auto first = connect();
    auto spoke = connect(std::string("\0\0\0\1x", 5));
    ASSERT_TRUE(eventually([&] { return gate->policy().isWhole(2); }));
    EXPECT_FALSE(onStrand([&] { return gate->mayAccept(); }))
        << "a line full of a waiter that spoke still accepts";
    // The placed one's handshake is over: the waiter takes its place, and
    // accepting goes on.
    onStrand([&] { gate->leave(1); });
    ASSERT_TRUE(eventually([&] { return resumed.load(); })) << "accepting never resumed";
    EXPECT_EQ(placedNow(), (std::vector<AdmissionGate::Id>{1, 2}));
    // A silent waiter whose peer gives up is dropped while it waits, and its
    // owner hears of it (to give back what a crowd of such kept).
    auto silent = connect();
    ASSERT_EQ(onStrand([&] { return gate->policy().waitingCount(); }), 1u);
    EXPECT_EQ(waitersLeft, 0);
    silent->close();
    ASSERT_TRUE(eventually([&] { return gate->policy().waitingCount() == 0; }))
        << "the waiter whose peer left is still kept";
    EXPECT_EQ(waitersLeft, 1);
    // One the full line closes unread likewise.
    auto waiting = connect();
    auto newcomer = connect();
    ASSERT_TRUE(eventually([&] { return waitersLeft == 2; }))
        << "a waiter closed unread went unheard";
}

TEST_F(AdmissionGateTest, AWaiterWhoseMessageIsWholeAndWhosePeerLeftIsNeverPlaced) {
    AdmissionPolicy::Limits limits;
    limits.places = 1;
    limits.makeWayAfter = 1h;
    makeGate(limits);
    auto first = connect();
    auto gone = connect(std::string("\0\0\0\1x", 5));
    auto next = connect(std::string("\0\0\0\1y", 5));
    ASSERT_TRUE(eventually([&] { return gate->policy().isWhole(2) && gate->policy().isWhole(3); }));
    // Its message is whole, so nothing watches it any more; its peer's end
    // is seen as its turn comes.
    gone->close();
    std::this_thread::sleep_for(50ms);
    onStrand([&] { gate->leave(1); });
    ASSERT_TRUE(eventually([&] { return placedNow().size() == 2; })) << "nobody took the place";
    EXPECT_EQ(placedNow(), (std::vector<AdmissionGate::Id>{1, 3}));
    EXPECT_EQ(waitersLeft, 1) << "its owner never heard that a waiter left";
}

TEST_F(AdmissionGateTest, APlaceWhosePeersBytesWaitUnreadMakesWayOnlyOnceTheyAreRead) {
    // The placed link is due to make way when a newcomer comes; whether its
    // peer's next bytes already wait on its socket, unread, decides whether
    // it makes way then or once this side read them.
    struct Case {
        const char* name;
        bool bytesWait;
    };
    const Case cases[] = {
        {"nothing of its peer waits: it makes way for the newcomer", false},
        {"its peer's bytes wait unread: it keeps its place until they are read", true},
    };
    for (const auto& c : cases) {
        if (gate)
            onStrand([this] { gate->close(); });
        {
            std::lock_guard lock(mutex);
            placed.clear();
            madeWay.clear();
            held.clear();
        }
        AdmissionPolicy::Limits limits;
        limits.places = 1;
        limits.makeWayAfter = 300ms;
        limits.roundTripAllowance = {};
        // As a listener answers: what waits on the placed link's socket.
        makeGate(limits, [this](AdmissionGate::Id id) {
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < placed.size(); ++i) {
                if (placed[i] == id && held[i])
                    return static_cast<SocketNewcomer&>(*held[i]).socket.available() > 0;
            }
            return false;
        });
        auto first = connect();
        ASSERT_EQ(placedNow().size(), 1u) << c.name;
        ASSERT_TRUE(eventually([&] {
            return *gate->policy().stalled(1, std::chrono::steady_clock::now()) >= 300ms;
        })) << c.name;
        if (c.bytesWait) {
            asio::write(*first, asio::buffer(std::string("\0\0\0\2", 4)));
            ASSERT_TRUE(eventually([&] {
                std::lock_guard lock(mutex);
                return static_cast<SocketNewcomer&>(*held[0]).socket.available() == 4;
            })) << c.name;
        }
        auto peer = std::make_unique<tcp::socket>(io);
        peer->connect(acceptor.local_endpoint());
        tcp::socket accepted(strand);
        acceptor.accept(accepted);
        asio::write(*peer, asio::buffer(std::string("\0\0\0\1x", 5)));
        // The decision as it comes, before any moment of the gate's own.
        const bool kept = onStrand([&] {
            gate->arrive(std::make_unique<SocketNewcomer>(std::move(accepted)), "10.0.0.99");
            return gate->policy().isPlaced(1);
        });
        EXPECT_EQ(kept, c.bytesWait) << c.name;
        if (c.bytesWait) {
            // This side reads them: no progress of its message, and its place
            // goes to the newcomer.
            onStrand([&] { gate->heard(1, 4); });
            EXPECT_TRUE(eventually([&] { return !gate->policy().isPlaced(1); }))
                << c.name << ": the bytes were read and it kept its place";
        }
        std::lock_guard lock(mutex);
        EXPECT_EQ(madeWay, std::vector<AdmissionGate::Id>{1}) << c.name;
        EXPECT_EQ(placed, (std::vector<AdmissionGate::Id>{1, 2})) << c.name;
    }
}

// What the system recorded of a link before it was taken, as the listeners
// read it: how long it held the connection, and how long after the connection
// the first bytes came. Bytes that then waited for the take show no trip, so
// a flood whose messages waited in the queue earns nothing from the wait; a
// relay's late bytes show their delay. Only the order of the peer's steps is
// relied on: each figure is bounded by sleeps that really happened.
TEST(SocketNewcomerRecord, TheSystemTellsTheConnectionsAgeAndWhenItsFirstBytesCame) {
    struct Case {
        const char* name;
        std::chrono::milliseconds sendAfter;  // from the connection
        std::chrono::milliseconds takeAfter;  // from the connection
    };
    const Case cases[] = {
        {"a first message sent at once, taken 400 ms later", 0ms, 400ms},
        {"a relay's, 300 ms after the connection, taken 300 ms after that", 300ms, 600ms},
    };
    // The system keeps these in its ticks, a few milliseconds at most.
    constexpr auto tick = 10ms;
    for (const auto& c : cases) {
        asio::io_context io;
        tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
        tcp::socket peer(io);
        peer.connect(acceptor.local_endpoint());
        std::this_thread::sleep_for(c.sendAfter);
        asio::write(peer, asio::buffer(std::string(300, 'x')));
        std::this_thread::sleep_for(c.takeAfter - c.sendAfter);
        SocketNewcomer taken(acceptor.accept());
        const auto age = taken.systemConnectedAgo();
        const auto trip = taken.openingTrip();
        EXPECT_GE(age, c.takeAfter - tick) << c.name;
        EXPECT_GE(trip, c.sendAfter - tick) << c.name;
        EXPECT_LE(trip, age - (c.takeAfter - c.sendAfter) + tick) << c.name;
    }
}

}  // namespace
}  // namespace quorveline
