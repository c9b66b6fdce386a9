// The screen channel over the connection the real control server hands over,
// against a tablet written in Python.
#include <gtest/gtest.h>

#include <asio/post.hpp>
#include <atomic>
#include <future>
#include <string>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/channel/canal_nw.h"
#include "fakes/python_peer.h"
#include "fakes/server_harness.h"
#include "support/hex.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using json::Json;
using testing::Collector;
using testing::eventually;

// Counts its readings, so a test can tell which consume stamped an item.
class CountingClock final : public EngineClock {
  public:
    std::int64_t nanos() const override { return ++count_; }

  private:
    mutable std::atomic<std::int64_t> count_{0};
};

// What the channel reported, in order: "item 0x14 @t", "fim eof".
struct Reports {
    Collector<std::string> lines;
    Collector<ScreenWireItem> items;
    Collector<FimDoCanal> ends;
    std::atomic<std::int64_t> lastTime{0};

    CanalDeTela::AoReceber receiver() {
        return [this](const ScreenWireItem& item, std::int64_t t) {
            lastTime = t;
            const auto type = item.asFrame() ? item.asFrame()->type : item.asDiscarded()->type;
            lines.add("item " + std::to_string(type));
            items.add(item);
        };
    }
    CanalDeTela::AoTerminar ender() {
        return [this](const FimDoCanal& end) {
            lines.add("fim " + end.description());  // before `ends`, which tests wait on
            ends.add(end);
        };
    }
};

struct ScreenChannelTest : ::testing::Test {
    void SetUp() override {
        harness = std::make_unique<testing::ServerHarness>();
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        const Json identity = peer.call({{"op", "identity"}});
        harness->trust(quorveline::testing::bytesFromHex(identity["fingerprint_hex"]), "Tablet");
    }
    void TearDown() override {
        canal.reset();
        std::this_thread::sleep_for(50ms);  // the close posted by the destructor runs
        harness.reset();
    }

    // Connects, says the screen hello followed by `then` in the same write,
    // and takes the offer the server hands over.
    ScreenChannelOffer open(Json then = Json::array()) {
        const Json connected =
            peer.call({{"op", "connect"}, {"id", "t"}, {"port", *harness->server->port()}});
        EXPECT_EQ(connected.value("ok", false), true) << connected.dump();
        peer.call({{"op", "screen_hello"}, {"id", "t"}, {"then", then}});
        const Json ack = recv();
        EXPECT_EQ(ack["message"]["type"], "session.hello_ack") << ack.dump();
        EXPECT_TRUE(harness->waitForEvents<server_event::ScreenChannel>(1));
        return harness->eventsOf<server_event::ScreenChannel>().at(0).offer;
    }
    Json recv(int timeout = 5) {
        return peer.call({{"op", "recv"}, {"id", "t"}, {"timeout", timeout}, {"hex", true}});
    }
    void start(const ScreenChannelOffer& offer,
               std::shared_ptr<const EngineClock> clock = MonotonicEngineClock::shared()) {
        canal = CanalNW::create(offer, std::move(clock));
        canal->iniciar(reports.receiver(), reports.ender());
    }
    // Holds the channel's strand until the returned promise is set.
    std::promise<void> blockStrand(const ScreenChannelOffer& offer) {
        std::promise<void> release;
        auto blocked = std::make_shared<std::shared_future<void>>(release.get_future().share());
        asio::post(offer.strand, [blocked] { blocked->wait(); });
        return release;
    }

    testing::PythonPeer peer;
    std::unique_ptr<testing::ServerHarness> harness;
    std::shared_ptr<CanalNW> canal;
    Reports reports;
};

TEST_F(ScreenChannelTest, TheLeftoverComesFirstThenReadsUntilThePeerCloses) {
    const auto offer = open(Json::array({{{"stats", 7}}}));
    // The stats travelled in the hello's write: the control channel read them.
    ASSERT_EQ(offer.leftover.size(), 45u);
    auto clock = std::make_shared<CountingClock>();
    start(offer, clock);
    ASSERT_TRUE(reports.items.waitForCount(1));
    // Stamped by the second clock reading: creation took the first, no read came between.
    EXPECT_EQ(reports.lastTime.load(), 2);
    const auto stats = ScreenFrameStats::decode(reports.items.items()[0].asFrame()->payload);
    EXPECT_EQ(stats, (ScreenFrameStats{7, 0, -1, 2, 3, 4}));

    // More frames, then the tablet closes: the items first, then eof.
    peer.call(
        {{"op", "frame"}, {"id", "t"}, {"frame_type", 0x17}, {"data_hex", std::string(48, '0')}});
    peer.call({{"op", "frame"}, {"id", "t"}, {"frame_type", 0x10}, {"data_hex", "00"}});
    peer.call({{"op", "frame"}, {"id", "t"}, {"frame_type", 0x15}, {"data_hex", "03"}});
    peer.call({{"op", "close"}, {"id", "t"}});
    ASSERT_TRUE(reports.ends.waitForCount(1));
    EXPECT_EQ(reports.lines.items(),
              (std::vector<std::string>{"item 20", "item 23", "item 16", "item 21", "fim eof"}));
    EXPECT_GE(canal->ultimaLeitura(), 3);
}

