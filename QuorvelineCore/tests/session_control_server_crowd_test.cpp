// The real server beside crowds, each next to an honest phone: strangers of
// every kind, and a phone's own crowd of links of its certificate. Each row
// prints its figures: honest links served of those attempted and each timed
// try, descriptors above the start beside their bounds, the admission's
// fullest places and line, the longest a link held a place, resident growth
// and log bytes.
#include <gtest/gtest.h>
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <thread>
#include <vector>

#include "QuorvelineCore/admission/descriptor_budget.h"
#include "QuorvelineCore/session/tls_connection.h"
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
using Seconds = std::chrono::duration<double>;

constexpr std::int64_t kib = 1024;
constexpr std::int64_t mib = 1024 * kib;

// Strangers from one-time addresses of 127/8 unless said otherwise:
// stalledHellos, 19 new links a second each sending its whole ClientHello and
// then nothing; stalledHellosRenewed, 160 such links at once, each opened
// again a second after it ended; trickleHellos, 256 at once sending their
// ClientHello a byte every 0.85 s; pingers, 160 TLS links pinging every 50 ms
// that never say hello; sharedAddress, 8 silent links from the phone's own
// address; plainFlood, plain connections held 1 s silent, 900 a second;
// afterThePhone, 130 stalled ClientHellos right behind the phone's;
// thousandStalledHellos, 1,000 links at once sending a whole ClientHello and
// then nothing, each opened again as soon as it ends; steppers, 50 new a
// second each sending each whole message of its handshake (ClientHello, last
// TLS flight, hello, pairing request) 0.9 s after the last; fiveThousandHellos,
// 5,000 whole ClientHellos sent as fast as they connect, never renewed;
// fiveThousandHellosRenewed, the same, each opened again from a new address
// as soon as it ends; tenThousandHellosRenewed, the same with 10,000;
// stalledFrom249, 4,482 silent links from 249 addresses, each opened again
// as soon as it ends; helloPingers, as many strangers as there are places, that
// finish TLS and say hello, unpaired, then send ping frames of 1,000 bytes at
// 6,000 B/s each and never ask to pair; pacedLastFlights, 170 new a second each
// sending its ClientHello at once, then its last TLS flight (a 14-KB
// certificate) and a 16-KiB first frame at 2.5 KiB/s, one byte short;
// fasterPacedLastFlights, the same at 4 KiB/s; requestersOfOneCertificate, 672
// links at once with one certificate from 42 addresses (16 each) that know the
// invitation's token: each sends its ClientHello, its last TLS flight, its
// hello and a pairing request with the right proof, answers every ping and
// keeps its link until the server ends it, opening another a second later;
// requestersOfTheirOwn, the same with 700 links of 700 certificates.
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
    thousandStalledHellos,
    steppers,
    fiveThousandHellos,
    stalledFrom249,
    helloPingers,
    fiveThousandHellosRenewed,
    tenThousandHellosRenewed,
    pacedLastFlights,
    fasterPacedLastFlights,
    requestersOfOneCertificate,
    requestersOfTheirOwn,
};
// slowRoundTrip: 4 control links in a row over a relay with a 0.6-s round
// trip; bulkBurst: 8 bulk links at once; pausedUpload: an upload that stops
// 15 s (on the injected clock) mid-file while the crowd comes; tries: control
// links one after the other, each timed to its hello_ack; triesAfterCancel:
// the same, each right after a link closed before its hello; relayTries: the
// tries over a relay adding 1.2 s of round trip; largeOffer: a control link
// that, once answered, offers 1,600 files with long names at 2 Mbit/s, timed
// to the offer's answer; delayedTries: the tries over a network whose
// packets are held beneath TCP for a 1.5-s round trip, which the server's
// system measures.
enum class HonestPhone {
    slowRoundTrip,
    bulkBurst,
    pausedUpload,
    tries,
    triesAfterCancel,
    relayTries,
    largeOffer,
    delayedTries,
};

// A bound no load breaks, but a rule that starves the phone does.
constexpr std::chrono::milliseconds honestTryBound = 15s;

