// The listener against peers that try to wear it out: connections that never
// finish the key agreement, a flood that uses up the descriptors, a peer that
// never reads its answers. Each time the receiver's memory and processor stay
// bounded and an honest sender is still served afterwards.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "NearbyShare/engine/tcp_transport.h"
#include "nearby_testing.h"
#include "receiver_harness.h"
#include "support/log_capture.h"

namespace quorveline::nearby {
namespace {

using testing::ReceiverHarness;

constexpr long maxRssGrowthKiB = 64 * 1024;

// The highest resident size this process reached so far.
long peakRssKiB() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

nlohmann::json hostile(const std::string& port, std::vector<std::string> args) {
    args.insert(args.begin(), {"--port", port});
    return testing::runPython("quickshare_hostile_peer.py", args, std::chrono::minutes{2});
}

// An honest sender's text offer, accepted by the harness's app.
void expectHonestSenderServed(const std::string& port) {
    const auto result =
        testing::runPython("quickshare_sender.py", {"--port", port, "--scenario", "text"});
    EXPECT_EQ(result["responses"], nlohmann::json::array({"ACCEPT"}));
}

std::size_t linesContaining(const quorveline::testing::LogCapture& log, const std::string& part) {
    const auto messages = log.messages();
    return static_cast<std::size_t>(
        std::count_if(messages.begin(), messages.end(),
                      [&](const std::string& m) { return m.find(part) != std::string::npos; }));
}

bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds patience = std::chrono::seconds{10}) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done() && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    return done();
}

// Connections that never finish the key agreement hold no more places than
// the admission gives, in all and for one address (the rest wait unread for
// theirs, none refused for its address), and each is closed by its deadline
// or for a newcomer; lines about those closed for others are folded.
// A listener of few places and a short line, so that a few hundred strangers
// fill both.
AdmissionPolicy::Limits fewPlaces() {
    AdmissionPolicy::Limits limits;
    limits.places = 64;
    limits.waitingLine = 96;
    return limits;
}

TEST(NearbyListenerLimits, ConnectionsThatNeverFinishTheKeyAgreementAreCappedAndDropped) {
    const auto limits = fewPlaces();
    struct Row {
        std::string mode;
        int count;
        int addresses;           // 0: all from 127.0.0.1
        std::size_t mostPlaced;  // at once
        // Lines about connections closed for others: folded into one in the
        // interval, however many there were.
        std::size_t fewestLines;
        std::size_t mostLines;
    };
    const std::vector<Row> rows{
        {"silent", 1000, 250, limits.places, 1, 1},        // past the places and the line
        {"silent", 40, 0, limits.placesPerAddress, 0, 1},  // past the places of one address
        {"dribble", 50, 50, 50, 0, 0},                     // under both, one byte every half second
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.mode + " " + std::to_string(row.count));
        quorveline::testing::LogCapture log;
        ReceiverHarness h([&](NearbyConnectionManager::Config& config) {
            config.handshakeTimeout = std::chrono::seconds{1};
            config.admission = limits;
        });
        const long before = peakRssKiB();
        std::atomic<bool> done{false};
        std::size_t mostPlaced = 0;
        std::thread sampler([&] {
            while (!done) {
                mostPlaced = std::max(mostPlaced, h.manager->handshakeCount());
                std::this_thread::sleep_for(std::chrono::milliseconds{5});
            }
        });
        nlohmann::json result;
        try {
            result = hostile(
                h.port(), {"--mode", row.mode, "--count", std::to_string(row.count), "--addresses",
                           std::to_string(row.addresses), "--patience", "60"});
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
        }
        done = true;
        sampler.join();
        EXPECT_EQ(result["closed"], result["opened"]) << "every connection is dropped";
        EXPECT_LE(mostPlaced, row.mostPlaced);
        if (row.addresses == 0) {
            EXPECT_EQ(mostPlaced, row.mostPlaced) << "the address fills its places, no more";
        }
        EXPECT_LT(peakRssKiB() - before, maxRssGrowthKiB);
        const std::size_t lines = linesContaining(log, " closed unread: ") +
                                  linesContaining(log, " dropped for a newcomer");
        EXPECT_GE(lines, row.fewestLines);
        EXPECT_LE(lines, row.mostLines);
        expectHonestSenderServed(h.port());
    }
}