TEST_F(ScreenChannelTest, AnAnnouncedLengthAboveTheWindowEndsTheChannelOnce) {
    start(open());
    // A good frame and a video header announcing 9,000,000 bytes in one write.
    const Bytes good = ScreenWire::encode(ScreenFrameType::requestIdr, ScreenRequestIdr::encode(1));
    const Bytes bad{0x00, 0x89, 0x54, 0x40, 0x13};
    Bytes both = good;
    both.insert(both.end(), bad.begin(), bad.end());
    peer.call({{"op", "raw"}, {"id", "t"}, {"data_hex", quorveline::testing::hexOf(both)}});
    ASSERT_TRUE(reports.ends.waitForCount(1));
    EXPECT_EQ(reports.ends.items()[0],
              FimDoCanal::protocolo("tipo 0x13 anuncia 9000000 bytes, acima de 8388608"));
    EXPECT_TRUE(reports.items.items().empty());
    // Nothing more is read or reported.
    peer.call({{"op", "raw"}, {"id", "t"}, {"data_hex", quorveline::testing::hexOf(good)}});
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports.lines.items().size(), 1u);

    // The owner still closes it; the tablet sees the end.
    canal->fechar(0);
    EXPECT_EQ(recv().value("eof", false), true);
}

TEST_F(ScreenChannelTest, ClosingAfterAByeLetsTheByeOutThenCloses) {
    start(open());
    const std::int64_t baseline = canal->bytesEmTransito();
    Collector<std::int64_t> written;
    canal->enviar(ScreenFrameType::bye,
                  ScreenBye(ScreenByeCode::paused, "pausado\nno computador").encode(),
                  written.sink());
    canal->fechar(0.5);
    canal->fechar(0);  // only the first call counts
    // The peer never closes: the end it sees is the channel's own. The waits
    // are only a guard against a hang.
    const Json bye = recv(30);
    EXPECT_EQ(bye.value("frame_type", 0), 0x1F) << bye.dump();
    EXPECT_EQ(bye.value("code", -1), 9);
    EXPECT_EQ(bye.value("text", ""), "pausado\nno computador");
    EXPECT_EQ(recv(30).value("eof", false), true);
    ASSERT_TRUE(reports.ends.waitForCount(1));
    EXPECT_EQ(reports.ends.items()[0], FimDoCanal::fechadoLocalmente());
    EXPECT_TRUE(written.waitForCount(1));
    EXPECT_EQ(canal->bytesEmTransito(), baseline);

    // Sends after the close are dropped without counting.
    canal->enviar(ScreenFrameType::ping, ScreenPing::encode(1));
    EXPECT_EQ(canal->bytesEmTransito(), baseline);
}

TEST_F(ScreenChannelTest, AfterARefusedStreamTheOwnersByeStillGoesOutBeforeTheClose) {
    start(open());
    // An input header announcing 9,000 bytes: the decoder refuses it at once.
    peer.call({{"op", "raw"}, {"id", "t"}, {"data_hex", "0000232840"}});
    ASSERT_TRUE(reports.ends.waitForCount(1));
    const FimDoCanal fim = reports.ends.items()[0];
    ASSERT_EQ(fim, FimDoCanal::protocolo("tipo 0x40 anuncia 9000 bytes, acima de 256"));

    // The owner answers with the reason, as the session does, and closes.
    Collector<std::int64_t> written;
    canal->enviar(ScreenFrameType::bye,
                  ScreenBye(ScreenByeCode::protocolError, fim.text()).encode(), written.sink());
    canal->fechar(0.5);
    const Json bye = recv(2);
    EXPECT_EQ(bye.value("frame_type", 0), 0x1F) << bye.dump();
    EXPECT_EQ(bye.value("code", -1), 3);
    EXPECT_EQ(bye.value("text", ""), "tipo 0x40 anuncia 9000 bytes, acima de 256");
    EXPECT_EQ(recv(2).value("eof", false), true);
    EXPECT_TRUE(written.waitForCount(1));
    EXPECT_EQ(canal->bytesEmTransito(), 0);
    // The end stays the first one.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(reports.ends.items().size(), 1u);
}