// What a phone waits beside the large crowds on an idle computer (target),
// and what a try is held to (bound): on two cores that other work keeps
// busy the server and the crowd get a fraction of them. Beside 5,000 whole
// ClientHellos the phone waits for the server to answer those ahead of it,
// some 1.5 ms of its processor each (TLS), and a busy machine stretches that
// most.
struct Wait {
    std::chrono::milliseconds target;
    std::chrono::milliseconds bound;
};
constexpr Wait crowdWait{5s, 15s};          // 1,000 stalled strangers, 50 new a second
constexpr Wait stalledLinksWait{10s, 30s};  // 4,482 stalled links from 249 addresses
constexpr Wait wholeHellosWait{10s, 60s};   // 5,000 whole ClientHellos
// Whole ClientHellos renewed as soon as the server ends them: the phone's
// waits in line with thousands of them.
constexpr Wait renewedHellosWait{5s, 60s};
// Strangers whose pairing requests would wait on the person: they hold a
// place each only for their handshake, as any stranger.
constexpr Wait requestersWait{5s, 5s};

struct Row {
    const char* name;
    Crowd crowd;
    HonestPhone phone;
    int tries = 6;
    // Each timed try's wait, if the row says, on top of the time its own
    // link takes alone (a relay's round trips, an offer's bytes at its
    // pace); without one a try is held to honestTryBound.
    std::optional<Wait> wait = std::nullopt;
    double gap = 1;  // seconds between two tries

    double targetSeconds() const { return wait ? Seconds(wait->target).count() : 0; }
    double boundSeconds() const { return Seconds(wait ? wait->bound : honestTryBound).count(); }
};

void PrintTo(const Row& row, std::ostream* out) {
    *out << row.name;
}

// Relayed tries: the relay adds this each way, and a try takes two round
// trips (TLS, then the hello) before its answer.
constexpr double relayDelay = 0.6;
constexpr double relayOwnTime = 2 * 2 * relayDelay;
// The slow network's round trip; a try takes three (the connection, TLS,
// then the hello) before its answer.
constexpr double networkRoundTrip = 1.5;
constexpr double networkOwnTime = 3 * networkRoundTrip;
// The offer: 1,600 files with names of 255 bytes, about 0.5 MB, paced at
// 2 Mbit/s.
constexpr int offerFiles = 1600;
constexpr int offerNameBytes = 255;
constexpr double offerPace = 250'000;
// Links of the honest phone the server may hold besides the crowd's: a try
// and the one it cancelled, a burst of bulk links and its control link.
constexpr std::size_t honestLinks = 16;
// As many unpaired strangers pinging after their hello as the network's
// admission has places.
constexpr int helloPingers = static_cast<int>(ControlServer::networkAdmission.places);
// Strangers that know the invitation's token: one certificate's links from
// 42 addresses, as many as those hold (16 each), or links of as many
// certificates.
constexpr int requestersOfOneCertificate = 42 * 16;
constexpr int requestersOfTheirOwn = 700;

std::size_t openDescriptors() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count;
}

// The most descriptors open at once, and the fullest the server's admission
// was (places taken, links waiting), while it lives, sampled every 100 ms:
// a crowd fills them for seconds, and counting thousands of descriptors
// takes the server's own time.
class Peaks {
  public:
    // What the process held at its highest sampled resident size: the
    // allocator's blocks in use and free, and the admission's counts then.
    struct AtPeak {
        std::int64_t resident = 0;
        std::int64_t inUse = 0;
        std::int64_t freeHeld = 0;
        std::int64_t mapped = 0;
        std::size_t places = 0;
        std::size_t line = 0;
    };

