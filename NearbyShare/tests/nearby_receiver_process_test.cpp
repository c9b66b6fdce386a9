// The receiver in a process of its own (tests/probes/nearby_receive_probe.cpp)
// fed by the Python sender over loopback, ended by its PID while a file
// arrives or while its disk never finishes a sync.
#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "QuorvelineCore/common/disk_threads.h"

#include "QuorvelineCore/crypto/digest.h"
#include "nearby_testing.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

using quorveline::testing::ChildProcess;

constexpr std::chrono::seconds probeTimeout{60};

std::filesystem::path besideTests(const std::string& name) {
    return std::filesystem::read_symlink("/proc/self/exe").parent_path() / name;
}

std::vector<std::string> probeCommand(const std::filesystem::path& downloads,
                                      const std::vector<std::string>& environment) {
    std::vector<std::string> argv;
    if (!environment.empty()) {
        argv.push_back("/usr/bin/env");
        argv.insert(argv.end(), environment.begin(), environment.end());
    }
    argv.push_back(besideTests("nearby_receive_probe").string());
    argv.push_back(downloads.string());
    return argv;
}

// The receiving process, listening once constructed; `environment` holds
// NAME=value settings for it.
struct Probe {
    explicit Probe(const std::filesystem::path& downloads,
                   const std::vector<std::string>& environment = {})
        : process(probeCommand(downloads, environment)) {
        if (!process.waitForOutput("\n", probeTimeout))
            throw std::runtime_error("the probe did not start: " + process.outputSoFar());
        const auto& line = process.outputSoFar();
        if (!line.starts_with("port "))
            throw std::runtime_error("the probe did not start: " + line);
        port = line.substr(5, line.find('\n') - 5);
    }
    ChildProcess process;
    std::string port;
};

ChildProcess startSender(const std::string& port, const std::vector<std::string>& args) {
    std::vector<std::string> argv{
        "/usr/bin/env",     std::string("PYTHONPATH=") + NEARBY_PYTHON_MESSAGES_DIR,
        "/usr/bin/python3", std::string(NEARBY_PYTHON_DIR) + "/quickshare_sender.py",
        "--port",           port};
    argv.insert(argv.end(), args.begin(), args.end());
    return ChildProcess(argv, true);
}

