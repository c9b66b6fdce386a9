#include <gtest/gtest.h>

#include <algorithm>
#include <asio/post.hpp>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/control_channel.h"
#include "fakes/frame_peer.h"
#include "fakes/pipe_connection.h"
#include "fakes/test_io.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using testing::Collector;
using testing::FramePeer;
using testing::IoThreads;
using testing::PipeConnection;

Bytes text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

std::string helloJson(const std::string& role) {
    return R"({"id":"0b6f1c1e-4c52-4d38-9d7e-2f7f3f0e8a11","payload":{"appVersion":"1.0",)"
           R"("capabilities":[],"deviceId":"AAAAAAAAAAAAAAAAAAAAAAAAAA","displayName":"Tab",)"
           R"("platform":"android","role":")" +
           role + R"(","versions":[1]},"ts":1,"type":"session.hello","v":1})";
}

const Bytes kFingerprint(32, 0xAB);

// A connection whose writes reach the network only while its gate is open,
// as with a peer that stops reading: held writes complete once it opens.
class GatedConnection final : public Connection {
  public:
    explicit GatedConnection(std::shared_ptr<PipeConnection> inner) : inner_(std::move(inner)) {}

    asio::any_io_executor executor() const override { return inner_->executor(); }
    void start(CompletionHandler onReady) override { inner_->start(std::move(onReady)); }
    void readSome(std::span<std::uint8_t> buffer, ReadHandler handler) override {
        {
            std::lock_guard lock(mutex_);
            reads_.push_back({hint_, buffer.size()});
        }
        inner_->readSome(buffer, std::move(handler));
    }
    void awaitAtLeast(std::size_t bytes) override {
        std::lock_guard lock(mutex_);
        hint_ = bytes;
    }
    void write(std::shared_ptr<const Bytes> bytes, CompletionHandler handler) override {
        std::lock_guard lock(mutex_);
        if (open_)
            inner_->write(std::move(bytes), std::move(handler));
        else
            held_.emplace_back(std::move(bytes), std::move(handler));
    }
    void cancel() override {
        setOpen(true);
        inner_->cancel();
    }
    std::optional<Bytes> peerFingerprint() const override { return inner_->peerFingerprint(); }
    std::string remoteDescription() const override { return inner_->remoteDescription(); }
    std::optional<std::uint16_t> remotePort() const override { return inner_->remotePort(); }

    // Each read asked for: the hint given before it and the room it offered.
    struct Read {
        std::size_t hint = 0;
        std::size_t room = 0;
    };
    std::vector<Read> reads() {
        std::lock_guard lock(mutex_);
        return reads_;
    }

    void setOpen(bool open) {
        std::lock_guard lock(mutex_);
        open_ = open;
        if (!open)
            return;
        for (auto& [bytes, handler] : held_)
            inner_->write(std::move(bytes), std::move(handler));
        held_.clear();
    }

  private:
    std::shared_ptr<PipeConnection> inner_;
    std::mutex mutex_;
    bool open_ = true;
    std::vector<std::pair<std::shared_ptr<const Bytes>, CompletionHandler>> held_;
    std::size_t hint_ = 0;
    std::vector<Read> reads_;
};

struct ChannelFixture : ::testing::Test {
    IoThreads threads;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<PipeConnection> local;
    std::shared_ptr<PipeConnection> remote;
    std::shared_ptr<GatedConnection> gated;
    std::shared_ptr<ControlChannel> channel;
    std::shared_ptr<FramePeer> peer;
    Collector<ControlChannel::Event> events;
    Collector<ControlChannel::ScreenDetach> detaches;

    // The io threads stop before the collectors they write to go away.
    void TearDown() override { threads.stop(); }