    // `residentStart`: the resident size the row's peak is measured from.
    Peaks(ControlServer& server, std::int64_t residentStart)
        : start_(openDescriptors()), descriptors_(start_) {
        heapStart_ = sample(residentStart, 0, 0);
        sampler_ = std::thread([this, &server] {
            while (!done_) {
                descriptors_ = std::max(descriptors_.load(), openDescriptors());
                const auto places = server.pendingLinkCount();
                const auto line = server.waitingLinkCount();
                places_ = std::max(places_.load(), places);
                line_ = std::max(line_.load(), line);
                awaiting_ = std::max(awaiting_.load(), server.awaitingPersonCount());
                // The allocator is walked only at a new high, which comes
                // seldom once the crowd is up.
                const std::int64_t resident = testing::statusBytes("VmRSS");
                if (resident > atPeak_.resident)
                    atPeak_ = sample(resident, places, line);
                std::this_thread::sleep_for(100ms);
            }
        });
    }
    ~Peaks() { stop(); }
    void stop() {
        done_ = true;
        if (sampler_.joinable())
            sampler_.join();
    }
    std::size_t descriptors() const { return descriptors_ - start_; }
    std::size_t places() const { return places_; }
    std::size_t line() const { return line_; }
    std::size_t awaitingPerson() const { return awaiting_; }
    // After stop(): the highest sample, over the start.
    std::string describeAtPeak() const {
        char text[200];
        std::snprintf(text, sizeof text,
                      "RSS +%lld KiB (in use +%lld, free held +%lld, mapped +%lld) with %zu "
                      "places and %zu waiting",
                      static_cast<long long>((atPeak_.resident - heapStart_.resident) / 1024),
                      static_cast<long long>((atPeak_.inUse - heapStart_.inUse) / 1024),
                      static_cast<long long>((atPeak_.freeHeld - heapStart_.freeHeld) / 1024),
                      static_cast<long long>((atPeak_.mapped - heapStart_.mapped) / 1024),
                      atPeak_.places, atPeak_.line);
        return text;
    }

  private:
    static AtPeak sample(std::int64_t resident, std::size_t places, std::size_t line) {
        const auto heap = ::mallinfo2();
        return {resident,
                static_cast<std::int64_t>(heap.uordblks),
                static_cast<std::int64_t>(heap.fordblks),
                static_cast<std::int64_t>(heap.hblkhd),
                places,
                line};
    }

    std::size_t start_;
    std::atomic<std::size_t> descriptors_;
    std::atomic<std::size_t> places_{0};
    std::atomic<std::size_t> line_{0};
    std::atomic<std::size_t> awaiting_{0};
    AtPeak heapStart_;
    AtPeak atPeak_;  // the sampler's until stop()
    std::atomic<bool> done_{false};
    std::thread sampler_;
};

double medianOf(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t half = values.size() / 2;
    return values.size() % 2 ? values[half] : (values[half - 1] + values[half]) / 2;
}

// The honest phone's timed tries: each one's seconds (to its end, for one
// that failed), against its target (none: 0) and its bound. Every row's
// server starts knowing no address: the tries come from one address, which
// the server knows once a try from it got through (the server remembers it
// as the link's TLS ends), so the first try comes from an address it has
// not seen and waits in line with the strangers, and the later ones from a
// known address, as a paired phone coming back.
struct Tries {
    std::vector<double> seconds;
    std::vector<bool> failed;
    std::vector<bool> fromKnown;
    double target = 0;
    double bound = 0;

    // From a Python peer's answer: "times", and "failures" naming their "try".
    void take(const Json& result) {
        const std::size_t first = seconds.size();
        for (const auto& taken : result["times"]) {
            seconds.push_back(taken.get<double>());
            failed.push_back(false);
        }
        for (const auto& failure : result["failures"]) {
            const std::size_t index = first + failure.value("try", std::size_t{0});
            if (index < failed.size())
                failed[index] = true;
        }
        bool known = false;
        for (std::size_t i = first; i < seconds.size(); ++i) {
            fromKnown.push_back(known);
            known = known || !failed[i];
        }
    }

    double slowest() const {
        return seconds.empty() ? 0 : *std::max_element(seconds.begin(), seconds.end());
    }
    double median() const { return medianOf(seconds); }
    // The median of the tries from a known address, or from an unseen one.
    double medianFrom(bool known) const {
        std::vector<double> chosen;
        for (std::size_t i = 0; i < seconds.size(); ++i) {
            if (fromKnown[i] == known)
                chosen.push_back(seconds[i]);
        }
        return medianOf(std::move(chosen));
    }
    std::string describe() const {
        if (seconds.empty())
            return "";
        std::string text = ", times";
        for (std::size_t i = 0; i < seconds.size(); ++i)
            text += " " + std::to_string(static_cast<int>(seconds[i] * 1000)) + "ms (" +
                    (fromKnown[i] ? "known" : "unseen") + (failed[i] ? ", failed)" : ")");
        char figures[192];
        std::snprintf(figures, sizeof figures,
                      " (slowest %.2f s, median %.2f s, median from a known address %.2f s, "
                      "from an unseen one %.2f s",
                      slowest(), median(), medianFrom(true), medianFrom(false));
        text += figures;
        if (target > 0) {
            std::size_t within = 0;
            for (std::size_t i = 0; i < seconds.size(); ++i)
                within += !failed[i] && seconds[i] <= target;
            std::snprintf(figures, sizeof figures, ", %zu of %zu within %.1f s", within,
                          seconds.size(), target);
            text += figures;
        }
        std::snprintf(figures, sizeof figures, ", bound %.1f s)", bound);
        return text + figures;
    }
};