// A hostile peer that runs until it is released: it writes a file once its
// connections are open and stops when the test writes another.
class BackgroundPeer {
  public:
    BackgroundPeer(const std::string& port, std::vector<std::string> args) {
        args.insert(args.end(), {"--ready", (temp_ / "ready").string(), "--release",
                                 (temp_ / "release").string()});
        thread_ = std::thread([this, port, args] {
            try {
                result_ = hostile(port, args);
            } catch (const std::exception& e) {
                error_ = e.what();
            }
        });
    }
    ~BackgroundPeer() { release(); }
    bool waitUntilReady(std::chrono::milliseconds patience = std::chrono::seconds{10}) {
        return waitFor([&] { return std::filesystem::exists(temp_ / "ready"); }, patience);
    }
    // Lets the peer go and returns its report.
    nlohmann::json release() {
        if (thread_.joinable()) {
            std::ofstream((temp_ / "release").string()).put('x');
            thread_.join();
            EXPECT_EQ(error_, "");
        }
        return result_;
    }

  private:
    quorveline::testing::TempDir temp_;
    std::thread thread_;
    nlohmann::json result_;
    std::string error_;
};

// Silent connections from eight hosts take every place in the key agreement
// and come back as soon as they are closed; a sender from another host still
// gets in, at once rather than when some silent one times out.
TEST(NearbyListenerLimits, HostsThatKeepEveryPlaceTakenDoNotKeepASenderOut) {
    ReceiverHarness h(
        [](NearbyConnectionManager::Config& config) { config.admission = fewPlaces(); });
    const auto full = fewPlaces().places;
    BackgroundPeer attack(h.port(), {"--mode", "renew", "--count", std::to_string(full),
                                     "--addresses", "8", "--patience", "60"});
    ASSERT_TRUE(attack.waitUntilReady());
    ASSERT_TRUE(waitFor([&] { return h.manager->activeConnectionCount() >= full; }));
    expectHonestSenderServed(h.port());
    const auto report = attack.release();
    EXPECT_GT(report["opened"].get<int>(), static_cast<int>(full)) << "the sender took a place";
}

int highestOpenDescriptor() {
    int highest = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        highest = std::max(highest, std::stoi(entry.path().filename().string()));
    return highest;
}

std::size_t openDescriptorCount(pid_t pid) {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && it != end; it.increment(error))
        ++count;
    return count;
}