TEST_F(ScreenChannelTest, AChannelLetGoWhileClosingStillSendsWhatCameBeforeTheClose) {
    const auto offer = open();
    start(offer);
    // The BYE waits behind a frame still on the wire when the owner lets
    // the channel go, as a session does right after its last words.
    auto release = blockStrand(offer);
    canal->enviar(ScreenFrameType::frame, Bytes(64, 0x42));
    canal->enviar(ScreenFrameType::bye,
                  ScreenBye(ScreenByeCode::versionMismatch, "adeus").encode());
    canal->fechar(0.5);
    canal.reset();
    release.set_value();
    EXPECT_EQ(recv(2).value("frame_type", 0), 0x13);
    const Json bye = recv(2);
    EXPECT_EQ(bye.value("frame_type", 0), 0x1F) << bye.dump();
    EXPECT_EQ(bye.value("text", ""), "adeus");
    EXPECT_EQ(recv(2).value("eof", false), true);
    EXPECT_TRUE(reports.lines.items().empty());
}

TEST_F(ScreenChannelTest, BytesInFlightCountAtOnceAndComeBackAlsoWhenWritesFail) {
    const auto offer = open();
    start(offer);
    ASSERT_TRUE(eventually([&] { return canal->ultimaLeitura() > 0; }));

    // Counted on enviar, before the strand even sees the frames.
    auto release = blockStrand(offer);
    const Bytes frame = ScreenWire::encode(ScreenFrameType::frame, Bytes(200'000, 0x42));
    canal->enviar(frame);
    canal->enviar(frame);
    EXPECT_EQ(canal->bytesEmTransito(), 2 * 200'005);
    release.set_value();
    ASSERT_TRUE(eventually([&] { return canal->bytesEmTransito() == 0; }));

    // The tablet stops reading: writes pile up, the close gives up at its
    // deadline, and the failed writes give their bytes back.
    for (int i = 0; i < 100; ++i)
        canal->enviar(frame);
    std::this_thread::sleep_for(100ms);
    ASSERT_GT(canal->bytesEmTransito(), 0);  // far more than the socket buffers hold
    canal->fechar(0.2);
    ASSERT_TRUE(reports.ends.waitForCount(1, 3s));
    EXPECT_EQ(reports.ends.items()[0], FimDoCanal::fechadoLocalmente());
    EXPECT_TRUE(eventually([&] { return canal->bytesEmTransito() == 0; }));
}

TEST_F(ScreenChannelTest, ALinkThatBreaksWhileClosingEndsOnceAndGivesItsBytesBack) {
    start(open());
    const Bytes frame = ScreenWire::encode(ScreenFrameType::frame, Bytes(200'000, 0x42));
    for (int i = 0; i < 100; ++i)
        canal->enviar(frame);
    std::this_thread::sleep_for(100ms);
    ASSERT_GT(canal->bytesEmTransito(), 0);
    canal->fechar(30);
    // The tablet drops the link. Whether our read sees the reset or, when a
    // write took the socket's error first, a truncated stream, the peer's
    // end is what gets reported.
    peer.call({{"op", "reset"}, {"id", "t"}});
    ASSERT_TRUE(reports.ends.waitForCount(1));
    EXPECT_NE(reports.ends.items()[0].kind(), FimDoCanal::Kind::fechadoLocalmente)
        << reports.ends.items()[0].description();
    // The failed writes give their bytes back and the pending close goes
    // through long before its deadline.
    EXPECT_TRUE(eventually([&] { return canal->bytesEmTransito() == 0; }, 5s));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(reports.ends.items().size(), 1u);
}

TEST_F(ScreenChannelTest, AChannelClosedWithoutStartingReportsNothing) {
    const auto offer = open();
    canal = CanalNW::create(offer);
    canal->fechar(0);
    EXPECT_EQ(recv().value("eof", false), true);
    canal->iniciar(reports.receiver(), reports.ender());
    std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(reports.lines.items().empty());
}

}  // namespace
}  // namespace quorveline