    void open(std::size_t maxChunk = 65536, bool screenDetach = false,
              std::optional<Bytes> fingerprint = kFingerprint) {
        PipeConnection::Options mine;
        mine.peerFingerprint = fingerprint;
        mine.maxChunk = maxChunk;
        std::tie(local, remote) = PipeConnection::makePair(threads.io(), mine, {});
        gated = std::make_shared<GatedConnection>(local);
        // Ticks in these tests are driven by hand on virtual time.
        channel = ControlChannel::create(gated, Heartbeat{5s, 30s}, clock, /*runTimer=*/false);
        channel->events().attach(testing::inlinePosterForTests(), events.sink());
        if (screenDetach)
            channel->enableScreenDetach(
                [this](ControlChannel::ScreenDetach d) { detaches.add(std::move(d)); });
        peer = FramePeer::over(remote);
        channel->start();
        ASSERT_TRUE(events.waitForCount(1));
        if (fingerprint) {
            ASSERT_EQ(events.items()[0],
                      ControlChannel::Event(ControlChannel::Ready{*fingerprint}));
        }
    }

    std::vector<Frame> framesSeen() {
        std::vector<Frame> out;
        for (const auto& e : events.items()) {
            if (auto* f = std::get_if<Frame>(&e))
                out.push_back(*f);
        }
        return out;
    }
    bool waitFinal() {
        return events.waitFor([](const auto& items) {
            return !items.empty() &&
                   (std::holds_alternative<ControlChannel::Failed>(items.back()) ||
                    std::holds_alternative<ControlChannel::Closed>(items.back()));
        });
    }
    // Moves virtual time on and runs one heartbeat tick to its end.
    void tickAfter(std::chrono::seconds gap) {
        clock->advance(gap);
        channel->heartbeatTick();
        settle();
    }
    // Lets everything already posted to the channel's strand run.
    void settle() {
        std::promise<void> done;
        asio::post(channel->executor(), [&] { done.set_value(); });
        done.get_future().wait();
        std::this_thread::sleep_for(5ms);
    }
};

TEST_F(ChannelFixture, CutsFramesFedOneByteAtATimeAndAnswersPingsItself) {
    open(/*maxChunk=*/1);
    Bytes wire;
    for (const auto& f : {Frame{FrameType::control, text("{\"a\":1}")}, Frame{FrameType::ping, {}},
                          Frame{FrameType::pong, {}}, Frame{FrameType::bulk, Bytes(300, 7)},
                          Frame{FrameType::control, {}}}) {
        auto bytes = Frame::encode(f.type, f.payload);
        wire.insert(wire.end(), bytes.begin(), bytes.end());
    }
    peer->sendBytes(wire);
    ASSERT_TRUE(events.waitForCount(4));  // ready + three frames
    const auto frames = framesSeen();
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], (Frame{FrameType::control, text("{\"a\":1}")}));
    EXPECT_EQ(frames[1], (Frame{FrameType::bulk, Bytes(300, 7)}));
    EXPECT_EQ(frames[2], (Frame{FrameType::control, {}}));
    ASSERT_TRUE(peer->frames().waitForCount(1));
    EXPECT_EQ(peer->frames().items()[0], (Frame{FrameType::pong, {}}));
}