// User and system time of a process, in clock ticks.
long cpuTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int i = 3; i <= 15 && fields >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// The receiver runs in a child process whose descriptor limit leaves room for a
// few connections only; a flood holds more than that.
TEST(NearbyListenerLimits, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(toParent[0]);
        ::close(toChild[1]);
        {
            ReceiverHarness h([](NearbyConnectionManager::Config& config) {
                // The flood stays.
                config.handshakeTimeout = std::chrono::minutes{5};
                config.stepTimeout = std::chrono::minutes{5};
            });
            // Free numbers below the highest one are taken first, so the limit
            // leaves room for exactly six more.
            const int highest = highestOpenDescriptor();
            while (::open("/dev/null", O_RDONLY) < highest) {
            }
            rlimit limit{};
            ::getrlimit(RLIMIT_NOFILE, &limit);
            limit.rlim_cur = static_cast<rlim_t>(highestOpenDescriptor() + 1 + 6);
            const std::uint32_t report[2] = {*h.manager->port(),
                                             static_cast<std::uint32_t>(limit.rlim_cur)};
            if (::setrlimit(RLIMIT_NOFILE, &limit) != 0 ||
                ::write(toParent[1], report, sizeof report) != sizeof report)
                ::_exit(2);
            char done = 0;
            (void)::read(toChild[0], &done, 1);  // until the parent closes its end
        }
        ::_exit(0);
    }
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::uint32_t report[2] = {0, 0};
    ASSERT_EQ(::read(toParent[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(toParent[0]);
    const std::string port = std::to_string(report[0]);
    const std::size_t limit = report[1];

    quorveline::testing::TempDir temp;
    const auto ready = temp / "ready";
    const auto release = temp / "release";
    nlohmann::json flood;
    std::thread peer([&] {
        flood = hostile(port, {"--mode", "hold", "--count", "30", "--addresses", "30", "--ready",
                               ready.string(), "--release", release.string(), "--patience", "60"});
    });
    EXPECT_TRUE(waitFor([&] { return std::filesystem::exists(ready); }));
    EXPECT_TRUE(waitFor([&] { return openDescriptorCount(child) >= limit; }))
        << "the receiver uses up its descriptors: " << openDescriptorCount(child) << " of "
        << limit;

    // Processor time over a few seconds with connections waiting that the
    // listener cannot take.
    const long ticksBefore = cpuTicks(child);
    const auto wallBefore = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds{5});
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
    const double share =
        static_cast<double>(cpuTicks(child) - ticksBefore) / ::sysconf(_SC_CLK_TCK) / seconds;
    EXPECT_LT(share, 0.05);

    std::ofstream(release.string()).put('x');
    peer.join();
    EXPECT_EQ(flood["opened"], 30);
    expectHonestSenderServed(port);

    ::close(toChild[1]);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

// The resident size of this process now, from /proc.
long currentRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

std::size_t logBytes(const quorveline::testing::LogCapture& log) {
    std::size_t bytes = 0;
    for (const auto& message : log.messages())
        bytes += message.size() + 1;
    return bytes;
}

// What the log may grow by while strangers come and go: 64 KiB a minute, and
// at least that for an attack shorter than a minute.
std::size_t allowedLogGrowth(std::chrono::steady_clock::duration attack) {
    const auto minutes = std::chrono::ceil<std::chrono::minutes>(attack).count();
    return static_cast<std::size_t>(std::max<long>(1, minutes)) * 64 * 1024;
}

// An offer of `files` files named with `nameBytes` bytes, its introduction in
// payload chunks of `chunk` bytes (0: one); the harness's app declines it.
nlohmann::json offerFiles(const std::string& port, int files, int nameBytes, int chunk,
                          const std::string& source = {}) {
    std::vector<std::string> args{"--port", port, "--scenario",
                                  "offer:" + std::to_string(files) + ":" +
                                      std::to_string(nameBytes) + ":" + std::to_string(chunk)};
    if (!source.empty())
        args.insert(args.end(), {"--source", source});
    try {
        return testing::runPython("quickshare_sender.py", args);
    } catch (const std::exception& e) {
        // Closed on the way: the last line of the sender's trace says where.
        const std::string what = e.what();
        return {{"failed", what.substr(what.size() > 300 ? what.size() - 300 : 0)}};
    }
}

// What the receiver's process held while strangers came and after they left.
struct Footprint {
    long rssBefore = currentRssKiB();
    long peakBefore = peakRssKiB();
    std::size_t descriptorsBefore = openDescriptorCount(::getpid());
    std::size_t highestDescriptors = 0;

    void sample() {
        highestDescriptors =
            std::max(highestDescriptors, openDescriptorCount(::getpid()) - descriptorsBefore);
    }
    // After the strangers left: the figures, and whether the process came back
    // within `backWithinKiB` (a guard of 15 seconds, not a measure of time).
    // The descriptors: one for each stranger that can be open at once, the
    // connections lingering after their close, and the honest senders'.
    void expectBounded(const std::string& what, long backWithinKiB = maxRssGrowthKiB,
                       std::size_t strangersAtOnce = 300) {
        sample();
        const long peakGrowth = peakRssKiB() - peakBefore;
        const bool back = waitFor([&] { return currentRssKiB() - rssBefore < backWithinKiB; },
                                  std::chrono::seconds{15});
        const long after = currentRssKiB() - rssBefore;
        std::cout << what << ": peak RSS +" << peakGrowth << " KiB, after +" << after
                  << " KiB, descriptors +" << highestDescriptors << std::endl;
        EXPECT_LT(peakGrowth, maxRssGrowthKiB);
        EXPECT_TRUE(back) << after << " KiB above the start";
        EXPECT_LT(highestDescriptors,
                  strangersAtOnce + TcpTransport::maxLingering + honestDescriptors);
    }
    static constexpr std::size_t honestDescriptors = 32;
};

// Strangers from 249 hosts keep every place before an offer taken and come
// back as soon as they are closed: silent ones, and ones that send a valid
// connection request and client init just before its deadline and then say
// nothing. Honest senders beside them reach the prompt on their first try, one
// after another and ten at once, and the log grows little.
TEST(NearbyListenerLimits, HonestSendersGetInBesideStrangersThatComeBackAtOnce) {
    for (const std::string mode : {"renew", "late-init"}) {
        SCOPED_TRACE(mode);
        quorveline::testing::LogCapture log;
        ReceiverHarness h;
        h.app->answer = testing::RecordingApp::Answer::decline;
        // Strangers come from 127.0.0.2 and up, honest senders from
        // 127.0.0.1 and 127.0.1.x.
        const auto aboutAnHonestSender = [](const std::string& text) {
            return text.find(" 127.0.0.1 ") != std::string::npos ||
                   text.find("127.0.1.") != std::string::npos;
        };
        h.app->keepEnd = [&](const std::optional<NearbyError>& error) {
            return error && aboutAnHonestSender(error->what());
        };
        Footprint footprint;
        BackgroundPeer strangers(
            h.port(), {"--mode", mode, "--count", "300", "--addresses", "249", "--patience", "60"});
        ASSERT_TRUE(strangers.waitUntilReady());
        // Every one of them holds a place.
        ASSERT_TRUE(waitFor([&] { return h.manager->activeConnectionCount() >= 300; }));
        const std::size_t logBefore = logBytes(log);
        const auto attackStarted = std::chrono::steady_clock::now();

        // Why an honest sender was turned away, should it be.
        const auto turnedAway = [&] {
            std::string lines;
            for (const auto& line : log.messages()) {
                if (aboutAnHonestSender(line))
                    lines += line + "\n";
            }
            for (const auto& end : h.app->ends.items())
                lines += std::string(end.error->what()) + "\n";
            return lines;
        };
        std::size_t offers = 0;
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(offerFiles(h.port(), 1, 20, 0)["responses"],
                      nlohmann::json::array({"REJECT"}))
                << "one file, try " << i << "\n"
                << turnedAway();
            EXPECT_EQ(h.app->offers.items().size(), ++offers);
        }
        for (int i = 0; i < 2; ++i) {
            EXPECT_EQ(offerFiles(h.port(), 1600, 255, 0)["responses"],
                      nlohmann::json::array({"REJECT"}))
                << "1,600 files, try " << i << "\n"
                << turnedAway();
            EXPECT_EQ(h.app->offers.items().size(), ++offers);
            footprint.sample();
        }
        std::vector<nlohmann::json> together(10);
        std::vector<std::thread> senders;
        for (std::size_t i = 0; i < together.size(); ++i) {
            senders.emplace_back([&, i] {
                together[i] = offerFiles(h.port(), 1, 20, 0, "127.0.1." + std::to_string(i + 1));
            });
        }
        for (auto& sender : senders)
            sender.join();
        for (const auto& result : together)
            EXPECT_EQ(result["responses"], nlohmann::json::array({"REJECT"})) << turnedAway();
        EXPECT_EQ(h.app->offers.items().size(), offers + together.size());

        const auto attack = std::chrono::steady_clock::now() - attackStarted;
        const std::size_t grown = logBytes(log) - logBefore;
        footprint.sample();
        const auto report = strangers.release();
        std::cout << mode << ": " << report["opened"] << " connections opened, log +" << grown
                  << " bytes in "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(attack).count() << " ms"
                  << std::endl;
        EXPECT_LE(grown, allowedLogGrowth(attack));
        footprint.expectBounded(mode);
    }
}

// Strangers that each announce a large frame and send nothing of it hold next
// to nothing: the largest introduction an honest phone makes still reaches
// the prompt beside them.
TEST(NearbyListenerLimits, StrangersAnnouncingLargeFramesHoldOnlyWhatTheySent) {
    quorveline::testing::LogCapture log;
    ReceiverHarness h;
    h.app->answer = testing::RecordingApp::Answer::decline;
    // Tens of thousands of strangers end: the harness keeps none of their
    // reports, which would count against the receiver's memory.
    h.app->keepEnd = [](const std::optional<NearbyError>&) { return false; };
    Footprint footprint;
    BackgroundPeer strangers(h.port(), {"--mode", "announce", "--length", "300000", "--count", "64",
                                        "--addresses", "64", "--patience", "60"});
    ASSERT_TRUE(strangers.waitUntilReady());
    // Until they hold every place (or would, were they not dropped for what
    // they announced).
    waitFor([&] { return h.manager->activeConnectionCount() >= 64; });
    const std::size_t logBefore = logBytes(log);
    const auto attackStarted = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(offerFiles(h.port(), 1600, 255, 0)["responses"],
                  nlohmann::json::array({"REJECT"}));
        EXPECT_EQ(h.app->offers.items().size(), static_cast<std::size_t>(i + 1));
    }
    const auto attack = std::chrono::steady_clock::now() - attackStarted;
    const std::size_t grown = logBytes(log) - logBefore;
    footprint.sample();
    strangers.release();
    EXPECT_LE(grown, allowedLogGrowth(attack));
    footprint.expectBounded("announce");
}

