// The real server beside crowds, each next to an honest phone: strangers of
// every kind, and a phone's own crowd of links of its certificate. Each row
// prints its figures: honest links served of those attempted, descriptors
// above the start, resident growth and log bytes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "fakes/python_peer.h"
#include "fakes/server_harness.h"
#include "support/hex.h"
#include "support/log_capture.h"
#include "support/process_memory.h"

namespace quorveline {
namespace crowd_matrix {

using namespace std::chrono_literals;
using json::Json;
using testing::PythonPeer;
using testing::ServerHarness;

constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;

// Strangers from one-time addresses of 127/8 unless said otherwise:
// stalledHellos, 19 new links a second each sending its whole ClientHello and
// then nothing; stalledHellosRenewed, 160 such links at once, each opened
// again a second after it ended; trickleHellos, 256 at once sending their
// ClientHello a byte every 0.85 s; pingers, 160 TLS links pinging every 50 ms
// that never say hello; sharedAddress, 8 silent links from the phone's own
// address; plainFlood, plain connections held 1 s silent, 400 at once;
// afterThePhone, 130 stalled ClientHellos right behind the phone's.
enum class Crowd {
    silentTcp,
    silentTls,
    badFrame,
    oversized,
    flood,
    reconnects,
    thousandLinks,
    stalledHellos,
    stalledHellosRenewed,
    trickleHellos,
    pingers,
    sharedAddress,
    plainFlood,
    afterThePhone,
};
// slowRoundTrip: 4 control links in a row over a relay with a 0.6-s round
// trip; bulkBurst: 8 bulk links at once; pausedUpload: an upload that stops
// 15 s (on the injected clock) mid-file while the crowd comes; tries: control
// links one after the other, each timed to its hello_ack; triesAfterCancel:
// the same, each right after a link closed before its hello.
enum class HonestPhone { slowRoundTrip, bulkBurst, pausedUpload, tries, triesAfterCancel };

struct Row {
    const char* name;
    Crowd crowd;
    HonestPhone phone;
    int tries = 6;
};

// A bound no load breaks, but a rule that starves the phone does.
constexpr auto honestTryBound = 15s;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The most descriptors open at once while it lives, sampled.
class DescriptorPeak {
  public:
    DescriptorPeak() : start_(openDescriptors()), peak_(start_) {
        sampler_ = std::thread([this] {
            while (!done_) {
                peak_ = std::max(peak_.load(), openDescriptors());
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    ~DescriptorPeak() { stop(); }
    std::size_t stop() {
        done_ = true;
        if (sampler_.joinable())
            sampler_.join();
        return peak_ - start_;
    }

  private:
    std::size_t start_;
    std::atomic<std::size_t> peak_;
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

class CrowdMatrix : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        const Row row = GetParam();
        if (row.phone == HonestPhone::pausedUpload)
            clock = std::make_shared<ManualClock>();
        harness = std::make_unique<ServerHarness>(ServerHarness::defaultConfig(), clock);
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        port = *harness->server->port();
        const Json identity = phone.call({{"op", "identity"}});
        fingerprint = testing::bytesFromHex(identity["fingerprint_hex"]);
        harness->trust(fingerprint, "Telefone");
        if (row.crowd == Crowd::reconnects || row.crowd == Crowd::thousandLinks) {
            const Json paths = phone.call({{"op", "identity_paths"}});
            crowd.call({{"op", "adopt"},
                        {"cert_path", paths["cert_path"]},
                        {"key_path", paths["key_path"]}});
        } else {
            crowd.call({{"op", "identity"}});
        }
    }

    void startCrowd(Crowd kind) {
        Json command = {{"op", "crowd_start"}, {"port", port}, {"seconds", 30}, {"rate", 300}};
        switch (kind) {
            case Crowd::silentTcp:
                command["kind"] = "silent_tcp";
                break;
            case Crowd::silentTls:
                command["kind"] = "silent_tls";
                break;
            case Crowd::badFrame:
                command["kind"] = "bad_frame";
                break;
            case Crowd::oversized:
                command["kind"] = "oversized";
                break;
            case Crowd::flood:
                command["kind"] = "flood";
                command["rate"] = 500;
                command["addresses"] = 249;
                break;
            case Crowd::thousandLinks:
                command["kind"] = "hello";
                command["count"] = 1000;
                command["rate"] = 500;
                command["hold"] = 60;
                break;
            case Crowd::stalledHellos:
                command.update({{"kind", "stalled_hello"},
                                {"one_time", true},
                                {"rate", 19},
                                {"threads", 2},
                                {"hold", 10}});
                break;
            case Crowd::stalledHellosRenewed:
                command.update({{"kind", "stalled_hello"},
                                {"one_time", true},
                                {"concurrent", 160},
                                {"renew", 1.0},
                                {"hold", 30},
                                {"seconds", 20}});
                break;
            case Crowd::trickleHellos:
                command.update({{"kind", "trickle_hello"},
                                {"one_time", true},
                                {"concurrent", 256},
                                {"renew", 0.5},
                                {"hold", 30},
                                {"seconds", 20}});
                break;
            case Crowd::pingers:
                command.update({{"kind", "pinger"},
                                {"one_time", true},
                                {"concurrent", 160},
                                {"renew", 1.0},
                                {"hold", 30},
                                {"seconds", 20}});
                break;
            case Crowd::sharedAddress:
                command.update({{"kind", "silent_tcp"},
                                {"concurrent", 8},
                                {"renew", 0.1},
                                {"hold", 30},
                                {"seconds", 20}});
                break;
            case Crowd::plainFlood:
                command.update({{"kind", "silent_tcp"},
                                {"one_time", true},
                                {"rate", 900},
                                {"threads", 16},
                                {"hold", 1},
                                {"seconds", 30}});
                break;
            case Crowd::afterThePhone:
                command.update({{"kind", "stalled_hello"},
                                {"one_time", true},
                                {"count", 130},
                                {"rate", 5000},
                                {"delay", 0.05},
                                {"hold", 15},
                                {"seconds", 5}});
                break;
            case Crowd::reconnects:
                return;
        }
        ASSERT_EQ(crowd.call(command).value("ok", false), true);
    }

    // Control links one after the other over a relay with a 0.6-s round trip.
    void slowPhone(int& served, int& attempted) {
        const Json relay = phone.call({{"op", "slow_relay"}, {"port", port}, {"delay", 0.3}});
        for (int i = 0; i < 4; ++i) {
            const std::string id = "slow" + std::to_string(i);
            ++attempted;
            const Json made = phone.call({{"op", "connect"}, {"id", id}, {"port", relay["port"]}});
            if (!made.value("ok", false)) {
                ADD_FAILURE() << id << " not connected: " << made.dump();
                continue;
            }
            phone.call({{"op", "hello"}, {"id", id}});
            const Json answer = nextMessage(id);
            served += answer.value("type", "") == "session.hello_ack";
            EXPECT_EQ(answer.value("type", ""), "session.hello_ack") << id << ": " << answer.dump();
            phone.call({{"op", "close"}, {"id", id}});
        }
    }

    // The next message on the phone's link, past heartbeat pings; 100 at most.
    Json nextMessage(const std::string& id) {
        for (int i = 0; i < 100; ++i) {
            const Json frame = phone.call({{"op", "recv"}, {"id", id}, {"timeout", 10}});
            if (frame.value("frame_type", 0) != 3)
                return frame.value("message", frame);  // or how the wait ended
        }
        return Json::object();
    }

    // The phone's control links one after the other, each timed to its
    // hello_ack.
    void timedTries(const Row& row, bool cancelFirst, int& served, int& attempted,
                    std::string& times) {
        const Json result = phone.call({{"op", "tries"},
                                        {"port", port},
                                        {"count", row.tries},
                                        {"gap", 1},
                                        {"cancel_first", cancelFirst}});
        attempted += row.tries;
        served += row.tries - static_cast<int>(result["failures"].size());
        EXPECT_TRUE(result["failures"].empty()) << result.dump();
        for (const auto& seconds : result["times"]) {
            const double taken = seconds.get<double>();
            times += " " + std::to_string(static_cast<int>(taken * 1000)) + "ms";
            EXPECT_LE(taken, std::chrono::duration<double>(honestTryBound).count())
                << row.name << ": " << result.dump();
        }
    }

    void bulkBurst(int& served, int& attempted) {
        Json tokens = Json::array();
        for (int i = 0; i < 8; ++i) {
            const std::string token = "burst-token-" + std::to_string(i);
            harness->transfers->addToken(token, "burst-" + std::to_string(i));
            tokens.push_back(token);
        }
        const Json burst = phone.call({{"op", "bulk_burst"}, {"port", port}, {"tokens", tokens}});
        attempted += 8;
        served += burst.value("acks", 0);
        EXPECT_EQ(burst.value("acks", 0), 8) << burst.dump();
    }

    std::shared_ptr<ManualClock> clock;
    std::unique_ptr<ServerHarness> harness;
    PythonPeer phone;
    PythonPeer crowd;
    std::uint16_t port = 0;
    Bytes fingerprint;
};

TEST_P(CrowdMatrix, EveryHonestLinkIsServedWithinTheBounds) {
    const Row row = GetParam();
    testing::LogCapture log;
    const std::int64_t rssStart = testing::startPeakWindow();
    DescriptorPeak descriptors;
    const auto began = std::chrono::steady_clock::now();
    int served = 0;
    int attempted = 0;

    std::filesystem::path file;
    if (row.phone == HonestPhone::pausedUpload) {
        // Its first quarter goes, then the phone pauses 15 s.
        file = harness->directory_ / "paused.bin";
        std::ofstream(file, std::ios::binary) << std::string(1024 * 1024, 'p');
        harness->transfers->addToken("paused-token", "paused");
        const Json upload = phone.call({{"op", "upload"},
                                        {"id", "up"},
                                        {"port", port},
                                        {"token", "paused-token"},
                                        {"transfer_id", "paused"},
                                        {"files", Json::array({file.string()})},
                                        {"stop_after", 262144}});
        ASSERT_EQ(upload.value("stopped", false), true) << upload.dump();
        for (int second = 0; second < 15; ++second) {
            clock->advance(1s);
            harness->server->heartbeatTick();
        }
    }

    startCrowd(row.crowd);
    if (row.crowd == Crowd::reconnects) {
        const Json done = crowd.call({{"op", "reconnects"}, {"port", port}, {"count", 70}});
        EXPECT_EQ(done.value("served", 0), 70) << done.dump();
    } else if (row.crowd != Crowd::afterThePhone) {
        // The crowd is under way; those that renew their links have filled
        // every place and the line.
        const bool renewing = row.crowd == Crowd::stalledHellosRenewed ||
                              row.crowd == Crowd::trickleHellos || row.crowd == Crowd::pingers ||
                              row.crowd == Crowd::sharedAddress;
        std::this_thread::sleep_for(renewing ? 3s : 500ms);
    }
    std::string times;

    switch (row.phone) {
        case HonestPhone::slowRoundTrip:
            slowPhone(served, attempted);
            break;
        case HonestPhone::bulkBurst:
            bulkBurst(served, attempted);
            break;
        case HonestPhone::tries:
            timedTries(row, false, served, attempted, times);
            break;
        case HonestPhone::triesAfterCancel:
            timedTries(row, true, served, attempted, times);
            break;
        case HonestPhone::pausedUpload: {
            ++attempted;
            // Still open: nothing arrives on it, and its transfer saw no end.
            const Json quiet = phone.call({{"op", "recv"}, {"id", "up"}, {"timeout", 1}});
            const bool open = quiet.value("timeout", false);
            served += open && harness->transfers->closures().empty();
            EXPECT_TRUE(open) << quiet.dump();
            for (const auto& [transfer, reason] : harness->transfers->closures())
                ADD_FAILURE() << transfer << " closed: " << reason;
            break;
        }
    }
    Json crowdFigures = Json::object();
    if (row.crowd == Crowd::reconnects)
        crowd.call({{"op", "crowd_close"}});
    else
        crowdFigures = crowd.call(
            {{"op", "crowd_finish"},
             {"stop", row.crowd != Crowd::thousandLinks && row.crowd != Crowd::plainFlood}});

    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const std::size_t descriptorPeak = descriptors.stop();
    const std::int64_t rssPeak = testing::peakGrowthSince(rssStart);
    // What the crowd left behind, once its links had time to end.
    std::this_thread::sleep_for(15s);
    const std::int64_t rssAfter = testing::statusBytes("VmRSS") - rssStart;
    std::int64_t logBytes = 0;
    for (const auto& line : log.lines())
        logBytes += static_cast<std::int64_t>(line.category.size() + line.message.size() + 16);
    std::printf(
        "[ figures  ] %-34s served %d/%d%s%s, crowd %s, descriptors +%zu, RSS peak +%lld KiB, "
        "+%lld KiB 15 s after, log %lld B in %.1f s\n",
        row.name, served, attempted, times.empty() ? "" : ", times", times.c_str(),
        crowdFigures.dump().c_str(), descriptorPeak, static_cast<long long>(rssPeak / kib),
        static_cast<long long>(rssAfter / kib), static_cast<long long>(logBytes), seconds);

    EXPECT_EQ(served, attempted);
    EXPECT_LT(descriptorPeak, 256u);
    EXPECT_LT(rssPeak, 64 * mib);
    EXPECT_LT(rssAfter, 16 * mib);
    // At most 64 KiB in any minute: the rows are shorter than one.
    EXPECT_LE(logBytes, 64 * kib * static_cast<std::int64_t>(1 + seconds / 60));
}

INSTANTIATE_TEST_SUITE_P(
    Crowds, CrowdMatrix,
    ::testing::Values(
        Row{"SilentTcpBesideASlowPhone", Crowd::silentTcp, HonestPhone::slowRoundTrip},
        Row{"SilentTlsBesideASlowPhone", Crowd::silentTls, HonestPhone::slowRoundTrip},
        Row{"BadFirstFramesBesideASlowPhone", Crowd::badFrame, HonestPhone::slowRoundTrip},
        Row{"OversizedFirstFramesBesideASlowPhone", Crowd::oversized, HonestPhone::slowRoundTrip},
        Row{"FloodFrom249AddressesBesideASlowPhone", Crowd::flood, HonestPhone::slowRoundTrip},
        Row{"ReconnectsBesideEightBulkLinks", Crowd::reconnects, HonestPhone::bulkBurst},
        Row{"ReconnectsBesideAPausedUpload", Crowd::reconnects, HonestPhone::pausedUpload},
        Row{"ThousandLinksBesideASlowPhone", Crowd::thousandLinks, HonestPhone::slowRoundTrip},
        Row{"ThousandLinksBesideEightBulkLinks", Crowd::thousandLinks, HonestPhone::bulkBurst},
        Row{"StalledHellosBesideTries", Crowd::stalledHellos, HonestPhone::tries},
        Row{"RenewedStalledHellosBesideTries", Crowd::stalledHellosRenewed, HonestPhone::tries},
        Row{"RenewedStalledHellosBesideASlowPhone", Crowd::stalledHellosRenewed,
            HonestPhone::slowRoundTrip},
        Row{"TrickledHellosBesideTries", Crowd::trickleHellos, HonestPhone::tries},
        Row{"PingersWithoutHelloBesideTries", Crowd::pingers, HonestPhone::tries},
        Row{"EightSilentLinksOfThePhonesAddress", Crowd::sharedAddress, HonestPhone::tries},
        Row{"PlainConnectFloodBesideTries", Crowd::plainFlood, HonestPhone::tries},
        Row{"StalledHellosRightBehindThePhone", Crowd::afterThePhone, HonestPhone::tries, 1},
        Row{"RetriesAfterACancelBesideStalledHellos", Crowd::stalledHellosRenewed,
            HonestPhone::triesAfterCancel, 3}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace crowd_matrix
}  // namespace quorveline