TEST_F(ChannelFixture, OnlyAControlFrameStillOnItsWayIsReportedArriving) {
    // The admission counts reported bytes as a handshake message on its way:
    // a ping, a pong or a bulk frame cut across reads must never look like one.
    struct Case {
        FrameType type;
        bool reported;
    };
    const Case cases[] = {{FrameType::control, true},
                          {FrameType::ping, false},
                          {FrameType::pong, false},
                          {FrameType::bulk, false}};
    open();
    channel->reportArriving(true);
    settle();
    const auto arrivingBytes = [](const std::vector<ControlChannel::Event>& items) {
        std::size_t total = 0;
        for (const auto& e : items) {
            if (const auto* a = std::get_if<ControlChannel::Arriving>(&e)) {
                EXPECT_EQ(a->of, ControlChannel::Arriving::Of::controlFrame);
                total += a->bytes;
            }
        }
        return total;
    };
    std::size_t pongs = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.type));
        events.clear();
        const Bytes wire = Frame::encode(c.type, Bytes(1000, 'x'));
        // Its header and 100 bytes, 100 more, then the rest: each piece read
        // on its own before the next goes.
        peer->sendBytes(Bytes(wire.begin(), wire.begin() + 105));
        settle();
        peer->sendBytes(Bytes(wire.begin() + 105, wire.begin() + 205));
        if (c.reported) {
            EXPECT_TRUE(events.waitFor([&](const auto& items) {
                return arrivingBytes(items) >= 205;
            })) << "the control frame's first bytes were not reported";
        } else {
            settle();
        }
        peer->sendBytes(Bytes(wire.begin() + 205, wire.end()));
        // Its end, as each kind shows it: a frame handed on, or a pong.
        if (c.type == FrameType::ping) {
            ++pongs;
            ASSERT_TRUE(peer->frames().waitForCount(pongs)) << "no pong";
        } else if (c.type != FrameType::pong) {
            ASSERT_TRUE(events.waitFor([](const auto& items) {
                return std::any_of(items.begin(), items.end(),
                                   [](const auto& e) { return std::holds_alternative<Frame>(e); });
            })) << "the whole frame never came";
        }
        settle();
        EXPECT_EQ(arrivingBytes(events.items()), c.reported ? 205u : 0u);
    }
}

// A consumer that is busy elsewhere (a server's strand behind a crowd) has
// not heard the peer's news yet: the channel says so until each piece is
// handled, so that the link is not taken for one whose peer stalls.
TEST_F(ChannelFixture, NewsTheConsumerHasNotHandledYetIsToldApart) {
    std::mutex mutex;
    std::vector<std::function<void()>> held;
    const auto heldNow = [&] {
        std::lock_guard lock(mutex);
        return held.size();
    };
    // Runs what the consumer was handed, as its strand would once free.
    const auto runHeld = [&] {
        std::vector<std::function<void()>> work;
        {
            std::lock_guard lock(mutex);
            work.swap(held);
        }
        for (auto& piece : work)
            piece();
    };
    const auto waitHeld = [&](std::size_t count) {
        for (int i = 0; i < 1000 && heldNow() < count; ++i)
            std::this_thread::sleep_for(5ms);
        return heldNow() >= count;
    };
    PipeConnection::Options mine;
    mine.peerFingerprint = kFingerprint;
    std::tie(local, remote) = PipeConnection::makePair(threads.io(), mine, {});
    channel = ControlChannel::create(local, Heartbeat{5s, 30s}, clock, /*runTimer=*/false);
    channel->events().attach(
        [&](std::function<void()> work) {
            std::lock_guard lock(mutex);
            held.push_back(std::move(work));
        },
        events.sink());
    peer = FramePeer::over(remote);
    EXPECT_FALSE(channel->newsUnhandled());
    channel->start();
    ASSERT_TRUE(waitHeld(1)) << "the channel never told the consumer it is ready";
    EXPECT_TRUE(channel->newsUnhandled()) << "ready, not yet handled";
    runHeld();
    EXPECT_FALSE(channel->newsUnhandled());
    EXPECT_EQ(events.items(),
              std::vector<ControlChannel::Event>{ControlChannel::Ready{kFingerprint}});

    const Frame hello{FrameType::control, text("{\"type\":\"session.hello\"}")};
    peer->sendBytes(Frame::encode(hello.type, hello.payload));
    ASSERT_TRUE(waitHeld(1)) << "the frame never reached the consumer";
    EXPECT_TRUE(channel->newsUnhandled()) << "a frame read, not yet handled";
    runHeld();
    EXPECT_FALSE(channel->newsUnhandled());
    EXPECT_EQ(framesSeen(), std::vector<Frame>{hello});
}