// Introductions past 512 KiB, up to the largest frame, in one payload chunk
// and in chunks of 64 KiB, reach the prompt with every file.
TEST(NearbyListenerLimits, LargeIntroductionsReachThePrompt) {
    struct Row {
        int files;
        int nameBytes;
        std::size_t atLeastBytes;
    };
    const std::vector<Row> rows{
        {2000, 255, 575'000},     // long names
        {10000, 25, 615'000},     // many short ones
        {4000, 255, 1'150'000},   // past a megabyte
        {17000, 255, 5'000'000},  // near the largest frame
    };
    // Sizes are the subject here, not deadlines (tested on their own): a
    // Python sender starved of CPU may take longer than a step's 5 s to seal
    // and send 5 MB.
    ReceiverHarness h([](NearbyConnectionManager::Config& config) {
        config.stepTimeout = std::chrono::seconds{60};
        config.handshakeTimeout = std::chrono::seconds{120};
    });
    h.app->answer = testing::RecordingApp::Answer::decline;
    std::size_t offers = 0;
    for (const Row& row : rows) {
        for (const int chunk : {0, 64 * 1024}) {
            SCOPED_TRACE(std::to_string(row.files) + " files, chunk " + std::to_string(chunk));
            const auto result = offerFiles(h.port(), row.files, row.nameBytes, chunk);
            EXPECT_EQ(result["responses"], nlohmann::json::array({"REJECT"})) << result.dump();
            EXPECT_GE(result.value("introduction_bytes", std::size_t{0}), row.atLeastBytes);
            ASSERT_EQ(h.app->offers.items().size(), ++offers);
            EXPECT_EQ(h.app->offers.items().back().files.size(),
                      static_cast<std::size_t>(row.files));
        }
    }
}

// Past the deadline, a stranger that finished the key agreement is dropped;
// a sender whose offer waits for the user longer than that is not.
TEST(NearbyListenerLimits, TheDeadlineEndsAtTheOfferNotAtTheUsersAnswer) {
    ReceiverHarness h([](NearbyConnectionManager::Config& config) {
        config.handshakeTimeout = std::chrono::seconds{1};
    });
    {
        BackgroundPeer strangers(
            h.port(), {"--mode", "agreed", "--count", "4", "--addresses", "4", "--patience", "60"});
        ASSERT_TRUE(strangers.waitUntilReady());
        ASSERT_TRUE(waitFor([&] { return h.manager->activeConnectionCount() == 0; }));
        const auto report = strangers.release();
        EXPECT_EQ(report["agreed"], 4);
        EXPECT_EQ(report["closed"], 4);
    }
    h.app->answer = testing::RecordingApp::Answer::none;
    nlohmann::json result;
    std::thread sender([&] {
        result =
            testing::runPython("quickshare_sender.py", {"--port", h.port(), "--scenario", "text"});
    });
    ASSERT_TRUE(h.app->offers.waitForCount(1));
    // Twice the deadline: a deadline that still ran would have closed it.
    std::this_thread::sleep_for(std::chrono::seconds{2});
    h.manager->submitUserConsent(h.app->offers.items().front().id, true);
    sender.join();
    EXPECT_EQ(result["responses"], nlohmann::json::array({"ACCEPT"}));
}

// Strangers that finished the key agreement open byte payloads without making
// an offer and fill them: each holds at most its share, what they held goes
// back to the system once they are gone, and meanwhile the largest offer an
// honest phone makes and a text of the largest size after it still arrive.
TEST(NearbyListenerLimits, StrangersWithoutAnOfferHoldLittleInUnfinishedPayloads) {
    const std::int64_t textBytes = 4 * 1024 * 1024;
    for (const std::string announced : {"5242880", "0"}) {  // 0: no size announced
        SCOPED_TRACE("announced " + announced);
        ReceiverHarness h;
        const long rssBefore = currentRssKiB();
        const long peakBefore = peakRssKiB();
        BackgroundPeer strangers(
            h.port(), {"--mode", "payloads", "--count", "8", "--addresses", "8", "--payloads", "4",
                       "--announced", announced, "--fill", "5000000", "--patience", "120"});
        ASSERT_TRUE(strangers.waitUntilReady(std::chrono::minutes{2}));

        h.app->answer = testing::RecordingApp::Answer::decline;
        const auto offer = testing::runPython("quickshare_sender.py",
                                              {"--port", h.port(), "--scenario", "big-offer:1600"});
        EXPECT_EQ(offer["responses"], nlohmann::json::array({"REJECT"}));
        h.app->answer = testing::RecordingApp::Answer::accept;
        const auto text = testing::runPython(
            "quickshare_sender.py",
            {"--port", h.port(), "--scenario", "text:" + std::to_string(textBytes)});
        EXPECT_EQ(text["responses"], nlohmann::json::array({"ACCEPT"}));
        ASSERT_EQ(h.savedNames().size(), 1u);
        EXPECT_EQ(std::filesystem::file_size(h.downloads() / h.savedNames().front()),
                  static_cast<std::uintmax_t>(textBytes));

        const long peakGrowth = peakRssKiB() - peakBefore;
        EXPECT_LT(peakGrowth, maxRssGrowthKiB);
        strangers.release();
        EXPECT_TRUE(waitFor([&] { return currentRssKiB() - rssBefore < maxRssGrowthKiB; },
                            std::chrono::seconds{15}))
            << currentRssKiB() - rssBefore << " KiB above the start";
        RecordProperty("peak_rss_growth_kib_" + announced, static_cast<int>(peakGrowth));
        RecordProperty("rss_after_kib_" + announced, static_cast<int>(currentRssKiB() - rssBefore));
    }
}

// ---- honest senders beside every kind of stranger ------------------------------

// A kind of stranger, renewed the instant the receiver closes it.
struct StrangerRow {
    std::string name;  // of the test case
    std::string what;
    // The hostile peer's arguments; "{trigger}" stands for a file each honest
    // sender adds a byte to once connected.
    std::vector<std::string> strangers;
    // Added to every honest sender's arguments, "{trigger}" likewise.
    std::vector<std::string> sender = {};
    // Whether each stranger must be closed within the handshake's deadline,
    // its reading paused or not.
    bool closedByTheDeadline = false;
};

// The row's name names the case in CTest.
void PrintTo(const StrangerRow& row, std::ostream* out) {
    *out << row.name;
}

// From its connection to the prompt (and the answer right after it), no
// honest try may take longer than this, however loaded the machine: a bound
// that load cannot break and a rule that starves a sender does. It bounds a
// stranger's stay likewise: the handshake's deadline (10 s) and slack.
constexpr double starvationBoundSeconds = 15;

// One honest sender's try: its offer declined by the harness's app at once;
// how long from its connection to the answer, or why it failed.
struct HonestTry {
    nlohmann::json result;
    double seconds = 0;
};

HonestTry honestTry(const std::string& port, const std::string& scenario,
                    const std::vector<std::string>& extra, const std::string& source = {},
                    const std::string& pace = {}) {
    std::vector<std::string> args{"--port", port, "--scenario", scenario};
    if (!source.empty())
        args.insert(args.end(), {"--source", source});
    if (!pace.empty())
        args.insert(args.end(), {"--pace", pace});
    args.insert(args.end(), extra.begin(), extra.end());
    HonestTry out;
    try {
        out.result = testing::runPython("quickshare_sender.py", args);
    } catch (const std::exception& e) {
        // Closed on the way: the last line of the sender's trace says where.
        const std::string what = e.what();
        out.result = {{"failed", what.substr(what.size() > 300 ? what.size() - 300 : 0)}};
    }
    out.seconds = out.result.value("seconds_to_answer", -1.0);
    return out;
}

std::vector<std::string> withTrigger(std::vector<std::string> args, const std::string& trigger) {
    for (auto& arg : args) {
        if (arg == "{trigger}")
            arg = trigger;
    }
    return args;
}

// The descriptors of this process, sampled while strangers come and go.
class DescriptorSampler {
  public:
    explicit DescriptorSampler(Footprint& footprint)
        : footprint_(footprint), thread_([this] {
              while (!done_) {
                  footprint_.sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds{100});
              }
          }) {}
    ~DescriptorSampler() { stop(); }
    void stop() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
    }

  private:
    Footprint& footprint_;
    std::atomic<bool> done_{false};
    std::thread thread_;
};

