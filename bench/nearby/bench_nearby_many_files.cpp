// Many small files received by Quick Share onto the disk under a folder given
// (a real disk, not tmpfs), their disk work (part files, writes, syncs, moves)
// on the process's disk threads, and, as the reference measured in the same
// run, the same work done in place on the engine's strand, as it was before.
// For each: the files received per second, and a second phone's handshakes
// meanwhile, one every two seconds, each timed to its PIN (the key agreement's
// answer) and to the answer to its offer (the prompt, answered at once); then
// one more share right after the last file.
//
// Usage: bench_nearby_many_files [FILES [BYTES [FOLDER]]]
//        (default 4000 files of 1024 bytes under ./bench-many-files)

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineCore/common/disk_threads.h"
#include "bench/nearby/accepting_receiver.h"
#include "nearby_testing.h"

using namespace quorveline;
using namespace quorveline::nearby;
using Steady = std::chrono::steady_clock;

using quorveline::nearby::bench::AcceptingApp;
using quorveline::nearby::bench::NoAdvertiser;

namespace {

nlohmann::json share(std::uint16_t port, const std::string& name, const std::string& scenario) {
    try {
        return nearby::testing::runPython(
            "quickshare_sender.py",
            {"--port", std::to_string(port), "--scenario", scenario, "--name", name},
            std::chrono::minutes{30});
    } catch (const std::exception& e) {
        return {{"failed", e.what()}};
    }
}

struct Try {
    double at = 0;       // seconds into the receive
    double pin = -1;     // seconds from its connection to its PIN
    double answer = -1;  // seconds from its connection to the answer to its offer
};

struct Run {
    double filesPerSecond = 0;
    std::size_t saved = 0;
    std::vector<Try> tries;
    Try after;
};

Try tried(double at, const nlohmann::json& result) {
    return {at, result.value("seconds_to_server_init", -1.0),
            result.value("seconds_to_answer", -1.0)};
}

Run receive(DiskQueue::Where where, int files, int bytes, const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread engine([&] { io.run(); });  // one thread, as the application's
    NearbyConnectionManager::Config config;
    config.downloads = folder;
    config.computerName = "bench";
    config.listenAddress = "127.0.0.1";
    config.linkOpener = [](const std::string&) {};
    config.diskWork = where;
    auto manager = NearbyConnectionManager::create(io.get_executor(), config,
                                                   std::make_shared<NoAdvertiser>());
    auto app = std::make_shared<AcceptingApp>();
    app->manager = manager;
    manager->setMainAppDelegate(app);
    manager->becomeVisible();
    const std::uint16_t port = *manager->port();

    Run run;
    std::atomic<bool> done{false};
    nlohmann::json many;
    const auto start = Steady::now();
    std::thread first([&] {
        many =
            share(port, "Primeiro", "many:" + std::to_string(files) + ":" + std::to_string(bytes));
        done = true;
    });
    std::mutex mutex;
    std::vector<std::thread> secondPhones;
    std::this_thread::sleep_for(std::chrono::milliseconds{500});
    while (!done) {
        const double at = std::chrono::duration<double>(Steady::now() - start).count();
        secondPhones.emplace_back([&, at] {
            const auto result = share(port, "Segundo", "text");
            std::lock_guard lock(mutex);
            run.tries.push_back(tried(at, result));
        });
        for (int i = 0; i < 20 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds{100});
    }
    first.join();
    const double end = std::chrono::duration<double>(Steady::now() - start).count();
    run.after = tried(end, share(port, "Depois", "text"));
    for (auto& thread : secondPhones)
        thread.join();
    std::sort(run.tries.begin(), run.tries.end(),
              [](const Try& a, const Try& b) { return a.at < b.at; });
    if (many.contains("failed"))
        std::fprintf(stderr, "the many-file share failed: %s\n",
                     many["failed"].get<std::string>().c_str());
    const double seconds = many.value("seconds_to_end", 0.0);
    run.filesPerSecond = seconds > 0 ? files / seconds : 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        run.saved += entry.path().filename().string().ends_with(".bin") ? 1 : 0;

    manager->shutDown();
    guard.reset();
    io.stop();
    engine.join();
    std::filesystem::remove_all(folder);
    return run;
}

void print(const char* what, const Run& run) {
    double pin = 0;
    double answer = 0;
    for (const auto& t : run.tries) {
        pin = std::max(pin, t.pin);
        answer = std::max(answer, t.answer);
    }
    std::printf("%s: %8.0f files/s (%zu saved)\n", what, run.filesPerSecond, run.saved);
    std::printf(
        "  second phone, %zu tries while the files arrived: PIN at most %.2f s, answer at "
        "most %.2f s\n",
        run.tries.size(), pin, answer);
    for (const auto& t : run.tries) {
        std::printf("    at %6.1f s: PIN %6.2f s, answer %6.2f s%s\n", t.at, t.pin, t.answer,
                    t.pin < 0 || t.answer < 0 ? "  (failed)" : "");
    }
    std::printf("  right after: PIN %.2f s, answer %.2f s\n", run.after.pin, run.after.answer);
}

}  // namespace

int main(int argc, char** argv) {
    const int files = argc > 1 ? std::atoi(argv[1]) : 4000;
    const int bytes = argc > 2 ? std::atoi(argv[2]) : 1024;
    const std::filesystem::path folder = argc > 3
                                             ? std::filesystem::path(argv[3])
                                             : std::filesystem::current_path() / "bench-many-files";
    Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});

    std::printf("%d files of %d bytes into %s\n", files, bytes, folder.c_str());
    // In the order reference, disk threads, disk threads, reference: a load
    // that drifts over the run weighs on both alike.
    std::vector<Run> before;
    std::vector<Run> now;
    for (const bool inPlace : {true, false, false, true}) {
        const Run run = receive(inPlace ? DiskQueue::Where::inPlace : DiskQueue::Where::diskThreads,
                                files, bytes, folder / "files");
        print(inPlace ? "reference, disk work in place on the strand"
                      : "disk work on the disk threads",
              run);
        (inPlace ? before : now).push_back(run);
    }
    std::filesystem::remove_all(folder);
    const auto mean = [](const std::vector<Run>& runs) {
        double sum = 0;
        for (const auto& run : runs)
            sum += run.filesPerSecond;
        return sum / static_cast<double>(runs.size());
    };
    const auto worst = [](const std::vector<Run>& runs, double Try::*field) {
        double most = 0;
        for (const auto& run : runs) {
            for (const auto& t : run.tries)
                most = std::max(most, t.*field);
            most = std::max(most, run.after.*field);
        }
        return most;
    };
    std::printf("\nmean rate: reference %.0f files/s, disk threads %.0f files/s (%.2fx)\n",
                mean(before), mean(now), mean(now) / std::max(mean(before), 1e-9));
    std::printf(
        "second phone at worst: reference PIN %.2f s, answer %.2f s; disk threads PIN "
        "%.2f s, answer %.2f s\n",
        worst(before, &Try::pin), worst(before, &Try::answer), worst(now, &Try::pin),
        worst(now, &Try::answer));
    disk_threads::stop();
    return 0;
}
