// The listener against peers that try to wear it out: connections that never
// finish the key agreement, a flood that uses up the descriptors, a peer that
// never reads its answers. Each time the receiver's memory and processor stay
// bounded and an honest sender is still served afterwards.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <thread>

#include "NearbyShare/engine/tcp_transport.h"
#include "QuorvelineCore/admission/descriptor_budget.h"
#include "QuorvelineCore/common/descriptor_limit.h"
#include "nearby_testing.h"
#include "receiver_harness.h"
#include "support/log_capture.h"

namespace quorveline::nearby {
namespace {

using testing::ReceiverHarness;

constexpr long maxRssGrowthKiB = 64 * 1024;

// The highest resident size this process reached since the mark was last
// set (or since it started).
long peakRssKiB() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// Sets the mark to the resident size now and returns it: a crowd's peak is
// its own, even when an earlier test in this process reached higher.
long markPeakRssKiB() {
    std::ofstream("/proc/self/clear_refs") << "5";
    return peakRssKiB();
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

// Whether `done` held once within `patience`: a count that comes and goes
// counts the moment it was reached.
bool waitFor(const std::function<bool()>& done,
             std::chrono::milliseconds patience = std::chrono::seconds{10}) {
    const auto until = std::chrono::steady_clock::now() + patience;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    return true;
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
        // Lines about connections closed for others: folded into one of each
        // kind in the interval, however many there were.
        std::size_t fewestLines;
        std::size_t mostLines;
    };
    const std::vector<Row> rows{
        {"silent", 1000, 250, limits.places, 1, 2},        // past the places and the line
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
        const long before = markPeakRssKiB();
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
// A process the receiver starts (a link's opener) while a stranger is
// connected must not inherit the stranger's socket: when the receiver drops
// the stranger, the stranger sees the connection end then, not once that
// process exits.
TEST(NearbyListenerLimits, ADroppedStrangerSeesItsEndWhileAChildRuns) {
    ReceiverHarness h([&](NearbyConnectionManager::Config& config) {
        config.handshakeTimeout = std::chrono::seconds{1};
    });
    const int client = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(client, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(*h.manager->port());
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_TRUE(waitFor([&] { return h.manager->handshakeCount() >= 1; }, std::chrono::seconds{10}))
        << "the receiver never took the connection";
    // Outlives the stranger's deadline by far; killed by its PID on the way out.
    quorveline::testing::ChildProcess child({"sleep", "60"});
    pollfd ended{client, POLLIN, 0};
    const int ready = ::poll(&ended, 1, 10'000);
    ASSERT_EQ(ready, 1) << "the stranger's connection stayed open past its deadline";
    char byte = 0;
    EXPECT_LE(::recv(client, &byte, 1, 0), 0) << "the receiver ended the connection";
    ::close(client);
}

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

// Strangers that owe a message of a few hundred bytes and pace a frame far
// larger than it just above an honest pace keep no place from a newcomer:
// bytes past what the owed message can be are not its progress. Deadlines
// longer than the test allows leave making way the only way out.
TEST(NearbyListenerLimits, BytesPastWhatThePeerOwesAreNoProgress) {
    ReceiverHarness h([](NearbyConnectionManager::Config& config) {
        config.admission = fewPlaces();
        config.handshakeTimeout = std::chrono::seconds{40};
        config.stepTimeout = std::chrono::seconds{40};
        config.handshakeCeiling = std::chrono::seconds{40};
    });
    const auto full = fewPlaces().places;
    BackgroundPeer attack(h.port(), {"--mode", "paced", "--count", std::to_string(full),
                                     "--one-time", "--rate", "2560", "--patience", "60"});
    ASSERT_TRUE(attack.waitUntilReady());
    ASSERT_TRUE(waitFor([&] { return h.manager->handshakeCount() >= full; }))
        << "the strangers hold " << h.manager->handshakeCount() << " places";
    // Each is past its key agreement and pacing its frame.
    std::this_thread::sleep_for(std::chrono::seconds{1});
    const auto result =
        testing::runPython("quickshare_sender.py", {"--port", h.port(), "--scenario", "text"});
    EXPECT_EQ(result["responses"], nlohmann::json::array({"ACCEPT"})) << result.dump();
    // A place frees once a stranger's credit (4 KiB at 2.5 KiB/s), the
    // second before making way and its round trip are over.
    EXPECT_LT(result.value("seconds_to_answer", 99.0), 10.0) << result.dump();
    attack.release();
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

// Where the receiving process of the test below finds its ends of the pipes
// to the test ("to-child,to-parent"): set, this program is that process.
constexpr const char* tightReceiverPipes = "QUORVELINE_TIGHT_RECEIVER_PIPES";

// The receiving process: a receiver whose descriptor limit leaves room for a
// few connections only, its port and that limit told to the test; it ends
// once the test closes its end of the pipe.
[[noreturn]] void runTightReceiver(const char* pipes) {
    int fromParent = -1;
    int toParent = -1;
    if (std::sscanf(pipes, "%d,%d", &fromParent, &toParent) != 2)
        ::_exit(2);
    {
        ReceiverHarness h([](NearbyConnectionManager::Config& config) {
            // The flood stays.
            config.handshakeTimeout = std::chrono::minutes{5};
            config.stepTimeout = std::chrono::minutes{5};
            config.handshakeCeiling = std::chrono::minutes{5};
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
            ::write(toParent, report, sizeof report) != sizeof report)
            ::_exit(2);
        char done = 0;
        (void)::read(fromParent, &done, 1);  // until the test closes its end
    }
    ::_exit(0);
}

// The receiver runs in a process of its own whose descriptor limit leaves room
// for a few connections only; a flood holds more than that. That process is
// this program started afresh, not a fork of it: a fork has none of the
// threads the tests before this one started (a process-wide pool the
// receiver hands its work to), only their state, and its handshakes would
// wait on them for ever.
TEST(NearbyListenerLimits, OutOfDescriptorsTheListenerWaitsInsteadOfSpinning) {
    if (const char* pipes = std::getenv(tightReceiverPipes))
        runTightReceiver(pipes);
    int toParent[2];
    int toChild[2];
    ASSERT_EQ(::pipe2(toParent, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(toChild, O_CLOEXEC), 0);
    // Everything the new process needs is made before the fork: between the
    // fork and the exec only calls that take no lock are safe.
    const ::testing::TestInfo& test = *::testing::UnitTest::GetInstance()->current_test_info();
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::string filter =
        std::string("--gtest_filter=") + test.test_suite_name() + "." + test.name();
    const std::string pipesSetting = std::string(tightReceiverPipes) + "=" +
                                     std::to_string(toChild[0]) + "," + std::to_string(toParent[1]);
    char* const argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(filter.c_str()),
                          nullptr};
    std::vector<char*> envp;
    for (char** variable = environ; *variable; ++variable)
        envp.push_back(*variable);
    envp.push_back(const_cast<char*>(pipesSetting.c_str()));
    envp.push_back(nullptr);
    const int quiet = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    ASSERT_GE(quiet, 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Its pipe ends kept across the exec; its test report left out.
        ::fcntl(toChild[0], F_SETFD, 0);
        ::fcntl(toParent[1], F_SETFD, 0);
        ::dup2(quiet, STDOUT_FILENO);
        ::execve(program.c_str(), argv, envp.data());
        ::_exit(127);
    }
    ::close(quiet);
    ::close(toParent[1]);
    ::close(toChild[0]);
    std::uint32_t report[2] = {0, 0};
    pollfd told{toParent[0], POLLIN, 0};
    ASSERT_EQ(::poll(&told, 1, 60'000), 1) << "the receiving process never told its port";
    ASSERT_EQ(::read(toParent[0], report, sizeof report), static_cast<ssize_t>(sizeof report));
    ::close(toParent[0]);
    const std::string port = std::to_string(report[0]);
    const std::size_t limit = report[1];

    quorveline::testing::TempDir temp;
    const auto ready = temp / "ready";
    const auto release = temp / "release";
    nlohmann::json flood;
    std::string floodError;
    std::thread peer([&] {
        try {
            flood =
                hostile(port, {"--mode", "hold", "--count", "30", "--addresses", "30", "--ready",
                               ready.string(), "--release", release.string(), "--patience", "60"});
        } catch (const std::exception& e) {
            floodError = e.what();
        }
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
    EXPECT_EQ(floodError, "");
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

// The connections this process has open: its sockets that have a peer.
std::size_t openConnectionCount() {
    std::size_t count = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        sockaddr_storage peer{};
        socklen_t size = sizeof peer;
        const int fd = std::atoi(it->path().filename().c_str());
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0)
            ++count;
    }
    return count;
}

// What the receiver's process held while strangers came and after they left.
struct Footprint {
    long rssBefore = currentRssKiB();
    long peakBefore = markPeakRssKiB();
    std::size_t connectionsBefore = openConnectionCount();
    std::size_t highestConnections = 0;

    void sample() {
        const std::size_t now = openConnectionCount();
        highestConnections =
            std::max(highestConnections, now > connectionsBefore ? now - connectionsBefore : 0);
    }
    // After the strangers left: the figures, and whether the process came back
    // within `backWithinKiB` (a guard of 15 seconds, not a measure of time).
    // The connections: one for each stranger that can be open at once, those
    // lingering after their close, and the honest senders'; and never more
    // than the listener's places and line hold, and those lingering (the rest
    // wait in the system's queue).
    void expectBounded(const std::string& what, long backWithinKiB = maxRssGrowthKiB,
                       std::size_t strangersAtOnce = 300) {
        sample();
        const long peakGrowth = peakRssKiB() - peakBefore;
        const bool back = waitFor([&] { return currentRssKiB() - rssBefore < backWithinKiB; },
                                  std::chrono::seconds{15});
        const long after = currentRssKiB() - rssBefore;
        const auto limits =
            fitToDescriptors(NearbyConnectionManager::defaultAdmission, listenerDescriptorShare());
        const std::size_t ofTheStrangers =
            strangersAtOnce + TcpTransport::maxLingering + honestConnections;
        const std::size_t ofTheListener =
            limits.places + limits.waitingLine + TcpTransport::maxLingering;
        std::cout << what << ": peak RSS +" << peakGrowth << " KiB, after +" << after
                  << " KiB, connections +" << highestConnections << " (the strangers' bound "
                  << ofTheStrangers << ", the listener's " << ofTheListener << ")" << std::endl;
        EXPECT_LT(peakGrowth, maxRssGrowthKiB);
        EXPECT_TRUE(back) << after << " KiB above the start";
        EXPECT_LE(highestConnections, ofTheStrangers);
        EXPECT_LE(highestConnections, ofTheListener);
    }
    static constexpr std::size_t honestConnections = 32;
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
        config.handshakeCeiling = std::chrono::seconds{120};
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
        const long peakBefore = markPeakRssKiB();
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

// From its connection to the prompt (and the answer right after it), no
// honest try may take longer than this beside the older rows' strangers,
// however loaded the machine: a bound that load cannot break and a rule that
// starves a sender does. It bounds a stranger's stay in its handshake
// likewise: the handshake's deadline (10 s) and slack.
constexpr double starvationBoundSeconds = 15;

// Honest senders beside each row: three one after the other, ten at once,
// and one on a slow link beside them.
constexpr std::size_t togetherTries = 10;
constexpr std::size_t honestTries = 3 + togetherTries + 1;

// A kind of stranger, and what the receiver holds while it comes.
struct StrangerRow {
    std::string name;  // of the test case
    std::string what;
    // The hostile peer's arguments; "{trigger}" stands for a file each honest
    // sender adds a byte to once connected.
    std::vector<std::string> strangers;
    // How many of its connections can be open at once.
    std::size_t atOnce = 0;
    // How many places it holds once it is in (0: it never holds them all at
    // once); the honest senders start then.
    std::size_t inPlace = 0;
    // The places they reach instead when this process has fewer than four
    // processors (0: inPlace all the same): the strangers' own generator, one
    // Python process, then shares two with the receiver and the phones.
    std::size_t inPlaceOnFewProcessors = 0;
    // How long each honest try may take from its connection to the answer,
    // beyond what its own slow link takes by design.
    double targetSeconds = starvationBoundSeconds;
    // Added to every honest sender's arguments, "{trigger}" likewise.
    std::vector<std::string> sender = {};
    // Whether two more slow links try beside the others: a 1,600-file offer
    // whose introduction arrives at 2 Mbit/s, and a relay adding 1.2 s to each
    // round trip.
    bool slowLinks = false;
    // 1,600-file offers more, one after the other, beside the one of every
    // row.
    std::size_t largeOffers = 0;
    // Phones more beside the others from the start, each through a relay
    // adding twice this to each round trip.
    std::size_t relayTries = 0;
    double relayDelay = 0;
    // How long each honest try may take from its connection to its PIN (the
    // server init), beyond what its own slow link takes; 0: no bound of its
    // own.
    double pinSeconds = 0;
    // Whether each stranger must be closed within the handshake's deadline,
    // its reading paused or not.
    bool closedByTheDeadline = false;
    // Whether 1,600-file offers try over slow networks beside the others:
    // behind round trips of 1.5 s and 2 s made beneath TCP, and at 512 kbit/s.
    bool slowNetworks = false;
};

// How many processors this process and its children may run on.
std::size_t processorsOfThisProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return 1;
    return static_cast<std::size_t>(CPU_COUNT(&set));
}

// The row's name names the case in CTest.
void PrintTo(const StrangerRow& row, std::ostream* out) {
    *out << row.name;
}

// A kind of honest sender: its scenario, an offer the harness's app declines
// at once, and how it connects.
struct HonestKind {
    std::string what;
    std::string scenario;
    std::vector<std::string> args = {};
    // What its own slow network may take beyond the row's target, when the
    // sender cannot measure it: TCP's own pace behind a long round trip.
    double networkSeconds = 0;
};

const HonestKind oneFile{"one-file", "offer:1:20:0"};
const HonestKind quickKinds[] = {oneFile, {"1600-files", "offer:1600:255:0"}, {"text", "text"}};
// Every message after the first arrives in parts over half a second.
const HonestKind paced{"paced", "offer:1:20:0", {"--pace", "0.5"}};
const HonestKind slowLinkKinds[] = {
    {"1600-files-at-2Mbit", "offer:1600:255:0", {"--rate", "250000"}},
    {"relay-1.2s", "offer:1:20:0", {"--relay-delay", "0.6"}},
};
// A 1,600-file offer (some 460 KB of introduction) behind round trips the
// kernels on both sides measure, which TCP alone takes 13 to 18 s to carry
// besides the handshake's turns: within the room the handshake's deadline
// gives a message still arriving. And over 512 kbit/s, which the sender
// counts as its link's own time.
const HonestKind slowNetworkKinds[] = {
    {"1600-files-behind-1.5s",
     "offer:1600:255:0",
     {"--round-trip-ms", "1500"},
     static_cast<double>(NearbyConnectionManager::defaultLargeMessageRoom.count())},
    {"1600-files-behind-2s",
     "offer:1600:255:0",
     {"--round-trip-ms", "2000"},
     static_cast<double>(NearbyConnectionManager::defaultLargeMessageRoom.count())},
    {"1600-files-at-512kbit", "offer:1600:255:0", {"--rate", "64000"}},
};

// One honest sender's try: how long from its connection to the answer, of
// which its own slow link took `linkSeconds`, or why it failed; and the places
// taken once it was over.
struct HonestTry {
    std::string what;
    nlohmann::json result;
    double seconds = -1;
    double linkSeconds = 0;
    std::size_t placesAfter = 0;
};

HonestTry honestTry(const ReceiverHarness& h, const HonestKind& kind,
                    const std::vector<std::string>& extra, const std::string& source = {}) {
    std::vector<std::string> args{"--port", h.port(), "--scenario", kind.scenario};
    if (!source.empty())
        args.insert(args.end(), {"--source", source});
    args.insert(args.end(), kind.args.begin(), kind.args.end());
    args.insert(args.end(), extra.begin(), extra.end());
    HonestTry out;
    out.what = kind.what;
    try {
        out.result = testing::runPython("quickshare_sender.py", args);
    } catch (const std::exception& e) {
        // Closed on the way: the last line of the sender's trace says where.
        const std::string what = e.what();
        out.result = {{"failed", what.substr(what.size() > 300 ? what.size() - 300 : 0)}};
    }
    out.seconds = out.result.value("seconds_to_answer", -1.0);
    out.linkSeconds = out.result.value("link_seconds_to_answer", 0.0) + kind.networkSeconds;
    out.placesAfter = h.manager->handshakeCount();
    return out;
}

std::vector<std::string> withTrigger(std::vector<std::string> args, const std::string& trigger) {
    for (auto& arg : args) {
        if (arg == "{trigger}")
            arg = trigger;
    }
    return args;
}

// A 1,600-file offer over each slow network, alone: at the prompt, never
// closed by the handshake's deadline while its introduction still arrives.
TEST(NearbyListenerLimits, LargeOffersCrossSlowNetworks) {
    ReceiverHarness h(
        [](NearbyConnectionManager::Config& config) { config.listenAddress = "0.0.0.0"; });
    h.app->answer = testing::RecordingApp::Answer::decline;
    std::vector<nlohmann::json> results(std::size(slowNetworkKinds));
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < results.size(); ++i) {
        senders.emplace_back([&, i] {
            const HonestKind& kind = slowNetworkKinds[i];
            std::vector<std::string> args{"--port", h.port(), "--scenario", kind.scenario};
            args.insert(args.end(), kind.args.begin(), kind.args.end());
            try {
                results[i] =
                    testing::runPython("quickshare_sender.py", args, std::chrono::minutes{2});
            } catch (const std::exception& e) {
                results[i] = {{"failed", e.what()}};
            }
        });
    }
    for (auto& sender : senders)
        sender.join();
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].value("responses", nlohmann::json()),
                  nlohmann::json::array({"REJECT"}))
            << slowNetworkKinds[i].what << ": " << results[i].dump();
        std::cout << slowNetworkKinds[i].what << ": " << results[i].value("seconds_to_answer", -1.0)
                  << " s" << std::endl;
    }
    EXPECT_EQ(h.app->offers.items().size(), results.size());
}

// The connections of this process, sampled while strangers come and go.
class ConnectionSampler {
  public:
    explicit ConnectionSampler(Footprint& footprint)
        : footprint_(footprint), thread_([this] {
              while (!done_) {
                  footprint_.sample();
                  std::this_thread::sleep_for(std::chrono::milliseconds{100});
              }
          }) {}
    ~ConnectionSampler() { stop(); }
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

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The receiver's last lines, which say why a sender was closed or kept
// waiting (folded, they are few).
std::string lastLines(const quorveline::testing::LogCapture& log, std::size_t count = 12) {
    const auto messages = log.messages();
    std::string out;
    for (std::size_t i = messages.size() > count ? messages.size() - count : 0; i < messages.size();
         ++i)
        out += messages[i] + "\n";
    return out;
}

// Beside each row's strangers, honest senders from 127.0.0.1 and 127.0.1.x try
// once each: one file, 1,600 files with 255-byte names and a text one after
// the other, then ten at once; beside them from the start, one whose every
// message takes half a second to arrive and, in some rows, a 1,600-file
// offer at 2 Mbit/s and one through a relay adding 1.2 s of round trip. Each
// must be served on that one try (its offer reaches the prompt and it gets the
// answer, never closed) within the row's target beyond what its own slow link
// takes; the process stays within its memory, connection and log bounds. The time
// of each try is printed.
class NearbyListenerCrowds : public ::testing::TestWithParam<StrangerRow> {
  protected:
    // As the application does at its start: the listener fits its places and
    // line to the descriptors the process may open.
    static void SetUpTestSuite() { raiseDescriptorLimit(); }
};

TEST_P(NearbyListenerCrowds, HonestSendersGetInBeside) {
    const StrangerRow& row = GetParam();
    quorveline::testing::LogCapture log;
    quorveline::testing::TempDir temp;
    const std::string trigger = (temp / "connected").string();
    const std::string firstClosed = (temp / "first-closed").string();
    // Senders behind a slow network reach it from their own namespace.
    ReceiverHarness h([&](NearbyConnectionManager::Config& config) {
        if (row.slowNetworks)
            config.listenAddress = "0.0.0.0";
    });
    h.app->answer = testing::RecordingApp::Answer::decline;
    h.app->keepEnd = [](const std::optional<NearbyError>&) { return false; };
    h.app->keepOffer = [](const RemoteDeviceInfo& device) { return device.name != "Estranho"; };
    // The receiver served an offer before the strangers came: what the first
    // one costs the process once (code paged in, the libraries' tables) is not
    // theirs.
    ASSERT_EQ(honestTry(h, oneFile, {}).result.value("responses", nlohmann::json()),
              nlohmann::json::array({"REJECT"}));
    const std::size_t offersBefore = h.app->offers.items().size();
    Footprint footprint;
    ConnectionSampler connections(footprint);
    auto strangerArgs = withTrigger(row.strangers, trigger);
    strangerArgs.insert(strangerArgs.end(), {"--patience", "90"});
    if (row.closedByTheDeadline)
        strangerArgs.insert(strangerArgs.end(), {"--first-closed", firstClosed});
    BackgroundPeer strangers(h.port(), strangerArgs);
    ASSERT_TRUE(strangers.waitUntilReady(std::chrono::seconds{60})) << "the strangers never came";
    const std::size_t inPlace = processorsOfThisProcess() < 4 && row.inPlaceOnFewProcessors > 0
                                    ? row.inPlaceOnFewProcessors
                                    : row.inPlace;
    ASSERT_TRUE(
        waitFor([&] { return h.manager->handshakeCount() >= inPlace; }, std::chrono::seconds{30}))
        << "the strangers hold " << h.manager->handshakeCount() << " places, not " << inPlace;
    const std::size_t logBefore = logBytes(log);
    const auto attackStarted = std::chrono::steady_clock::now();
    const auto senderArgs = withTrigger(row.sender, trigger);

    std::vector<HonestKind> slowKinds{paced};
    if (row.slowLinks)
        slowKinds.insert(slowKinds.end(), std::begin(slowLinkKinds), std::end(slowLinkKinds));
    if (row.slowNetworks)
        slowKinds.insert(slowKinds.end(), std::begin(slowNetworkKinds), std::end(slowNetworkKinds));
    for (std::size_t i = 0; i < row.relayTries; ++i) {
        std::ostringstream what;
        what << "relay-" << 2 * row.relayDelay << "s";
        slowKinds.push_back(
            {what.str(), "offer:1:20:0", {"--relay-delay", std::to_string(row.relayDelay)}});
    }
    std::vector<HonestTry> tries(slowKinds.size());
    std::vector<std::thread> senders;
    for (std::size_t i = 0; i < slowKinds.size(); ++i)
        senders.emplace_back([&, i] { tries[i] = honestTry(h, slowKinds[i], senderArgs); });
    std::vector<HonestTry> quick;
    for (const HonestKind& kind : quickKinds)
        quick.push_back(honestTry(h, kind, senderArgs));
    for (std::size_t i = 0; i < row.largeOffers; ++i)
        quick.push_back(honestTry(h, quickKinds[1], senderArgs));
    std::vector<HonestTry> together(togetherTries);
    for (std::size_t i = 0; i < together.size(); ++i) {
        senders.emplace_back([&, i] {
            together[i] = honestTry(h, {"together", "offer:1:20:0"}, senderArgs,
                                    "127.0.1." + std::to_string(i + 1));
        });
    }
    for (auto& sender : senders)
        sender.join();
    tries.insert(tries.end(), quick.begin(), quick.end());
    tries.insert(tries.end(), together.begin(), together.end());

    std::size_t served = 0;
    std::vector<double> seconds;
    std::ostringstream times;
    times << std::fixed << std::setprecision(2);
    for (const HonestTry& t : tries) {
        seconds.push_back(t.seconds);
        times << " " << t.what << " " << t.seconds << "s";
        if (t.result.contains("seconds_to_server_init"))
            times << " (PIN " << t.result["seconds_to_server_init"].get<double>() << "s)";
        if (t.linkSeconds > 0)
            times << " (link " << t.linkSeconds << "s)";
        if (t.what.find("behind") != std::string::npos)
            times << " steps " << t.result.value("steps", nlohmann::json()).dump();
        // A try closed on the way has no responses at all.
        const auto responses = t.result.value("responses", nlohmann::json());
        const double bound = row.targetSeconds + t.linkSeconds;
        EXPECT_EQ(responses, nlohmann::json::array({"REJECT"}))
            << t.what << ": " << t.result.dump() << "\nplaces taken after it " << t.placesAfter
            << "; the receiver's last lines:\n"
            << lastLines(log);
        if (responses == nlohmann::json::array({"REJECT"})) {
            ++served;
            if (row.pinSeconds > 0) {
                // Its own slow link takes part of that before the PIN.
                const double pinBound = row.pinSeconds + t.linkSeconds;
                EXPECT_LE(t.result.value("seconds_to_server_init", 99.0), pinBound)
                    << t.what << ": " << t.result.dump();
            }
            EXPECT_LE(t.seconds, bound)
                << t.what << ": " << t.result.dump() << "\nplaces taken after it " << t.placesAfter
                << "; the receiver's last lines:\n"
                << lastLines(log);
        }
    }
    EXPECT_EQ(h.app->offers.items().size() - offersBefore, served)
        << "each served try reached the prompt once";
    // The harness's records of them, thousands of names, are not the
    // receiver's memory.
    h.app->offers.clear();
    h.app->devices.clear();

    if (row.closedByTheDeadline) {
        // Until every one of the first strangers was closed, which their
        // deadline bounds; should one stay open, long enough that it shows.
        const auto patience = std::chrono::duration_cast<std::chrono::milliseconds>(
            attackStarted + std::chrono::duration<double>(starvationBoundSeconds + 1) -
            std::chrono::steady_clock::now());
        waitFor([&] { return std::filesystem::exists(firstClosed); },
                std::max(patience, std::chrono::milliseconds{0}));
    }
    const auto attack = std::chrono::steady_clock::now() - attackStarted;
    const std::size_t grown = logBytes(log) - logBefore;
    const auto report = strangers.release();
    connections.stop();
    const double longest = report.value("longest_handshake", -1.0);
    std::cout << "| " << row.what << " | " << served << "/" << tries.size() << " | slowest "
              << std::fixed << std::setprecision(2)
              << *std::max_element(seconds.begin(), seconds.end()) << " s, median "
              << median(seconds) << " s | log " << grown << " B in " << std::setprecision(1)
              << std::chrono::duration<double>(attack).count() << " s | strangers opened "
              << report["opened"];
    if (longest >= 0)
        std::cout << ", longest in its handshake " << longest << " s (seen up to "
                  << report.value("slowest_turn", -1.0) << " s late)";
    std::cout << " |" << times.str() << std::endl;
    if (row.closedByTheDeadline) {
        EXPECT_GE(longest, 0) << report.dump();
        EXPECT_LE(longest, starvationBoundSeconds)
            << "a stranger outlived the handshake's deadline";
    }
    EXPECT_LE(grown, allowedLogGrowth(attack));
    footprint.expectBounded(row.what, 16 * 1024, row.atOnce);
}

// Strangers that stop before their first message is whole.
INSTANTIATE_TEST_SUITE_P(
    SendTooLittle, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{.name = "silent",
                    .what = "silent, 300 from 249 addresses",
                    .strangers = {"--mode", "renew", "--count", "300", "--addresses", "249"},
                    .atOnce = 300,
                    .inPlace = 300,
                    .slowNetworks = true},
        StrangerRow{.name = "oneByte",
                    .what = "one byte, 300 from 249 addresses",
                    .strangers = {"--mode", "one-byte", "--count", "300", "--addresses", "249"},
                    .atOnce = 300,
                    .inPlace = 300},
        // Past what the system's accept queue holds; 8 places for each address.
        StrangerRow{.name = "silentPastTheAcceptQueue",
                    .what = "silent, 4,482 from 249 addresses",
                    .strangers = {"--mode", "renew", "--count", "4482", "--addresses", "249"},
                    .atOnce = 4482,
                    .inPlace = 249 * 8,
                    .targetSeconds = 10,
                    .slowLinks = true}));

// Strangers that stop once their client init is answered, from many
// addresses and from few.
INSTANTIATE_TEST_SUITE_P(
    StallAfterTheClientInit, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{.name = "clientInit",
                    .what = "client init, 249 from 249 addresses",
                    .strangers = {"--mode", "init", "--count", "249", "--addresses", "249"},
                    .atOnce = 249,
                    .inPlace = 249},
        StrangerRow{.name = "clientInitFewAddresses",
                    .what = "client init, 160 from 8 addresses",
                    .strangers = {"--mode", "init", "--count", "160", "--addresses", "8"},
                    .atOnce = 160,
                    .inPlace = 8 * 8},
        StrangerRow{.name = "largeFrames",
                    .what = "frames of 5,242,879 bytes, 4 from 1 address",
                    .strangers = {"--mode", "large", "--count", "4", "--addresses", "1"},
                    .atOnce = 4}));

// Strangers that stop later: after the key agreement, with an introduction
// begun, or after a valid offer they never answer.
INSTANTIATE_TEST_SUITE_P(
    StallLater, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{.name = "keyAgreement",
                    .what = "key agreement, 249 from 249 addresses",
                    .strangers = {"--mode", "agreed-renew", "--count", "249", "--addresses", "249"},
                    .atOnce = 249,
                    .inPlace = 249},
        StrangerRow{.name = "introductionBegun",
                    .what = "introduction begun, 249 from 249 addresses",
                    .strangers = {"--mode", "intro", "--count", "249", "--addresses", "249"},
                    .atOnce = 249,
                    .inPlace = 249},
        StrangerRow{.name = "offersNeverAnswered",
                    .what = "offers never answered, 8 from 8 addresses",
                    .strangers = {"--mode", "offer", "--count", "8", "--addresses", "8"},
                    .atOnce = 8}));

// Strangers each from an address of its own, never seen again, spread over
// the /16s of 127/8: nothing an address did can tell them from a phone.
INSTANTIATE_TEST_SUITE_P(
    OneTimeAddresses, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{.name = "trickling",
                    .what = "a byte every 0.85 s, 256 from one-time addresses",
                    .strangers = {"--mode", "trickle", "--count", "256", "--one-time"},
                    .atOnce = 256,
                    .inPlace = 256,
                    .slowNetworks = true},
        StrangerRow{.name = "everyStepTrickled",
                    .what = "every message a byte at a time, 128 from one-time addresses",
                    .strangers = {"--mode", "trickle-steps", "--count", "128", "--one-time"},
                    .atOnce = 128,
                    .inPlace = 128},
        StrangerRow{.name = "clientInit",
                    .what = "client init, 300 from one-time addresses",
                    .strangers = {"--mode", "init", "--count", "300", "--one-time"},
                    .atOnce = 300,
                    .inPlace = 300},
        StrangerRow{.name = "oneByte",
                    .what = "one byte, 300 from one-time addresses",
                    .strangers = {"--mode", "one-byte", "--count", "300", "--one-time"},
                    .atOnce = 300,
                    .inPlace = 300},
        // The 130 that follow each honest connection stay until their step's
        // deadline: those of every honest try of the row can be open at once.
        StrangerRow{.name = "justAfterThePhone",
                    .what = "client init, 160 from one-time addresses and 130 more just after "
                            "the phone",
                    .strangers = {"--mode", "init", "--count", "160", "--one-time", "--burst",
                                  "130", "--trigger", "{trigger}"},
                    .atOnce = 160 + 130 * honestTries,
                    .inPlace = 160,
                    .sender = {"--connected", "{trigger}"}},
        StrangerRow{.name = "pausedHolders",
                    .what = "600 KiB of a 1 MiB frame, then a byte every 0.9 s, 64 from "
                            "one-time addresses",
                    .strangers = {"--mode", "holder", "--count", "64", "--one-time"},
                    .atOnce = 64,
                    .inPlace = 64,
                    .closedByTheDeadline = true},
        StrangerRow{.name = "stalledRenewed",
                    .what = "client init then nothing, 1,000 from one-time addresses, renewed",
                    .strangers = {"--mode", "init", "--count", "1000", "--one-time"},
                    .atOnce = 1000,
                    .inPlace = 1000,
                    .targetSeconds = 5,
                    .slowLinks = true},
        // Each is in its handshake some 5 s: about 250 at once, 350 with slack.
        StrangerRow{.name = "steppingArrivals",
                    .what = "each whole message 0.9 s after the last, 50 new a second from "
                            "one-time addresses",
                    .strangers = {"--mode", "stepping", "--count", "0", "--arrivals", "50"},
                    // Each is done in some 4.5 s, longer when a busy machine
                    // answers it late, and closed by the handshake's deadline
                    // (10 s) at the latest: ten seconds of arrivals.
                    .atOnce = 50 * 10,
                    .inPlace = 200,
                    .targetSeconds = 5,
                    .slowLinks = true},
        // Each holds its frame open until the handshake's deadline (10 s):
        // some 2,000 at once, their partial frames past what strangers may
        // hold in all, so that each phone's introduction finds the total
        // full.
        StrangerRow{
            .name = "pacedFrames",
            .what = "a frame of 1,000,000 bytes at 2.5 KiB/s, 200 new a second from "
                    "one-time addresses",
            .strangers = {"--mode", "paced", "--count", "0", "--arrivals", "200", "--rate", "2560"},
            .atOnce = 200 * 12,
            .inPlace = 1500,
            // On two processors the generator, making 200 key agreements a
            // second and pacing some 2,000 sockets, keeps about 1,250.
            .inPlaceOnFewProcessors = 1000,
            .slowLinks = true,
            .largeOffers = 4},
        StrangerRow{
            .name = "pacedFramesFaster",
            .what = "a frame of 1,000,000 bytes at 4 KiB/s, 200 new a second from "
                    "one-time addresses",
            .strangers = {"--mode", "paced", "--count", "0", "--arrivals", "200", "--rate", "4096"},
            .atOnce = 200 * 12,
            .inPlace = 1500,
            // On two processors the generator, making 200 key agreements a
            // second and pacing some 2,000 sockets, keeps about 1,250.
            .inPlaceOnFewProcessors = 1000,
            .largeOffers = 4},
        // Each takes the key agreement and then bursts the start of a frame
        // far larger than any message it owes, and stops: many at once fill
        // what strangers may hold in all while the phones' introductions
        // arrive; each is done within the handshake's deadline (10 s).
        StrangerRow{.name = "burstsAt5",
                    .what = "1 MiB of a 5,000,000-byte frame and nothing more, 5 new a second "
                            "from one-time addresses",
                    .strangers = {"--mode", "burst", "--count", "0", "--arrivals", "5",
                                  "--burst-bytes", "1048576"},
                    .atOnce = 5 * 12,
                    .largeOffers = 4},
        StrangerRow{.name = "burstsAt50",
                    .what = "256 KiB of a 5,000,000-byte frame and nothing more, 50 new a second "
                            "from one-time addresses",
                    .strangers = {"--mode", "burst", "--count", "0", "--arrivals", "50",
                                  "--burst-bytes", "262144"},
                    .atOnce = 50 * 12,
                    .largeOffers = 4,
                    .slowNetworks = true},
        StrangerRow{.name = "burstsOfAMebibyteAt50",
                    .what = "1 MiB of a 5,000,000-byte frame and nothing more, 50 new a second "
                            "from one-time addresses",
                    .strangers = {"--mode", "burst", "--count", "0", "--arrivals", "50",
                                  "--burst-bytes", "1048576"},
                    .atOnce = 50 * 12,
                    .largeOffers = 4},
        StrangerRow{.name = "burstsAt200",
                    .what = "1 MiB of a 5,000,000-byte frame and nothing more, 200 new a second "
                            "from one-time addresses",
                    .strangers = {"--mode", "burst", "--count", "0", "--arrivals", "200",
                                  "--burst-bytes", "1048576"},
                    .atOnce = 200 * 12,
                    .largeOffers = 4},
        // Every place taken and the line full, renewed as they are closed:
        // phones through a relay adding 1.5 s to each round trip, their turns
        // within the allowance, keep theirs.
        StrangerRow{.name = "silentRenewedBesideRelays",
                    .what = "silent, 2,400 from one-time addresses, renewed, beside phones "
                            "behind 1.5-s relays",
                    .strangers = {"--mode", "renew", "--count", "2400", "--one-time"},
                    .atOnce = 2400,
                    .inPlace = 2000,
                    .relayTries = 4,
                    .relayDelay = 0.75},
        StrangerRow{.name = "tricklingRenewedBesideRelays",
                    .what = "a byte every 0.85 s, 2,400 from one-time addresses, renewed, beside "
                            "phones behind 1.5-s relays",
                    .strangers = {"--mode", "trickle", "--count", "2400", "--one-time"},
                    .atOnce = 2400,
                    .inPlace = 2000,
                    .relayTries = 4,
                    .relayDelay = 0.75},
        StrangerRow{.name = "clientInitFlood10000",
                    .what = "client init, 10,000 from one-time addresses as fast as they "
                            "connect, not renewed",
                    .strangers = {"--mode", "init", "--count", "10000", "--one-time", "--once"},
                    .atOnce = 10000,
                    .inPlace = NearbyConnectionManager::defaultAdmission.places,
                    .targetSeconds = 10,
                    .pinSeconds = 5},
        StrangerRow{.name = "clientInitFlood",
                    .what = "client init, 5,000 from one-time addresses as fast as they "
                            "connect, not renewed",
                    .strangers = {"--mode", "init", "--count", "5000", "--one-time", "--once"},
                    .atOnce = 5000,
                    .inPlace = NearbyConnectionManager::defaultAdmission.places,
                    .targetSeconds = 10}));

// Strangers that take the handshake to the introduction and hold a frame of
// its size, sending on: a burst that fills what strangers may hold and then a
// trickle, a sender's window's worth now and then, or an honest pace. A
// phone's message that is here is read at once beside them, and none of them
// keeps its place past what its own bytes buy. Phones behind slow networks
// try beside the most of them, bursts 200 new a second.
INSTANTIATE_TEST_SUITE_P(
    HeldAtTheIntroduction, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{
            .name = "heldBurstsAt10",
            .what =
                "1 MiB of a 5,000,000-byte introduction at once, then 2.2 KiB/s, 10 new a second from one-time addresses",
            .strangers = {"--mode", "burst-trickle", "--introduction", "--burst-bytes", "1048576",
                          "--rate", "2253", "--count", "0", "--arrivals", "10"},
            .atOnce = 10 * 30,
            .largeOffers = 2},
        StrangerRow{
            .name = "heldBurstsAt50",
            .what =
                "1 MiB of a 5,000,000-byte introduction at once, then 2.2 KiB/s, 50 new a second from one-time addresses",
            .strangers = {"--mode", "burst-trickle", "--introduction", "--burst-bytes", "1048576",
                          "--rate", "2253", "--count", "0", "--arrivals", "50"},
            .atOnce = 50 * 30,
            .largeOffers = 2},
        StrangerRow{
            .name = "heldBurstsAt200",
            .what =
                "1 MiB of a 5,000,000-byte introduction at once, then 2.2 KiB/s, 200 new a second from one-time addresses",
            .strangers = {"--mode", "burst-trickle", "--introduction", "--burst-bytes", "1048576",
                          "--rate", "2253", "--count", "0", "--arrivals", "200"},
            .atOnce = 200 * 30,
            .largeOffers = 2,
            .slowNetworks = true},
        StrangerRow{
            .name = "windowsAt10",
            .what =
                "64 KiB of a 5,000,000-byte introduction at once and every 4 s, 2.5 KiB/s between, 10 new a second from one-time addresses",
            .strangers = {"--mode", "window", "--introduction", "--rate", "2560", "--count", "0",
                          "--arrivals", "10"},
            .atOnce = 10 * 30,
            .largeOffers = 2},
        StrangerRow{
            .name = "windowsAt50",
            .what =
                "64 KiB of a 5,000,000-byte introduction at once and every 4 s, 2.5 KiB/s between, 50 new a second from one-time addresses",
            .strangers = {"--mode", "window", "--introduction", "--rate", "2560", "--count", "0",
                          "--arrivals", "50"},
            .atOnce = 50 * 30,
            .largeOffers = 2},
        StrangerRow{
            .name = "windowsAt200",
            .what =
                "64 KiB of a 5,000,000-byte introduction at once and every 4 s, 2.5 KiB/s between, 200 new a second from one-time addresses",
            .strangers = {"--mode", "window", "--introduction", "--rate", "2560", "--count", "0",
                          "--arrivals", "200"},
            .atOnce = 200 * 30,
            .largeOffers = 2,
            .slowNetworks = true},
        StrangerRow{
            .name = "pacedIntroductionsAt10",
            .what =
                "a 5,000,000-byte introduction at 2.2 KiB/s, 10 new a second from one-time addresses",
            .strangers = {"--mode", "paced", "--introduction", "--frame-bytes", "5000000", "--rate",
                          "2253", "--count", "0", "--arrivals", "10"},
            .atOnce = 10 * 30,
            .largeOffers = 2},
        StrangerRow{
            .name = "pacedIntroductionsAt50",
            .what =
                "a 5,000,000-byte introduction at 2.2 KiB/s, 50 new a second from one-time addresses",
            .strangers = {"--mode", "paced", "--introduction", "--frame-bytes", "5000000", "--rate",
                          "2253", "--count", "0", "--arrivals", "50"},
            .atOnce = 50 * 30,
            .largeOffers = 2},
        StrangerRow{
            .name = "pacedIntroductionsAt200",
            .what =
                "a 5,000,000-byte introduction at 2.2 KiB/s, 200 new a second from one-time addresses",
            .strangers = {"--mode", "paced", "--introduction", "--frame-bytes", "5000000", "--rate",
                          "2253", "--count", "0", "--arrivals", "200"},
            .atOnce = 200 * 30,
            .largeOffers = 2,
            .slowNetworks = true}));

// The honest sender's own address: a retry right after it canceled, and an
// address it shares with silent connections.
INSTANTIATE_TEST_SUITE_P(
    TheSendersAddress, NearbyListenerCrowds,
    ::testing::Values(
        StrangerRow{.name = "retryAfterCancel",
                    .what = "each try after a cancel from the same address, beside client "
                            "init, 300 from 249 addresses",
                    .strangers = {"--mode", "init", "--count", "300", "--addresses", "249"},
                    .atOnce = 300,
                    .inPlace = 300,
                    .sender = {"--cancel-first"}},
        StrangerRow{.name = "sharedWithSilent",
                    .what = "silent, 8 from the sender's own address",
                    .strangers = {"--mode", "renew", "--count", "8", "--addresses", "0"},
                    .atOnce = 8,
                    .inPlace = 8}));

TEST(NearbyListenerLimits, APeerThatNeverReadsIsDroppedBeforeItsAnswersPileUp) {
    ReceiverHarness h;
    const long before = markPeakRssKiB();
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