// Beside each row's strangers, honest senders from 127.0.0.1 and 127.0.1.x try
// once each: one file, 1,600 files with 255-byte names, a text, one whose
// every message takes half a second to arrive, and ten at once. Each must be
// served on that one try (its offer reaches the prompt and it gets the
// answer, never closed) within the starvation bound; the process stays within
// its memory, descriptor and log bounds. The time of each try is printed.
class NearbyListenerCrowds : public ::testing::TestWithParam<StrangerRow> {};

TEST_P(NearbyListenerCrowds, HonestSendersGetInBeside) {
    const StrangerRow& row = GetParam();
    quorveline::testing::LogCapture log;
    quorveline::testing::TempDir temp;
    const std::string trigger = (temp / "connected").string();
    ReceiverHarness h;
    h.app->answer = testing::RecordingApp::Answer::decline;
    h.app->keepEnd = [](const std::optional<NearbyError>&) { return false; };
    h.app->keepOffer = [](const RemoteDeviceInfo& device) { return device.name != "Estranho"; };
    Footprint footprint;
    DescriptorSampler descriptors(footprint);
    auto strangerArgs = withTrigger(row.strangers, trigger);
    strangerArgs.insert(strangerArgs.end(), {"--patience", "90"});
    BackgroundPeer strangers(h.port(), strangerArgs);
    ASSERT_TRUE(strangers.waitUntilReady(std::chrono::seconds{60}));
    // Until the strangers hold every place they can get (or a bound).
    waitFor(
        [&] {
            return h.manager->activeConnectionCount() >=
                   NearbyConnectionManager::defaultAdmission.places;
        },
        std::chrono::seconds{2});
    const std::size_t logBefore = logBytes(log);
    const auto attackStarted = std::chrono::steady_clock::now();
    const auto senderArgs = withTrigger(row.sender, trigger);

    std::size_t served = 0;
    std::size_t tries = 0;
    double slowest = 0;
    std::ostringstream times;
    times << std::fixed << std::setprecision(2);
    const auto check = [&](const std::string& what, const HonestTry& t) {
        ++tries;
        slowest = std::max(slowest, t.seconds);
        times << " " << what << " " << t.seconds << "s";
        // A try closed on the way has no responses at all.
        const auto responses = t.result.value("responses", nlohmann::json());
        EXPECT_EQ(responses, nlohmann::json::array({"REJECT"})) << what << ": " << t.result.dump();
        if (responses == nlohmann::json::array({"REJECT"})) {
            ++served;
            EXPECT_LE(t.seconds, starvationBoundSeconds) << what << ": " << t.result.dump();
        }
    };
    const auto oneFile = honestTry(h.port(), "offer:1:20:0", senderArgs);
    check("one-file", oneFile);
    times << " (server init " << oneFile.result.value("seconds_to_server_init", -1.0) << "s)";
    check("1600-files", honestTry(h.port(), "offer:1600:255:0", senderArgs));
    check("text", honestTry(h.port(), "text", senderArgs));
    check("paced", honestTry(h.port(), "offer:1:20:0", senderArgs, {}, "0.5"));
    std::vector<HonestTry> together(10);
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < together.size(); ++i) {
        senders.emplace_back([&, i] {
            together[i] =
                honestTry(h.port(), "offer:1:20:0", senderArgs, "127.0.1." + std::to_string(i + 1));
        });
    }
    for (auto& sender : senders)
        sender.join();
    for (const auto& t : together)
        check("together", t);
    EXPECT_EQ(h.app->offers.items().size(), served) << "each served try reached the prompt once";

    if (row.closedByTheDeadline) {
        // Long enough that a stranger kept open past the deadline and its
        // slack shows in the report.
        std::this_thread::sleep_until(attackStarted +
                                      std::chrono::duration<double>(starvationBoundSeconds + 1));
    }
    const auto attack = std::chrono::steady_clock::now() - attackStarted;
    const std::size_t grown = logBytes(log) - logBefore;
    const auto report = strangers.release();
    descriptors.stop();
    const double minutes = std::chrono::duration<double>(attack).count() / 60;
    const double longestLife = report.value("longest_life", -1.0);
    std::cout << "| " << row.what << " | " << served << "/" << tries << " | " << std::fixed
              << std::setprecision(2) << slowest << " s | log " << grown << " B in "
              << std::setprecision(1) << minutes * 60 << " s | strangers opened "
              << report["opened"];
    if (longestLife >= 0)
        std::cout << ", longest open " << longestLife << " s";
    std::cout << " |" << times.str() << std::endl;
    if (row.closedByTheDeadline) {
        EXPECT_GE(longestLife, 0) << report.dump();
        EXPECT_LE(longestLife, starvationBoundSeconds)
            << "a stranger outlived the handshake's deadline";
    }
    EXPECT_LE(grown, allowedLogGrowth(attack));
    footprint.expectBounded(row.what, 16 * 1024);
}