TEST_F(ChannelFixture, ReadsOfALargePayloadWaitOnlyForBytesTheFrameStillOwes) {
    // A hint above what the peer still has to send would leave the read
    // asleep for good; the margin covers what TLS holds back undelivered.
    open(/*maxChunk=*/20'000);
    const Bytes large(300 * 1024, 5);
    peer->sendFrame(FrameType::bulk, large);
    peer->sendFrame(FrameType::bulk, large);
    peer->sendFrame(FrameType::control, text("{}"));
    ASSERT_TRUE(events.waitForCount(4));
    settle();
    const auto reads = gated->reads();
    ASSERT_FALSE(reads.empty());
    bool hinted = false;
    for (const auto& read : reads) {
        SCOPED_TRACE("room " + std::to_string(read.room) + ", hint " + std::to_string(read.hint));
        ASSERT_GE(read.hint, 1u);
        if (read.hint == 1)
            continue;
        hinted = true;
        EXPECT_LE(read.hint + ControlChannel::readWakeMargin, read.room);
        EXPECT_LE(read.hint, ControlChannel::readWakeBytes);
    }
    EXPECT_TRUE(hinted);
    // Between frames the hint is withdrawn: a small frame may come next.
    EXPECT_EQ(reads.back().hint, 1u);
    EXPECT_EQ(framesSeen().size(), 3u);
}

TEST_F(ChannelFixture, HandsAScreenHelloAndExactlyTheBytesAfterItToTheNewOwner) {
    for (std::size_t chunk : {std::size_t{65536}, std::size_t{1}}) {
        SCOPED_TRACE(chunk);
        events.clear();
        detaches.clear();
        open(chunk, /*screenDetach=*/true);
        settle();
        auto wire = Frame::encode(FrameType::control, text(helloJson("screen")));
        const Bytes after{0x00, 0x00, 0x00, 0x09, 0x42, 1, 2, 3};
        wire.insert(wire.end(), after.begin(), after.end());
        peer->sendBytes(wire);
        ASSERT_TRUE(detaches.waitForCount(1));
        const auto detach = detaches.items()[0];
        EXPECT_EQ(detach.hello, (Frame{FrameType::control, text(helloJson("screen"))}));
        EXPECT_EQ(detach.peerFingerprint, kFingerprint);
        // With one byte per read, the hello is recognised on its last byte.
        EXPECT_EQ(detach.leftover, chunk == 1 ? Bytes{} : after);
        settle();
        EXPECT_EQ(events.items().size(), 1u);  // only `ready`: no final event
        EXPECT_FALSE(local->cancelled());
        channel->close();  // the channel no longer owns the connection
        settle();
        EXPECT_FALSE(local->cancelled());
        local->cancel();
    }
}

TEST_F(ChannelFixture, FirstFramesThatAreNotScreenHellosTravelAsOrdinaryFrames) {
    open(65536, /*screenDetach=*/true);
    settle();
    const auto control = text(helloJson("control"));
    const auto malformed = text(R"({"type":"session.hello","payload":{"role":"screen"}})");
    const auto screen = text(helloJson("screen"));
    peer->sendFrame(FrameType::control, control);
    peer->sendFrame(FrameType::control, screen);  // second frame: ordinary too
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(framesSeen(),
              (std::vector<Frame>{{FrameType::control, control}, {FrameType::control, screen}}));
    EXPECT_TRUE(detaches.items().empty());

    events.clear();
    open(65536, /*screenDetach=*/true);
    settle();
    peer->sendFrame(FrameType::control, malformed);
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(framesSeen(), (std::vector<Frame>{{FrameType::control, malformed}}));
}

TEST_F(ChannelFixture, ABadFirstHeaderEndsTheChannelWithOrWithoutScreenDetach) {
    const std::vector<Bytes> headers{
        {0x00, 0x10, 0x00, 0x01, 0x01},  // 1 MiB + 1
        {0x00, 0x00, 0x00, 0x00, 0x00},  // type 0
        {0x00, 0x00, 0x00, 0x00, 0x05},  // type 5
    };
    for (bool detach : {false, true}) {
        for (const auto& header : headers) {
            SCOPED_TRACE(::testing::Message()
                         << detach << " " << int(header[1]) << " " << int(header[4]));
            events.clear();
            open(65536, detach);
            settle();
            peer->sendBytes(header);
            ASSERT_TRUE(waitFinal());
            EXPECT_EQ(events.items().back(),
                      ControlChannel::Event(ControlChannel::Failed{"enquadramento inválido"}));
            EXPECT_TRUE(peer->waitForEnd());
        }
    }
}

TEST_F(ChannelFixture, HeartbeatDropsASilentPeerWithTheExactTextAndOneFinalEvent) {
    open();
    for (int i = 0; i < 6; ++i) {
        tickAfter(5s);
    }
    settle();
    EXPECT_EQ(events.items().size(), 1u);  // 30 s of silence is still allowed
    ASSERT_TRUE(peer->frames().waitForCount(6));
    for (const auto& f : peer->frames().items())
        EXPECT_EQ(f, (Frame{FrameType::ping, {}}));
    tickAfter(1s);
    ASSERT_TRUE(waitFinal());
    EXPECT_TRUE(peer->waitForEnd());
    channel->close();
    settle();
    const auto items = events.items();
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[1],
              ControlChannel::Event(ControlChannel::Failed{"par não respondeu ao heartbeat"}));
}

