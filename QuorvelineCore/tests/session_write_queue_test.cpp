// A peer that sends without ever reading what it is answered: the server
// stops reading it once its queue is full, ends it when the queue stays full,
// and keeps serving everyone else.
#include <gtest/gtest.h>

#include <fstream>

#include "fakes/python_peer.h"
#include "fakes/server_harness.h"

namespace quorveline {
namespace {

using json::Json;
using testing::PythonPeer;
using testing::ServerHarness;
using namespace std::chrono_literals;

constexpr std::int64_t MiB = 1024 * 1024;

// A line of /proc/self/status, in bytes.
std::int64_t statusBytes(const std::string& key) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stoll(line.substr(key.size() + 1)) * 1024;
    }
    return -1;
}

TEST(WriteQueue, APeerThatNeverReadsCannotGrowTheProcessAndAPhoneIsStillServed) {
    auto config = ServerHarness::defaultConfig();
    config.channelHeartbeat = {250ms, 3s};
    // The queue's bound is under test, not the hello deadline.
    config.helloDeadline = 60s;
    ServerHarness harness(config);
    harness.server->start(std::nullopt, std::nullopt, std::nullopt);
    ASSERT_TRUE(harness.waitForEvents<server_event::Listening>(1));
    const auto port = *harness.server->port();

    PythonPeer stranger;
    stranger.call({{"op", "identity"}});
    ASSERT_EQ(stranger.call({{"op", "connect"}, {"id", "x"}, {"port", port}}).value("ok", false),
              true);
    // The peak from here on is what the flood costs.
    std::ofstream("/proc/self/clear_refs") << "5";
    const std::int64_t before = statusBytes("VmRSS");
    const Json flood =
        stranger.call({{"op", "pings"}, {"id", "x"}, {"bytes", 64 * MiB}, {"seconds", 30}});
    const std::int64_t peak = statusBytes("VmHWM");
    ASSERT_GT(before, 0);
    EXPECT_LT(peak - before, 32 * MiB) << flood.dump();
    // Its queue never drained: the link was ended, not left to hold memory.
    EXPECT_EQ(flood.value("broken", false), true) << flood.dump();

    PythonPeer phone;
    const Json identity = phone.call({{"op", "identity"}});
    Bytes fingerprint;
    const std::string hex = identity["fingerprint_hex"];
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        fingerprint.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    harness.trust(fingerprint);
    ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "c"}, {"port", port}}).value("ok", false),
              true);
    phone.call({{"op", "hello"}, {"id", "c"}});
    Json answer;
    do {  // the server's heartbeat pings may come first
        answer = phone.call({{"op", "recv"}, {"id", "c"}, {"timeout", 10}});
    } while (answer.value("frame_type", 0) == 3);
    EXPECT_EQ(answer["message"]["type"], "session.hello_ack") << answer.dump();
}

}  // namespace
}  // namespace quorveline