// Strangers that stop before their first message is whole.
INSTANTIATE_TEST_SUITE_P(
    SendTooLittle, NearbyListenerCrowds,
    ::testing::Values(StrangerRow{"silent",
                                  "silent, 300 from 249 addresses",
                                  {"--mode", "renew", "--count", "300", "--addresses", "249"}},
                      StrangerRow{"oneByte",
                                  "one byte, 300 from 249 addresses",
                                  {"--mode", "one-byte", "--count", "300", "--addresses", "249"}},
                      StrangerRow{"silentPastTheAcceptQueue",
                                  "silent, 4500 past the accept queue",
                                  {"--mode", "renew", "--count", "4500", "--addresses", "249"}}));

// Strangers that stop once their client init is answered, from many
// addresses and from few.
INSTANTIATE_TEST_SUITE_P(
    StallAfterTheClientInit, NearbyListenerCrowds,
    ::testing::Values(StrangerRow{"clientInit",
                                  "client init, 249 from 249 addresses",
                                  {"--mode", "init", "--count", "249", "--addresses", "249"}},
                      StrangerRow{"clientInitFewAddresses",
                                  "client init, 160 from 8 addresses",
                                  {"--mode", "init", "--count", "160", "--addresses", "8"}},
                      StrangerRow{"largeFrames",
                                  "frames of 5,242,879 bytes, 4 from 1 address",
                                  {"--mode", "large", "--count", "4", "--addresses", "1"}}));