// What a user sees in the folder: every name but the hidden ones.
std::vector<std::string> namesUserSees(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (!name.starts_with("."))
            names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::size_t partFilesLeft(const std::filesystem::path& downloads) {
    std::size_t count = 0;
    if (std::filesystem::exists(downloads / ".quorveline")) {
        for (const auto& entry : std::filesystem::directory_iterator(downloads / ".quorveline"))
            count += entry.path().filename().string().starts_with("quickshare-") ? 1 : 0;
    }
    return count;
}

Bytes fileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// A quit (SIGTERM, the application's ordinary end) and a crash (SIGKILL) while
// a 1 GiB file arrives: nothing is left under the offered name, beside a file
// received whole before, which stays; a quit leaves no part file either, and
// the next start clears what a crash left.
TEST(NearbyReceiverProcess, EndingMidFileLeavesNothingUnderTheOfferedName) {
    for (const int signal : {SIGTERM, SIGKILL}) {
        SCOPED_TRACE(signal == SIGTERM ? "SIGTERM" : "SIGKILL");
        quorveline::testing::TempDir temp;
        const auto downloads = temp / "Downloads";
        Bytes whole(3'000'000);
        for (std::size_t i = 0; i < whole.size(); ++i)
            whole[i] = static_cast<std::uint8_t>(i * 13 + i / 4096);
        std::ofstream(temp / "whole.bin", std::ios::binary)
            .write(reinterpret_cast<const char*>(whole.data()),
                   static_cast<std::streamsize>(whole.size()));

        auto probe = std::make_unique<Probe>(downloads);
        // Once is enough for a file received whole before the cut.
        std::vector<std::string> kept;
        if (signal == SIGTERM) {
            auto complete = startSender(
                probe->port,
                {"--scenario", "files", "--file", "inteiro.bin=" + (temp / "whole.bin").string()});
            const auto completed = complete.wait(probeTimeout);
            ASSERT_EQ(completed.exitCode, 0) << completed.output;
            ASSERT_TRUE(probe->process.waitForOutput("whole inteiro.bin", probeTimeout))
                << probe->process.outputSoFar();
            kept = {"inteiro.bin"};
            EXPECT_EQ(namesUserSees(downloads), kept);
            EXPECT_EQ(crypto::sha256(fileBytes(downloads / "inteiro.bin")), crypto::sha256(whole));
        }

        auto cut = startSender(
            probe->port, {"--scenario", "stream:grande-quit.bin:" + std::to_string(1LL << 30)});
        ASSERT_TRUE(probe->process.waitForOutput("mid-file grande-quit.bin", probeTimeout))
            << probe->process.outputSoFar();
        ASSERT_EQ(::kill(probe->process.pid(), signal), 0);
        const auto ended = probe->process.wait(probeTimeout);
        if (signal == SIGTERM) {
            EXPECT_EQ(ended.exitCode, 0) << ended.output;
            EXPECT_NE(ended.output.find("ended"), std::string::npos) << ended.output;
        }
        EXPECT_EQ(namesUserSees(downloads), kept);
        if (signal == SIGTERM) {
            EXPECT_EQ(partFilesLeft(downloads), 0u) << "a quit deletes its part files";
        } else {
            EXPECT_EQ(partFilesLeft(downloads), 1u) << "a crash leaves its part file, hidden";
        }
        const auto sent = cut.wait(probeTimeout);
        EXPECT_EQ(sent.exitCode, 0) << sent.output;

        // The next start: what is left of the cut file goes, on a disk thread
        // while the receiver listens; the whole one stays.
        probe = std::make_unique<Probe>(downloads);
        const auto until = std::chrono::steady_clock::now() + probeTimeout;
        while (partFilesLeft(downloads) != 0 && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds{10});
        EXPECT_EQ(partFilesLeft(downloads), 0u) << "the leftover was not deleted within 60 s";
        EXPECT_EQ(namesUserSees(downloads), kept);
        ASSERT_EQ(::kill(probe->process.pid(), SIGTERM), 0);
        EXPECT_EQ(probe->process.wait(probeTimeout).exitCode, 0);
    }
}

// A quit while the download folder's disk never finishes a sync (a preloaded
// fsync that never returns, as one stuck in the kernel): the process ends
// within the disk threads' bound all the same, and the file whose sync hung
// shows under no final name.
TEST(NearbyReceiverProcess, QuittingWhileASyncNeverReturnsEndsWithinTheBound) {
    quorveline::testing::TempDir temp;
    const auto downloads = temp / "Downloads";
    std::filesystem::create_directories(downloads);
    std::ofstream(temp / "preso.bin", std::ios::binary) << std::string(300'000, 'p');

    Probe probe(downloads, {"LD_PRELOAD=" + besideTests("hung_sync_preload.so").string(),
                            "QUORVELINE_HUNG_SYNC_UNDER=" + downloads.string()});
    auto sender = startSender(probe.port, {"--scenario", "files", "--file",
                                           "preso.bin=" + (temp / "preso.bin").string()});
    ASSERT_TRUE(probe.process.waitForOutput("sync hangs", probeTimeout))
        << "the file was never synced: " << probe.process.outputSoFar();

    const auto asked = std::chrono::steady_clock::now();
    ASSERT_EQ(::kill(probe.process.pid(), SIGTERM), 0);
    // Beyond the bound, room for a loaded machine to end the engine; a quit
    // that waits for the disk never ends at all.
    const auto bound = disk_threads::stopWait + std::chrono::seconds{30};
    const auto ended = probe.process.wait(bound);
    const std::chrono::duration<double> quit = std::chrono::steady_clock::now() - asked;
    EXPECT_LT(quit, bound) << "the quit waited for the hung disk: " << ended.output;
    EXPECT_EQ(ended.exitCode, 0) << ended.output;
    EXPECT_NE(ended.output.find("ended"), std::string::npos) << ended.output;
    EXPECT_TRUE(namesUserSees(downloads).empty()) << "a file whose sync never ended showed";
    std::cout << "quit with a disk that never syncs: ended after " << quit.count() << " s\n";
}

}  // namespace
}  // namespace quorveline::nearby
