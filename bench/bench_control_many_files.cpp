// A phone's many small files received by the control server onto the disk
// under a folder given (a real disk, not tmpfs), in transfers of the most files
// one may hold, while a second phone opens a control link every two seconds:
// the time from its connection to its "session.hello_ack", next to the same
// hellos on the idle server measured first in the same run, the files
// received per second, and the process's peak resident memory over its idle
// size measured just before the files came.
//
// Usage: bench_control_many_files [FILES [BYTES [FOLDER [back-to-back]]]]
//        (default 4000 files of 1024 bytes under ./bench-control-files; each
//        transfer offered once the one before ended, or, with "back-to-back",
//        as soon as the phone sent its files, as a phone does: the disk's
//        work of several transfers then waits at once)

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_window.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/screen/screen_invite_tokens.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/transfer_coordinating.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "fakes/python_peer.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"
#include "support/process_memory.h"

using namespace quorveline;
using json::Json;
using Steady = std::chrono::steady_clock;

namespace {

// One device as the tests' Python peer plays it.
struct Phone {
    testing::PythonPeer peer;
    std::string deviceId;
    Bytes fingerprint;
    std::uint16_t port = 0;

    explicit Phone(std::uint16_t serverPort) : port(serverPort) {
        const Json identity = peer.call({{"op", "identity"}});
        deviceId = identity["device_id"];
        const std::string hex = identity["fingerprint_hex"];
        for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
            fingerprint.push_back(
                static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    Json recvControl(const std::string& link) {
        for (;;) {
            Json answer = peer.call({{"op", "recv"}, {"id", link}, {"timeout", 600}});
            if (answer.value("frame_type", 0) != 3)
                return answer;
        }
    }
    // Seconds from the connection to the hello's answer; negative when it failed.
    double hello(const std::string& link) {
        const auto start = Steady::now();
        if (!peer.call({{"op", "connect"}, {"id", link}, {"port", port}}).value("ok", false))
            return -1;
        peer.call({{"op", "hello"}, {"id", link}});
        const Json answer = recvControl(link);
        const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
        return answer["message"]["type"] == "session.hello_ack" ? seconds : -1;
    }
};

template <typename T>
std::size_t countOf(testing::Collector<ControlServerEvent>& events) {
    std::size_t n = 0;
    for (const auto& e : events.items())
        n += std::holds_alternative<T>(e) ? 1 : 0;
    return n;
}

template <typename T>
bool waitFor(testing::Collector<ControlServerEvent>& events, std::size_t count) {
    return events.waitFor(
        [count](const std::vector<ControlServerEvent>& items) {
            std::size_t n = 0;
            for (const auto& e : items)
                n += std::holds_alternative<T>(e) ? 1 : 0;
            return n >= count;
        },
        std::chrono::minutes{30});
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 1024;
    const std::filesystem::path folder =
        argc > 3 ? std::filesystem::path(argv[3])
                 : std::filesystem::current_path() / "bench-control-files";
    const bool backToBack = argc > 4 && std::string(argv[4]) == "back-to-back";
    Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
    std::filesystem::remove_all(folder);
    const auto received = folder / "recebidos";
    const auto sources = folder / "origem";
    std::filesystem::create_directories(received);
    std::filesystem::create_directories(sources);
    std::filesystem::create_directories(folder / "estado");

    // The sender's files: a transfer holds at most maxFilesPerTransfer of them.
    const int perTransfer =
        std::min(files, static_cast<int>(TransferConstants::maxFilesPerTransfer));
    std::vector<std::string> paths;
    Json offered = Json::array();
    for (int i = 0; i < perTransfer; ++i) {
        const std::string name = "f" + std::to_string(i) + ".bin";
        paths.push_back((sources / name).string());
        std::ofstream(paths.back(), std::ios::binary)
            << std::string(static_cast<std::size_t>(bytes), static_cast<char>('a' + i % 26));
        offered.push_back({{"name", name}, {"size", bytes}});
    }

    testing::IoThreads io(2);  // as the application's
    auto identity = CertificateIdentity::generate("Quorveline", std::chrono::system_clock::now());
    auto trustStore = std::make_shared<TrustStore>(folder / "estado");
    ControlServer::Dependencies deps{
        identity,
        trustStore,
        std::make_shared<testing::RecordingAdvertiser>(),
        makeTransfers(received),
        std::make_shared<ScreenInviteTokens>(),
        nullptr,
        std::make_shared<PairingWindow>(identity.deviceId(), identity.fingerprint(), "Estúdio",
                                        SystemClock::shared())};
    ControlServer::Config config;
    config.displayName = "Estúdio";
    config.appVersion = "1.2.3";
    // The Python phone answers pings only between its operations, and an
    // upload of a thousand files is one of them.
    config.channelHeartbeat = {std::chrono::seconds{5}, std::chrono::minutes{10}};
    auto server = ControlServer::create(io.io().get_executor(), deps, config);
    testing::Collector<ControlServerEvent> events;
    // Only the events waited for are kept: the memory measured is the
    // server's, not a list of every file received.
    events.keepOnly([](const ControlServerEvent& e) {
        return std::holds_alternative<server_event::Listening>(e) ||
               std::holds_alternative<server_event::IncomingTransfer>(e) ||
               std::holds_alternative<server_event::TransferFinished>(e) ||
               std::holds_alternative<server_event::TransferFailed>(e);
    });
    server->events().attach(inlinePoster(), events.sink());
    server->start(std::nullopt, std::nullopt, std::nullopt);
    waitFor<server_event::Listening>(events, 1);
    const std::uint16_t port = *server->port();

    const auto trust = [&](const Phone& phone, const std::string& name) {
        TrustedPeer peer;
        peer.deviceId = phone.deviceId;
        peer.fingerprint = DeviceIdentifier::base64URLEncode(phone.fingerprint);
        peer.displayName = name;
        peer.platform = Platform::android;
        peer.pairedAt = 1'700'000'000'000;
        trustStore->add(peer);
    };
    Phone sender(port);
    Phone second(port);
    trust(sender, "Primeiro");
    trust(second, "Segundo");

    // The reference: hellos on the idle server.
    std::vector<double> idle;
    for (int i = 0; i < 5; ++i) {
        idle.push_back(second.hello("r" + std::to_string(i)));
        second.peer.call({{"op", "close"}, {"id", "r" + std::to_string(i)}});
    }

    std::printf("%d files of %d bytes, %d a transfer%s, into %s\n", files, bytes, perTransfer,
                backToBack ? " back to back" : "", received.c_str());
    if (sender.hello("c") < 0)
        return 1;
    const std::int64_t idleBytes = testing::startPeakWindow();
    std::atomic<bool> done{false};
    // The kernel's peak (VmHWM) lags behind threads' own page counts: the
    // resident size is also sampled.
    std::atomic<std::int64_t> sampledPeak{idleBytes};
    std::thread sampling([&] {
        while (!done) {
            sampledPeak = std::max<std::int64_t>(sampledPeak, testing::statusBytes("VmRSS"));
            std::this_thread::sleep_for(std::chrono::milliseconds{50});
        }
    });
    const auto start = Steady::now();
    std::thread sending([&] {
        for (int sent = 0, t = 0; sent < files; sent += perTransfer, ++t) {
            const std::string id = newLowercaseUuid();
            const std::string envelope =
                sender.peer.call({{"op", "send"},
                                  {"id", "c"},
                                  {"type", "transfer.offer"},
                                  {"payload",
                                   {{"transferId", id},
                                    {"files", offered},
                                    {"totalBytes", perTransfer * bytes}}}})["id"];
            waitFor<server_event::IncomingTransfer>(events, static_cast<std::size_t>(t) + 1);
            server->respondToTransfer(id, true);
            const Json response = sender.recvControl("c");
            const Json payload =
                response.value("message", Json::object()).value("payload", Json::object());
            if (!payload.contains("bulkToken")) {
                std::fprintf(stderr, "the offer was not accepted: %s\n", response.dump().c_str());
                break;
            }
            sender.peer.call({{"op", "upload"},
                              {"id", "b" + std::to_string(t)},
                              {"port", port},
                              {"token", payload["bulkToken"]},
                              {"transfer_id", id},
                              {"files", paths}});
            if (!backToBack)
                waitFor<server_event::TransferFinished>(events, static_cast<std::size_t>(t) + 1);
        }
        waitFor<server_event::TransferFinished>(
            events, static_cast<std::size_t>((files + perTransfer - 1) / perTransfer));
        done = true;
    });
    std::vector<std::pair<double, double>> during;  // when, seconds to the answer
    for (int i = 0; !done; ++i) {
        const double at = std::chrono::duration<double>(Steady::now() - start).count();
        const std::string link = "h" + std::to_string(i);
        during.emplace_back(at, second.hello(link));
        second.peer.call({{"op", "close"}, {"id", link}});
        for (int k = 0; k < 20 && !done; ++k)
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    sending.join();
    sampling.join();
    const double seconds = std::chrono::duration<double>(Steady::now() - start).count();
    const std::int64_t peakGrowth =
        std::max(testing::peakGrowthSince(idleBytes), sampledPeak - idleBytes);
    const double after = second.hello("after");
    std::size_t saved = 0;
    for (const auto& entry : std::filesystem::directory_iterator(received))
        saved += entry.is_regular_file() ? 1 : 0;

    std::printf("received: %.0f files/s (%zu saved, %zu failed transfers)\n", files / seconds,
                saved, countOf<server_event::TransferFailed>(events));
    double worst = 0;
    for (const auto& [at, hello] : during) {
        std::printf("  second phone at %6.1f s: hello answered after %6.3f s%s\n", at, hello,
                    hello < 0 ? "  (failed)" : "");
        worst = std::max(worst, hello);
    }
    std::printf("second phone's hello while files arrived: at most %.3f s over %zu tries\n", worst,
                during.size());
    std::printf("reference, on the idle server first: at most %.3f s over %zu tries\n",
                *std::max_element(idle.begin(), idle.end()), idle.size());
    std::printf("right after the last file: %.3f s\n", after);
    constexpr double MiB = 1024.0 * 1024.0;
    std::printf(
        "resident memory: idle %.1f MiB before the files, peak %.1f MiB while they "
        "came (+%.1f MiB), %.1f MiB after them\n",
        idleBytes / MiB, (idleBytes + peakGrowth) / MiB, peakGrowth / MiB,
        testing::statusBytes("VmRSS") / MiB);

    server->stop();
    server->sessionCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.reset();
    io.stop();
    disk_threads::stop();
    std::filesystem::remove_all(folder);
    return 0;
}
