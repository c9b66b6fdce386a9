// A peer that sends without ever reading what it is answered: the server
// stops reading it once its queue is full, ends it when the queue stays full,
// and keeps serving everyone else.
#include <gtest/gtest.h>

#include "fakes/python_peer.h"
#include "fakes/server_harness.h"
#include "support/hex.h"
#include "support/process_memory.h"

namespace quorveline {
namespace {

using json::Json;
using testing::PythonPeer;
using testing::ServerHarness;
using namespace std::chrono_literals;

constexpr std::int64_t writeQueueMiB = 1024 * 1024;

// A paired device's link, said hello on and answered.
void expectServed(PythonPeer& phone, ServerHarness& harness, std::uint16_t port) {
    const Json identity = phone.call({{"op", "identity"}});
    harness.trust(testing::bytesFromHex(identity["fingerprint_hex"]));
    ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "c"}, {"port", port}}).value("ok", false),
              true);
    phone.call({{"op", "hello"}, {"id", "c"}});
    Json answer;
    do {  // the server's heartbeat pings may come first
        answer = phone.call({{"op", "recv"}, {"id", "c"}, {"timeout", 10}});
    } while (answer.value("frame_type", 0) == 3);
    EXPECT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
}

// A listening server with a quick heartbeat; the queue's bound is under
// test, not the hello deadline.
class WriteQueue : public ::testing::Test {
  protected:
    static ControlServer::Config floodConfig() {
        auto config = ServerHarness::defaultConfig();
        config.channelHeartbeat = {250ms, 3s};
        config.helloDeadline = 60s;
        return config;
    }

    void SetUp() override { startWith(nullptr); }

    // A fresh server reading `clock` (the system's when null).
    void startWith(std::shared_ptr<const Clock> clock) {
        harness.reset();
        harness = std::make_unique<ServerHarness>(floodConfig(), std::move(clock));
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        port = *harness->server->port();
    }

    std::unique_ptr<ServerHarness> harness;
    std::uint16_t port = 0;
};

TEST_F(WriteQueue, APeerThatNeverReadsCannotGrowTheProcessAndAPhoneIsStillServed) {
    PythonPeer stranger;
    stranger.call({{"op", "identity"}});
    ASSERT_EQ(stranger.call({{"op", "connect"}, {"id", "x"}, {"port", port}}).value("ok", false),
              true);
    // The peak from here on is what the flood costs. The flood ends when the
    // link breaks. Until the kernel's buffers on both sides are full, each
    // answer they take counts as the peer reading and restarts the count of
    // the full queue; a loaded machine takes its time to fill them, so the
    // two minutes only guard against a hang.
    const std::int64_t before = testing::startPeakWindow();
    const Json flood = stranger.call(
        {{"op", "pings"}, {"id", "x"}, {"bytes", 64 * writeQueueMiB}, {"seconds", 120}});
    ASSERT_GT(before, 0);
    EXPECT_LT(testing::peakGrowthSince(before), 32 * writeQueueMiB) << flood.dump();
    // Its queue never drained: the link was ended, not left to hold memory.
    EXPECT_EQ(flood.value("broken", false), true) << flood.dump();

    PythonPeer phone;
    expectServed(phone, *harness, port);
}

TEST_F(WriteQueue, StrangersFloodingUnknownTypesNeverReadCannotGrowTheProcess) {
    // The server's clock stands still: the strangers are silent and their
    // big messages take long to arrive on a loaded machine, but what is
    // under test is what they cost, not how long the heartbeat waits.
    ASSERT_NO_FATAL_FAILURE(startWith(std::make_shared<ManualClock>()));
    PythonPeer stranger;
    stranger.call({{"op", "identity"}});

    // The refusal carries back only a short, escaped prefix of the type.
    const std::string type = "x.\x01" + std::string(10000, 'a');
    ASSERT_EQ(stranger.call({{"op", "connect"}, {"id", "r"}, {"port", port}}).value("ok", false),
              true);
    stranger.call({{"op", "send"}, {"id", "r"}, {"type", type}});
    Json answer;
    do {
        answer = stranger.call({{"op", "recv"}, {"id", "r"}, {"timeout", 10}});
    } while (answer.value("frame_type", 0) == 3);
    const std::size_t echoed = ControlServer::maxEchoedTypeBytes;
    EXPECT_EQ(answer["message"]["payload"]["message"],
              "tipo desconhecido: x.\\u{01}" + std::string(echoed - 3, 'a') + "…(+" +
                  std::to_string(type.size() - echoed) + " bytes)");
    EXPECT_EQ(answer["message"]["payload"]["code"], "unsupported_type");

    // A message far larger than any a stranger needs is refused unread.
    stranger.call({{"op", "send"}, {"id", "r"}, {"type", "x." + std::string(1000000, 'a')}});
    do {
        answer = stranger.call({{"op", "recv"}, {"id", "r"}, {"timeout", 10}});
    } while (answer.value("frame_type", 0) == 3);
    EXPECT_EQ(answer["message"]["payload"]["message"], "mensagem grande demais") << answer.dump();
    const Json end = stranger.call({{"op", "recv"}, {"id", "r"}, {"timeout", 10}});
    EXPECT_EQ(end, (Json{{"eof", true}}));

    // Eight strangers that never read, each sending 1 MB types as fast as
    // the server takes them.
    Json ids = Json::array();
    for (int i = 0; i < 8; ++i) {
        const std::string id = "s" + std::to_string(i);
        ASSERT_EQ(stranger.call({{"op", "connect"}, {"id", id}, {"port", port}}).value("ok", false),
                  true);
        ids.push_back(id);
    }
    const std::int64_t before = testing::startPeakWindow();
    const Json flood = stranger.call({{"op", "type_flood"},
                                      {"ids", ids},
                                      {"type_bytes", 1000000},
                                      {"bytes", 32 * writeQueueMiB},
                                      {"seconds", 20}});
    ASSERT_GT(before, 0);
    EXPECT_LT(testing::peakGrowthSince(before), 64 * writeQueueMiB) << flood.dump();
    for (int i = 0; i < 8; ++i)
        stranger.call({{"op", "close"}, {"id", "s" + std::to_string(i)}});

    PythonPeer phone;
    expectServed(phone, *harness, port);
}

}  // namespace
}  // namespace quorveline