class CrowdMatrix : public ::testing::TestWithParam<Row> {
  protected:
    void SetUp() override {
        const Row row = GetParam();
        if (row.phone == HonestPhone::pausedUpload)
            clock = std::make_shared<ManualClock>();
        harness = std::make_unique<ServerHarness>(ServerHarness::defaultConfig(), clock);
        // Every stranger is an attempt and most a rejection: kept, they would
        // be the test's own memory growing with the crowd.
        harness->events.keepOnly([](const ControlServerEvent& event) {
            return !std::holds_alternative<server_event::ConnectionAttempt>(event) &&
                   !std::holds_alternative<server_event::ConnectionRejected>(event) &&
                   !std::holds_alternative<server_event::PairingConfirmationNeeded>(event) &&
                   !std::holds_alternative<server_event::PairingWithdrawn>(event);
        });
        harness->server->start(std::nullopt, std::nullopt, std::nullopt);
        ASSERT_TRUE(harness->waitForEvents<server_event::Listening>(1));
        port = *harness->server->port();
        const Json identity = phone.call({{"op", "identity"}});
        fingerprint = testing::bytesFromHex(identity["fingerprint_hex"]);
        harness->trust(fingerprint, "Telefone");
        if (row.phone == HonestPhone::delayedTries) {
            const Json link =
                phone.call({{"op", "delayed_link"}, {"round_trip", networkRoundTrip}});
            ASSERT_TRUE(link.value("ok", false) || link.contains("unavailable")) << link.dump();
            if (!link.value("ok", false))
                GTEST_SKIP() << "no slow network can be made here (network namespaces and TUN "
                                "devices need root): "
                             << link.dump();
        }
        if (row.crowd == Crowd::reconnects || row.crowd == Crowd::thousandLinks) {
            const Json paths = phone.call({{"op", "identity_paths"}});
            crowd.call({{"op", "adopt"},
                        {"cert_path", paths["cert_path"]},
                        {"key_path", paths["key_path"]}});
        } else {
            crowd.call({{"op", "identity"}});
        }
        if (row.crowd == Crowd::requestersOfOneCertificate ||
            row.crowd == Crowd::requestersOfTheirOwn) {
            // The person opened the invitation, and the strangers read its
            // token off the screen.
            const auto invitation = harness->pairingWindow->open("127.0.0.1", port);
            const Json scanned = crowd.call({{"op", "scan"}, {"uri", invitation.uriString()}});
            ASSERT_TRUE(scanned.value("ok", false)) << scanned.dump();
        }
    }