// Strangers that stop later: after the key agreement, with an introduction
// begun, or after a valid offer they never answer.
INSTANTIATE_TEST_SUITE_P(
    StallLater, NearbyListenerCrowds,
    ::testing::Values(StrangerRow{"keyAgreement",
                                  "key agreement, 249 from 249 addresses",
                                  {"--mode", "agreed-renew", "--count", "249", "--addresses",
                                   "249"}},
                      StrangerRow{"introductionBegun",
                                  "introduction begun, 249 from 249 addresses",
                                  {"--mode", "intro", "--count", "249", "--addresses", "249"}},
                      StrangerRow{"offersNeverAnswered",
                                  "offers never answered, 8 from 8 addresses",
                                  {"--mode", "offer", "--count", "8", "--addresses", "8"}}));

// Strangers each from an address of its own, never seen again, spread over
// the /16s of 127/8: nothing an address did can tell them from a phone.
INSTANTIATE_TEST_SUITE_P(
    OneTimeAddresses, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{"trickling",
                    "a byte every 0.85 s, 256 from one-time addresses",
                    {"--mode", "trickle", "--count", "256", "--one-time"}},
        StrangerRow{"everyStepTrickled",
                    "every message a byte at a time, 128 from one-time addresses",
                    {"--mode", "trickle-steps", "--count", "128", "--one-time"}},
        StrangerRow{"clientInit",
                    "client init, 300 from one-time addresses",
                    {"--mode", "init", "--count", "300", "--one-time"}},
        StrangerRow{"oneByte",
                    "one byte, 300 from one-time addresses",
                    {"--mode", "one-byte", "--count", "300", "--one-time"}},
        StrangerRow{"justAfterThePhone",
                    "client init, 160 from one-time addresses and 130 more just after the phone",
                    {"--mode", "init", "--count", "160", "--one-time", "--burst", "130",
                     "--trigger", "{trigger}"},
                    {"--connected", "{trigger}"}},
        StrangerRow{"pausedHolders",
                    "600 KiB of a 1 MiB frame, then a byte every 0.9 s, 64 from one-time "
                    "addresses",
                    {"--mode", "holder", "--count", "64", "--one-time"},
                    {},
                    true}));

