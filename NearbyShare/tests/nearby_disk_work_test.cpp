// The disk's time is its own transfer's alone: while one phone's files wait
// on a sync that hangs, the listener and every other connection go on, and
// what the hung transfer received appears only whole and synced.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <thread>

#include "fakes/hanging_sync.h"
#include "nearby_testing.h"
#include "receiver_harness.h"
#include "support/disk_threads_joined.h"

namespace quorveline::nearby {
namespace {

using quorveline::testing::HangingSync;
using testing::ReceiverHarness;

// Bounds that only keep a failing test from hanging.
constexpr std::chrono::seconds hungDiskGuard{120};
constexpr int hungDiskFileCount = 200;
constexpr int hungDiskFileBytes = 1024;

// A phone's try; what it heard, or {"failed": why} when it was cut off.
nlohmann::json sendBesideHungDisk(ReceiverHarness& h, const std::string& name,
                                  const std::string& scenario) {
    try {
        return testing::runPython("quickshare_sender.py",
                                  {"--port", h.port(), "--scenario", scenario, "--name", name},
                                  hungDiskGuard);
    } catch (const std::exception& e) {
        return {{"failed", e.what()}};
    }
}

// Work on a thread of its own beside the hung disk (a phone sending, this
// computer shutting down); on the way out of a test the disk comes back
// first, so that the work's end never waits for the guard.
class BesideHungDisk {
  public:
    BesideHungDisk(HangingSync& disk, std::function<void()> work)
        : disk_(disk), thread_(std::move(work)) {}
    ~BesideHungDisk() {
        disk_.release();
        join();
    }
    void join() {
        if (thread_.joinable())
            thread_.join();
    }

  private:
    HangingSync& disk_;
    std::thread thread_;
};

// Each of the many files whole: its size, and its number in its first bytes.
void expectNumberedFilesWhole(const ReceiverHarness& h, int count) {
    for (int i = 0; i < count; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "%05d.bin", i);
        const auto path = h.downloads() / name;
        ASSERT_TRUE(std::filesystem::exists(path)) << name;
        EXPECT_EQ(std::filesystem::file_size(path), static_cast<std::uintmax_t>(hungDiskFileBytes))
            << name;
        std::ifstream in(path, std::ios::binary);
        unsigned char head[8] = {};
        in.read(reinterpret_cast<char*>(head), sizeof head);
        std::uint64_t number = 0;
        for (const unsigned char byte : head)
            number = number << 8 | byte;
        EXPECT_EQ(number, static_cast<std::uint64_t>(i)) << name;
    }
}

// A phone sends many small files and the sync of its first one hangs: a
// second phone meanwhile gets its PIN and its prompt, and its text is saved;
// the first phone's files appear only once its disk is back, every one
// whole, and its end is told after its last.
TEST(NearbyDiskWork, ASyncThatHangsHoldsUpOnlyItsOwnTransfer) {
    HangingSync disk;
    ReceiverHarness h(
        [&](NearbyConnectionManager::Config& config) { config.syncPart = disk.function(); });
    nlohmann::json first;
    BesideHungDisk firstPhone(disk, [&] {
        first = sendBesideHungDisk(
            h, "Primeiro",
            "many:" + std::to_string(hungDiskFileCount) + ":" + std::to_string(hungDiskFileBytes));
    });

    ASSERT_TRUE(disk.waitUntilHanging(hungDiskGuard)) << "the first file was never synced";

    const auto second = sendBesideHungDisk(h, "Segundo", "text");
    EXPECT_TRUE(disk.hanging()) << "the second phone waited for the first phone's disk";
    EXPECT_EQ(second["responses"], nlohmann::json::array({"ACCEPT"}));
    std::cout << "second phone beside a hung sync: PIN after "
              << second.value("seconds_to_server_init", -1.0) << " s, answer after "
              << second.value("seconds_to_answer", -1.0) << " s\n";
    ASSERT_TRUE(h.app->ends.waitForCount(1));
    EXPECT_EQ(h.app->ends.items().front().id, h.app->offers.items().at(1).id)
        << "only the second phone's end is told";
    const auto saved = h.savedNames();
    ASSERT_EQ(saved.size(), 1u) << "nothing of the first phone's shows before its sync";
    EXPECT_TRUE(saved.front().ends_with(".txt")) << saved.front();

    disk.release();
    firstPhone.join();
    EXPECT_EQ(first["responses"], nlohmann::json::array({"ACCEPT"}));
    EXPECT_TRUE(first.value("disconnection", false)) << first.dump();
    ASSERT_TRUE(h.app->ends.waitForCount(2));
    EXPECT_FALSE(h.app->ends.items().back().error);
    EXPECT_EQ(h.savedNames().size(), static_cast<std::size_t>(hungDiskFileCount) + 1);
    expectNumberedFilesWhole(h, hungDiskFileCount);
    EXPECT_TRUE(h.partFiles().empty());
}

// The transfer ends while the sync of its first file hangs. When the phone
// goes after its last byte, every file it sent still gets its name, once the
// disk is back; when this computer shuts down, the file being synced is
// whole and keeps its name, and the rest go. Either way no part file stays
// and the end is told once.
TEST(NearbyDiskWork, ATransferEndingWhileASyncHangsLeavesOnlyWholeFiles) {
    for (const bool shutDown : {false, true}) {
        SCOPED_TRACE(shutDown ? "this computer shuts down" : "the phone goes");
        HangingSync disk;
        ReceiverHarness h(
            [&](NearbyConnectionManager::Config& config) { config.syncPart = disk.function(); });
        const std::string counts =
            std::to_string(hungDiskFileCount) + ":" + std::to_string(hungDiskFileBytes);
        nlohmann::json sent;
        BesideHungDisk phone(disk, [&] {
            sent = sendBesideHungDisk(h, "Telefone",
                                      (shutDown ? "many:" : "many-then-gone:") + counts);
        });
        ASSERT_TRUE(disk.waitUntilHanging(hungDiskGuard)) << "the first file was never synced";
        std::optional<BesideHungDisk> closing;
        if (shutDown) {
            closing.emplace(disk, [&] { h.manager->shutDown(); });
            // The phone hears the end before the disk is back.
            phone.join();
            EXPECT_TRUE(disk.hanging());
        } else {
            phone.join();
            EXPECT_EQ(sent["responses"], nlohmann::json::array({"ACCEPT"})) << sent.dump();
        }
        EXPECT_TRUE(h.savedNames().empty());
        EXPECT_TRUE(h.app->ends.items().empty()) << "the end is told before the files are done";

        disk.release();
        if (closing)
            closing->join();
        ASSERT_TRUE(h.app->ends.waitForCount(1));
        if (shutDown) {
            EXPECT_EQ(h.savedNames(), std::vector<std::string>{"00000.bin"});
            expectNumberedFilesWhole(h, 1);
        } else {
            EXPECT_FALSE(h.app->ends.items().front().error);
            expectNumberedFilesWhole(h, hungDiskFileCount);
        }
        EXPECT_TRUE(h.partFiles().empty());
        std::this_thread::sleep_for(std::chrono::milliseconds{50});
        EXPECT_EQ(h.app->ends.items().size(), 1u);
    }
}

}  // namespace
}  // namespace quorveline::nearby