    // Starts the crowd; answers when it is under way, or full for the crowds
    // that fill up, as crowd_wait takes it.
    Json startCrowd(Crowd kind) {
        Json command = {{"op", "crowd_start"}, {"port", port}, {"seconds", 30}, {"rate", 300}};
        Json full = {{"op", "crowd_wait"}, {"opened", 4}};  // every worker under way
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
                // Past the links one device may hold, twice over.
                full = {{"op", "crowd_wait"}, {"open", 2 * ControlServer::maxLinksPerDevice}};
                break;
            case Crowd::stalledHellos:
                command.update({{"kind", "stalled_hello"},
                                {"one_time", true},
                                {"rate", 19},
                                {"threads", 2},
                                {"hold", 10}});
                full["opened"] = 2;
                break;
            case Crowd::stalledHellosRenewed:
                command.update({{"kind", "stalled_hello"},
                                {"one_time", true},
                                {"concurrent", 160},
                                {"renew", 1.0},
                                {"hold", 30},
                                {"seconds", 20}});
                full = {{"op", "crowd_wait"}, {"open", 160}};
                break;
            case Crowd::trickleHellos:
                command.update({{"kind", "trickle_hello"},
                                {"one_time", true},
                                {"concurrent", 256},
                                {"renew", 0.5},
                                {"hold", 30},
                                {"seconds", 20}});
                full = {{"op", "crowd_wait"}, {"open", 256}};
                break;
            case Crowd::pingers:
                command.update({{"kind", "pinger"},
                                {"one_time", true},
                                {"concurrent", 160},
                                {"renew", 1.0},
                                {"hold", 30},
                                {"seconds", 20}});
                full = {{"op", "crowd_wait"}, {"open", 160}};
                break;
            case Crowd::sharedAddress:
                command.update({{"kind", "silent_tcp"},
                                {"concurrent", 8},
                                {"renew", 0.1},
                                {"hold", 30},
                                {"seconds", 20}});
                full = {{"op", "crowd_wait"}, {"open", 8}};
                break;
            case Crowd::plainFlood:
                command.update({{"kind", "silent_tcp"},
                                {"one_time", true},
                                {"rate", 900},
                                {"threads", 16},
                                {"hold", 1},
                                {"seconds", 20}});
                full["opened"] = 16;
                break;
            case Crowd::afterThePhone:
                command.update({{"kind", "stalled_hello"},
                                {"one_time", true},
                                {"count", 130},
                                {"rate", 5000},
                                {"delay", 0.05},
                                {"hold", 15},
                                {"seconds", 5}});
                full = nullptr;  // it comes after the phone's ClientHello
                break;
            case Crowd::thousandStalledHellos:
                command.update({{"kind", "stalled_hello"},
                                {"swarm", true},
                                {"links", 1000},
                                {"renew", true},
                                {"seconds", 60}});
                full = {{"op", "crowd_wait"}, {"open", 1000}, {"opened", 1000}};
                break;
            case Crowd::steppers:
                command.update(
                    {{"kind", "steppers"}, {"rate", 50}, {"step", 0.9}, {"seconds", 60}});
                // The first have sent their last message: as many hold places
                // as will.
                full = {{"op", "crowd_wait"}, {"opened", 180}};
                break;
            case Crowd::fiveThousandHellos:
                command.update(
                    {{"kind", "stalled_hello"}, {"swarm", true}, {"links", 5000}, {"seconds", 60}});
                full = {{"op", "crowd_wait"}, {"opened", 5000}};
                break;
            case Crowd::fiveThousandHellosRenewed:
            case Crowd::tenThousandHellosRenewed: {
                const int links = kind == Crowd::fiveThousandHellosRenewed ? 5000 : 10000;
                command.update({{"kind", "stalled_hello"},
                                {"swarm", true},
                                {"links", links},
                                {"renew", true},
                                {"seconds", 60}});
                full = {{"op", "crowd_wait"}, {"opened", links}};
                break;
            }
            case Crowd::stalledFrom249:
                command.update({{"kind", "silent_tcp"},
                                {"swarm", true},
                                {"links", 4482},
                                {"addresses", 249},
                                {"renew", true},
                                {"seconds", 60}});
                full = {{"op", "crowd_wait"}, {"open", 4482}, {"opened", 4482}};
                break;
            case Crowd::helloPingers:
                command.update({{"kind", "hello_pinger"},
                                {"one_time", true},
                                {"count", helloPingers},
                                {"rate", 200},
                                {"threads", 4},
                                {"hold", 30},
                                {"seconds", 10}});
                full = {{"op", "crowd_wait"}, {"opened", helloPingers}};
                break;
            case Crowd::pacedLastFlights:
            case Crowd::fasterPacedLastFlights:
                command.update({{"kind", "pacers"},
                                {"rate", 170},
                                {"pace", kind == Crowd::pacedLastFlights ? 2560 : 4096},
                                {"cert_bytes", 14000},
                                {"frame_bytes", 16384},
                                {"seconds", 45}});
                full = {{"op", "crowd_wait"}, {"opened", 1360}};  // 8 s of them
                break;
            case Crowd::requestersOfOneCertificate:
            case Crowd::requestersOfTheirOwn: {
                const bool one = kind == Crowd::requestersOfOneCertificate;
                const int links = one ? requestersOfOneCertificate : requestersOfTheirOwn;
                command.update({{"kind", "requesters"},
                                {"links", links},
                                {"addresses", one ? 42 : links},
                                {"certificates", one ? 1 : links},
                                {"renew", 1.0},
                                {"seconds", 60}});
                full = {{"op", "crowd_wait"}, {"opened", links}};
                break;
            }
            case Crowd::reconnects:
                return Json::object();
        }
        EXPECT_EQ(crowd.call(command).value("ok", false), true);
        if (full.is_null())
            return Json::object();
        full["timeout"] = 30;
        const Json status = crowd.call(full);
        EXPECT_TRUE(status.value("reached", false))
            << "the crowd did not fill up in 30 s: " << status.dump();
        return status;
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