// The honest sender's own address: a retry right after it canceled, and an
// address it shares with silent connections.
INSTANTIATE_TEST_SUITE_P(
    TheSendersAddress, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{"retryAfterCancel",
                    "each try after a cancel from the same address, beside client init, 300 "
                    "from 249 addresses",
                    {"--mode", "init", "--count", "300", "--addresses", "249"},
                    {"--cancel-first"}},
        StrangerRow{"sharedWithSilent",
                    "silent, 8 from the sender's own address",
                    {"--mode", "renew", "--count", "8", "--addresses", "0"}}));

TEST(NearbyListenerLimits, APeerThatNeverReadsIsDroppedBeforeItsAnswersPileUp) {
    ReceiverHarness h;
    const long before = peakRssKiB();
    const auto result =
        hostile(h.port(), {"--mode", "keepalive", "--budget", std::to_string(57 << 20)});
    EXPECT_TRUE(result["dropped"].get<bool>()) << result.dump();
    EXPECT_LT(peakRssKiB() - before, maxRssGrowthKiB);
    ASSERT_TRUE(h.app->ends.waitForCount(1));
    const auto end = h.app->ends.items().front();
    ASSERT_TRUE(end.error);
    EXPECT_EQ(end.error->kind(), NearbyError::Kind::transport);
    expectHonestSenderServed(h.port());
}

}  // namespace
}  // namespace quorveline::nearby
