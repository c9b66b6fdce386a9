// What a receiver holds while its disk is slow and a phone sends one-byte
// chunks in frames of about 5 MB: the first file's sync takes 20 s, and
// meanwhile the second file's chunks wait for the disk. The frames are made
// long by a 5,000,000-byte file_name in the chunk's header, or by a first body
// field the chunk's own one-byte body follows; the control run sends the
// same chunks in small frames. For each: the resident size's peak over the
// start, what is resident when the slow sync returns, and how the file ended.
//
// Usage: bench_nearby_padded_chunks [SECONDS [FOLDER [HOW CHUNKS LINKS]]]
//        (default a sync of 20 s, under ./bench-padded-chunks, every row;
//        one row given runs alone, with the engine's log)

#include <malloc.h>
#include <unistd.h>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineCore/common/disk_threads.h"
#include "bench/nearby/accepting_receiver.h"
#include "nearby_testing.h"
#include "support/process_memory.h"

using namespace quorveline;
using namespace quorveline::nearby;
using quorveline::testing::peakGrowthSince;
using quorveline::testing::startPeakWindow;
using quorveline::testing::statusBytes;

using quorveline::nearby::bench::AcceptingApp;
using quorveline::nearby::bench::NoAdvertiser;

namespace {

constexpr int padBytes = 5'000'000;
constexpr double mib = 1024.0 * 1024.0;

struct Row {
    const char* how;  // as the sender's padded-chunks scenario takes it
    int chunks;
    int links;  // phones sending at once
};

void receive(const Row& row, std::chrono::seconds slowSync, const std::filesystem::path& folder) {
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    asio::io_context io;
    auto guard = asio::make_work_guard(io);
    std::thread engine([&] { io.run(); });
    // The first file's sync of each phone takes `slowSync`; what is resident
    // as the last of them returns is what waited for the disk.
    auto slowLeft = std::make_shared<std::atomic<int>>(row.links);
    auto atSyncEnd = std::make_shared<std::atomic<std::int64_t>>(0);
    NearbyConnectionManager::Config config;
    config.downloads = folder;
    config.computerName = "bench";
    config.listenAddress = "127.0.0.1";
    config.linkOpener = [](const std::string&) {};
    config.syncPart = [slowLeft, atSyncEnd, slowSync](int fd) {
        if (slowLeft->fetch_sub(1) > 0) {
            std::this_thread::sleep_for(slowSync);
            atSyncEnd->store(std::max(atSyncEnd->load(), statusBytes("VmRSS")));
        }
        return ::fsync(fd) == 0 ? 0 : errno;
    };
    auto manager = NearbyConnectionManager::create(io.get_executor(), config,
                                                   std::make_shared<NoAdvertiser>());
    auto app = std::make_shared<AcceptingApp>();
    app->manager = manager;
    app->ended = [](const std::optional<NearbyError>& error) {
        if (error)
            std::printf("    end: %s\n", error->what());
    };
    manager->setMainAppDelegate(app);
    manager->becomeVisible();
    const std::uint16_t port = *manager->port();

    malloc_trim(0);
    const std::int64_t start = startPeakWindow();
    std::vector<nlohmann::json> results(static_cast<std::size_t>(row.links));
    std::vector<std::thread> phones;
    const std::string scenario = "padded-chunks:" + std::to_string(row.chunks) + ":" + row.how +
                                 ":" + std::to_string(padBytes);
    for (int i = 0; i < row.links; ++i) {
        phones.emplace_back([&, i] {
            try {
                results[static_cast<std::size_t>(i)] = nearby::testing::runPython(
                    "quickshare_sender.py",
                    {"--port", std::to_string(port), "--scenario", scenario, "--name",
                     "Telefone " + std::to_string(i)},
                    std::chrono::minutes{30});
            } catch (const std::exception& e) {
                results[static_cast<std::size_t>(i)] = {{"failed", e.what()}};
            }
        });
    }
    for (auto& phone : phones)
        phone.join();
    const std::int64_t peak = peakGrowthSince(start);

    std::printf("%-7s %4d chunks, %d link%s: peak %+7.1f MiB, at the sync's end %+7.1f MiB\n",
                row.how, row.chunks, row.links, row.links > 1 ? "s" : " ", peak / mib,
                (atSyncEnd->load() - start) / mib);
    for (const auto& result : results) {
        std::error_code error;
        const auto size = std::filesystem::file_size(folder / "padded.bin", error);
        std::printf("    sent %d chunks%s; padded.bin %s\n", result.value("chunks_sent", 0),
                    result.value("cut", false) ? ", cut off" : "",
                    error ? "not saved" : (std::to_string(size) + " bytes").c_str());
        if (result.contains("failed"))
            std::printf("    failed: %s\n", result["failed"].get<std::string>().c_str());
    }
    std::fflush(stdout);

    manager->shutDown();
    guard.reset();
    io.stop();
    engine.join();
    std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
    const std::chrono::seconds slowSync{argc > 1 ? std::atoi(argv[1]) : 20};
    const std::filesystem::path folder =
        argc > 2 ? std::filesystem::path(argv[2])
                 : std::filesystem::current_path() / "bench-padded-chunks";
    const bool oneRow = argc > 5;
    if (!oneRow)
        Log::setSink([](LogLevel, const std::string&, const std::string&, const std::string&) {});
    std::printf(
        "one-byte chunks while the first file's sync takes %lld s; frames padded by %d "
        "bytes\n",
        static_cast<long long>(slowSync.count()), padBytes);
    const Row rows[] = {
        {"none", 60, 1},  {"name", 60, 1},    {"bodies", 60, 1}, {"none", 512, 1},
        {"name", 512, 1}, {"bodies", 512, 1}, {"none", 512, 2},  {"bodies", 512, 2},
    };
    if (oneRow)
        receive({argv[3], std::atoi(argv[4]), std::atoi(argv[5])}, slowSync, folder / "files");
    for (const Row& row : rows) {
        if (!oneRow)
            receive(row, slowSync, folder / "files");
    }
    std::filesystem::remove_all(folder);
    disk_threads::stop();
    return 0;
}