    // The phone's control links to port `to` (the server's, or a relay's)
    // one after the other, each timed to its hello_ack; `ownTime` is what a
    // try takes alone.
    void timedTries(const Row& row, bool cancelFirst, std::uint16_t to, double ownTime, int& served,
                    int& attempted, Tries& tries, bool delayed = false) {
        tries.target = row.wait ? row.targetSeconds() + ownTime : 0;
        tries.bound = row.boundSeconds() + ownTime;
        const Json result = phone.call({{"op", "tries"},
                                        {"port", to},
                                        {"count", row.tries},
                                        {"gap", row.gap},
                                        {"cancel_first", cancelFirst},
                                        {"delayed", delayed},
                                        {"timeout", tries.bound + 5}});
        attempted += row.tries;
        served += row.tries - static_cast<int>(result["failures"].size());
        EXPECT_TRUE(result["failures"].empty()) << result.dump();
        tries.take(result);
    }

    // Offers of 1,600 files, each on a new link after its hello_ack, paced at
    // 2 Mbit/s, each timed from its connect to the offer's answer. The
    // server takes 1,000 files in one offer at most: it declines these whole,
    // once it has read all of each.
    void largeOffers(const Row& row, int& served, int& attempted, Tries& tries) {
        const Json result = phone.call({{"op", "paced_offer"},
                                        {"port", port},
                                        {"count", row.tries},
                                        {"gap", row.gap},
                                        {"files", offerFiles},
                                        {"name_bytes", offerNameBytes},
                                        {"pace", offerPace},
                                        {"timeout", row.boundSeconds() + 5}});
        attempted += row.tries;
        served += row.tries - static_cast<int>(result["failures"].size());
        EXPECT_TRUE(result["failures"].empty()) << result.dump();
        for (const auto& answer : result["answers"])
            EXPECT_EQ(answer.value("reason", ""), "too_many_files") << answer.dump();
        const double offerBytes = result.value("bytes", 0);
        EXPECT_GT(offerBytes, 450'000) << "an offer as large as a phone's 1,600 files";
        tries.target = row.wait ? row.targetSeconds() + offerBytes / offerPace : 0;
        tries.bound = row.boundSeconds() + offerBytes / offerPace;
        tries.take(result);
        std::printf("[ offers   ] %s: %.0f bytes each, hello_acks after%s s\n", row.name,
                    offerBytes, result["hellos"].dump().c_str());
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

    // Waits until the resident size is back within `margin` of `start`, 15 s
    // at most; answers the growth left and the seconds it took.
    static std::pair<std::int64_t, double> residentBackWithin(std::int64_t start,
                                                              std::int64_t margin) {
        const auto began = std::chrono::steady_clock::now();
        std::int64_t growth = testing::statusBytes("VmRSS") - start;
        while (growth >= margin && std::chrono::steady_clock::now() - began < 15s) {
            std::this_thread::sleep_for(100ms);
            growth = testing::statusBytes("VmRSS") - start;
        }
        return {growth, Seconds(std::chrono::steady_clock::now() - began).count()};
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
    Peaks peaks(*harness->server, rssStart);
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

    const Json ramp = startCrowd(row.crowd);
    if (row.crowd == Crowd::reconnects) {
        const Json done = crowd.call({{"op", "reconnects"}, {"port", port}, {"count", 70}});
        EXPECT_EQ(done.value("served", 0), 70) << done.dump();
    }
    Tries tries;

    switch (row.phone) {
        case HonestPhone::slowRoundTrip:
            slowPhone(served, attempted);
            break;
        case HonestPhone::bulkBurst:
            bulkBurst(served, attempted);
            break;
        case HonestPhone::tries:
            timedTries(row, false, port, 0, served, attempted, tries);
            break;
        case HonestPhone::triesAfterCancel:
            timedTries(row, true, port, 0, served, attempted, tries);
            break;
        case HonestPhone::relayTries: {
            const Json relay =
                phone.call({{"op", "slow_relay"}, {"port", port}, {"delay", relayDelay}});
            timedTries(row, false, relay["port"].get<std::uint16_t>(), relayOwnTime, served,
                       attempted, tries);
            break;
        }
        case HonestPhone::largeOffer:
            largeOffers(row, served, attempted, tries);
            break;
        case HonestPhone::delayedTries:
            timedTries(row, false, port, networkOwnTime, served, attempted, tries, true);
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
    if (row.crowd == Crowd::helloPingers) {
        // Pinging keeps no stranger: each is closed once its request to
        // pair is overdue, or sooner for a waiter.
        const Json closed = crowd.call(
            {{"op", "crowd_wait"}, {"ended", ramp.value("opened", helloPingers)}, {"timeout", 20}});
        EXPECT_TRUE(closed.value("reached", false))
            << "strangers still connected 20 s after the tries: " << closed.dump();
    }
    Json crowdFigures = Json::object();
    if (row.crowd == Crowd::reconnects)
        crowd.call({{"op", "crowd_close"}});
    else
        crowdFigures =
            crowd.call({{"op", "crowd_finish"}, {"stop", row.crowd != Crowd::thousandLinks}});

    peaks.stop();
    const double longestPlace = Seconds(harness->server->longestAdmissionPlace()).count();
    const std::int64_t rssPeak = testing::peakGrowthSince(rssStart);
    // What the crowd left behind, once its links ended and the server gave
    // their memory back.
    const auto [rssAfter, settled] = residentBackWithin(rssStart, 16 * mib);
    const double seconds = Seconds(std::chrono::steady_clock::now() - began).count();
    std::int64_t logBytes = 0;
    for (const auto& line : log.lines())
        logBytes += static_cast<std::int64_t>(line.category.size() + line.message.size() + 16);

    // Descriptors: one a link the crowd held at once, the connections
    // lingering after their close and the phone's few; and never more than
    // the admission's places and line hold besides them.
    const std::size_t strangersAtOnce =
        row.crowd == Crowd::reconnects ? 70 : crowdFigures.value("peak_open", std::size_t{0});
    const std::size_t crowdBound = strangersAtOnce + TlsConnection::maxLingering + honestLinks;
    const auto admission =
        fitToDescriptors(ControlServer::networkAdmission, listenerDescriptorShare());
    const std::size_t admissionBound =
        admission.places + admission.waitingLine + TlsConnection::maxLingering + honestLinks;

    std::printf(
        "[ figures  ] %-40s served %d/%d%s, crowd %s (ready after %.2f s), descriptors +%zu "
        "(bounds %zu by the crowd, %zu by the admission), places at most %zu, line at most %zu, "
        "waiting on the person at most %zu, longest in a place %.2f s, RSS %lld KiB at the start, "
        "peak +%lld KiB, +%lld KiB %.1f s after, highest sample %s, log %lld B, row %.1f s\n",
        row.name, served, attempted, tries.describe().c_str(), crowdFigures.dump().c_str(),
        ramp.value("waited", 0.0), peaks.descriptors(), crowdBound, admissionBound, peaks.places(),
        peaks.line(), peaks.awaitingPerson(), longestPlace, static_cast<long long>(rssStart / kib),
        static_cast<long long>(rssPeak / kib), static_cast<long long>(rssAfter / kib), settled,
        peaks.describeAtPeak().c_str(), static_cast<long long>(logBytes), seconds);

    EXPECT_EQ(served, attempted);
    for (const double taken : tries.seconds)
        EXPECT_LE(taken, tries.bound) << row.name << ": a try took " << taken << " s";
    if (served < attempted || tries.slowest() > tries.bound) {
        // How the admission and the server saw it: their folded lines.
        for (const auto& line : log.lines())
            std::printf("[ log      ] %s: %s\n", line.category.c_str(), line.message.c_str());
    }
    // Waiting on the person never ages: one link of a certificate waits, and
    // no more in all than the person is asked at once.
    EXPECT_LE(peaks.awaitingPerson(), row.crowd == Crowd::requestersOfOneCertificate
                                          ? 1
                                          : ControlServer::pairingsAwaitingPerson);
    EXPECT_LE(peaks.descriptors(), crowdBound);
    EXPECT_LE(peaks.descriptors(), admissionBound);
    EXPECT_LT(rssPeak, 64 * mib);
    EXPECT_LT(rssAfter, 16 * mib) << "still so much 15 s after the crowd ended";
    // Every line a stranger can cause is folded: the first of each kind, then
    // at most 64 KiB a minute.
    EXPECT_LE(logBytes, 8 * kib + static_cast<std::int64_t>(64 * kib * seconds / 60));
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
            HonestPhone::triesAfterCancel, 3},
        Row{"ThousandStalledHellosBesideTries", Crowd::thousandStalledHellos, HonestPhone::tries, 5,
            crowdWait, 0.5},
        Row{"FiftySteppingStrangersASecondBesideTries", Crowd::steppers, HonestPhone::tries, 5,
            crowdWait, 0.5},
        Row{"FiveThousandWholeHellosBesideTries", Crowd::fiveThousandHellos, HonestPhone::tries, 4,
            wholeHellosWait, 0.5},
        Row{"StalledLinksFrom249AddressesBesideTries", Crowd::stalledFrom249, HonestPhone::tries, 5,
            stalledLinksWait, 0.5},
        Row{"ThousandStalledHellosBesideALargeOffer", Crowd::thousandStalledHellos,
            HonestPhone::largeOffer, 3, crowdWait, 0.5},
        Row{"ThousandStalledHellosBesideARelay", Crowd::thousandStalledHellos,
            HonestPhone::relayTries, 3, crowdWait, 0.5},
        Row{"PlainConnectFloodBesideARelay", Crowd::plainFlood, HonestPhone::relayTries, 3,
            crowdWait, 0.5},
        Row{"UnpairedStrangersPingingAfterTheirHelloBesideTries", Crowd::helloPingers,
            HonestPhone::tries, 5, crowdWait, 0.5},
        Row{"FiveThousandRenewedWholeHellosBesideTries", Crowd::fiveThousandHellosRenewed,
            HonestPhone::tries, 3, renewedHellosWait, 0.5},
        Row{"FiveThousandRenewedWholeHellosBesideASlowNetwork", Crowd::fiveThousandHellosRenewed,
            HonestPhone::delayedTries, 3, renewedHellosWait, 0.5},
        Row{"TenThousandRenewedWholeHellosBesideTries", Crowd::tenThousandHellosRenewed,
            HonestPhone::tries, 3, renewedHellosWait, 0.5},
        Row{"TenThousandRenewedWholeHellosBesideASlowNetwork", Crowd::tenThousandHellosRenewed,
            HonestPhone::delayedTries, 3, renewedHellosWait, 0.5},
        Row{"PacedLastFlightsBesideTries", Crowd::pacedLastFlights, HonestPhone::tries, 5,
            crowdWait, 0.5},
        Row{"FasterPacedLastFlightsBesideTries", Crowd::fasterPacedLastFlights, HonestPhone::tries,
            5, crowdWait, 0.5},
        Row{"PacedLastFlightsBesideASlowNetwork", Crowd::pacedLastFlights,
            HonestPhone::delayedTries, 3, crowdWait, 0.5},
        Row{"OneCertificatesPairingRequestsBesideTries", Crowd::requestersOfOneCertificate,
            HonestPhone::tries, 5, requestersWait, 0.5},
        Row{"OneCertificatesPairingRequestsBesideASlowNetwork", Crowd::requestersOfOneCertificate,
            HonestPhone::delayedTries, 3, requestersWait, 0.5},
        Row{"SevenHundredCertificatesPairingRequestsBesideTries", Crowd::requestersOfTheirOwn,
            HonestPhone::tries, 5, requestersWait, 0.5},
        Row{"SevenHundredCertificatesPairingRequestsBesideASlowNetwork",
            Crowd::requestersOfTheirOwn, HonestPhone::delayedTries, 3, requestersWait, 0.5}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace crowd_matrix
}  // namespace quorveline