TEST_F(ChannelFixture, HeartbeatForgivesAMachineThatSleptAndCountsFramesAsLife) {
    open();
    tickAfter(5s);
    tickAfter(600s);  // asleep: the tick is 600 s late, and it still pings
    ASSERT_TRUE(peer->frames().waitForCount(2));
    for (int i = 0; i < 3; ++i)
        tickAfter(5s);
    peer->sendFrame(FrameType::pong, {});  // a sign of life 15 s after waking
    ASSERT_TRUE(peer->frames().waitForCount(5));
    settle();
    for (int i = 0; i < 6; ++i)
        tickAfter(5s);  // 30 s after the pong: still within the timeout
    EXPECT_EQ(events.items().size(), 1u);
    EXPECT_FALSE(peer->ended());
    tickAfter(5s);
    ASSERT_TRUE(waitFinal());
}

TEST_F(ChannelFixture, SilenceToleranceAndPeersThatDoNotRead) {
    open();
    channel->setPeerDoesNotRead(true);
    channel->tolerateSilence(100s);
    channel->tolerateSilence(10s);
    settle();
    for (int t = 5; t < 100; t += 5) {
        tickAfter(5s);
    }
    settle();
    EXPECT_EQ(events.items().size(), 1u);
    EXPECT_TRUE(peer->frames().items().empty());  // no pings to a peer that does not read
    tickAfter(5s);
    ASSERT_TRUE(waitFinal());
}

TEST_F(ChannelFixture, HeldReadingWaitsForTheReleaseAndItsSilenceIsNotThePeers) {
    open();
    channel->holdReading(true);
    settle();
    // The read already waiting still completes; nothing is read after it.
    peer->sendFrame(FrameType::control, text("a"));
    ASSERT_TRUE(events.waitForCount(2));
    settle();
    peer->sendFrame(FrameType::control, text("b"));
    for (int i = 0; i < 12; ++i)
        tickAfter(5s);
    EXPECT_EQ(framesSeen(), (std::vector<Frame>{{FrameType::control, text("a")}}));
    channel->holdReading(false);
    ASSERT_TRUE(events.waitForCount(3));
    EXPECT_EQ(framesSeen().back(), (Frame{FrameType::control, text("b")}));
    EXPECT_FALSE(std::holds_alternative<ControlChannel::Failed>(events.items().back()));
}

TEST_F(ChannelFixture, EndsWithOneEventForEachWayOut) {
    // The peer closes: `closed`, once.
    open();
    peer->close();
    ASSERT_TRUE(waitFinal());
    channel->close();
    settle();
    ASSERT_EQ(events.items().size(), 2u);
    EXPECT_EQ(events.items()[1], ControlChannel::Event(ControlChannel::Closed{}));

    // A frame too large to encode fails the channel with the codec's text.
    events.clear();
    open();
    channel->send(Frame{FrameType::control, Bytes(QuorvelineProtocol::maxFramePayload + 1, 0)});
    ASSERT_TRUE(waitFinal());
    EXPECT_TRUE(std::holds_alternative<ControlChannel::Failed>(events.items().back()));
    EXPECT_TRUE(peer->waitForEnd());

    // Send-then-close: the frame arrives, then the end.
    events.clear();
    open();
    channel->sendControl(text("{}"), /*thenClose=*/true);
    ASSERT_TRUE(peer->waitForEnd());
    ASSERT_EQ(peer->frames().items().size(), 1u);
    EXPECT_EQ(peer->frames().items()[0], (Frame{FrameType::control, text("{}")}));
    ASSERT_TRUE(waitFinal());
    EXPECT_EQ(events.items().back(), ControlChannel::Event(ControlChannel::Closed{}));
}

TEST_F(ChannelFixture, AReadyLinkWithoutPeerCertificateFails) {
    open(65536, false, std::nullopt);
    ASSERT_TRUE(waitFinal());
    EXPECT_EQ(events.items(), (std::vector<ControlChannel::Event>{
                                  ControlChannel::Failed{"identidade do par indisponível"}}));
}

TEST_F(ChannelFixture, AFullWriteQueueStopsReadingUntilItDrainsAndEndsALinkThatNeverDrains) {
    open();
    // Enough pings that their answers fill the queue, then a frame behind them.
    Bytes pings;
    const Bytes ping = Frame::encode(FrameType::ping, Bytes{});
    const std::size_t count =
        ControlChannel::maxQueuedBytes / ControlChannel::queuedWriteCost + 1000;
    for (std::size_t i = 0; i < count; ++i)
        pings.insert(pings.end(), ping.begin(), ping.end());
    const auto flood = [&] {
        peer->sendBytes(pings);
        peer->sendFrame(FrameType::control, text("depois"));
    };

    gated->setOpen(false);
    flood();
    ASSERT_TRUE(testing::eventually(
        [&] { return channel->queuedBytes() > ControlChannel::maxQueuedBytes; }));
    settle();
    EXPECT_TRUE(framesSeen().empty());  // not read while the queue is full
    // Not read, yet still answering: its silence is ours, not the peer's.
    for (int i = 0; i < 3; ++i)
        tickAfter(5s);
    gated->setOpen(true);
    ASSERT_TRUE(events.waitForCount(2));
    EXPECT_EQ(framesSeen(), (std::vector<Frame>{{FrameType::control, text("depois")}}));
    ASSERT_TRUE(testing::eventually([&] { return channel->queuedBytes() == 0; }));
    EXPECT_TRUE(peer->frames().waitForCount(count));  // every answer arrived, none dropped

    // The second time the queue never drains: past the heartbeat's timeout the
    // link ends.
    gated->setOpen(false);
    flood();
    ASSERT_TRUE(testing::eventually(
        [&] { return channel->queuedBytes() > ControlChannel::maxQueuedBytes; }));
    settle();
    for (int i = 0; i < 5; ++i)
        tickAfter(5s);
    EXPECT_FALSE(std::holds_alternative<ControlChannel::Failed>(events.items().back()));
    tickAfter(6s);
    ASSERT_TRUE(waitFinal());
    EXPECT_EQ(events.items().back(),
              ControlChannel::Event(ControlChannel::Failed{"o par não lê o que recebe"}));
}

}  // namespace
}  // namespace quorveline
