#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <span>

#include "NearbyShare/manager/computer_name.h"
#include "NearbyShare/receiver/download_folder.h"
#include "QuorvelineCore/common/files.h"
#include "QuorvelineCore/common/log.h"
#include "support/subprocess.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

TEST(NearbyDownloadFolder, NumbersTakenNamesBeforeTheLastExtension) {
    quorveline::testing::TempDir temp;
    auto folder = DownloadFolder::open(temp / "Downloads");
    std::ofstream(temp / "Downloads" / "photo.jpg") << "x";
    std::ofstream(temp / "Downloads" / "archive.tar.gz") << "x";
    std::ofstream(temp / "Downloads" / "README") << "x";

    struct Case {
        std::string offered;
        std::set<std::string> reserved;
        std::string expected;
    };
    const std::vector<Case> cases{
        {"photo.jpg", {}, "photo (1).jpg"},
        {"photo.jpg", {"photo (1).jpg"}, "photo (2).jpg"},
        {"archive.tar.gz", {}, "archive.tar (1).gz"},
        {"README", {}, "README (1)"},
        {"new.txt", {}, "new.txt"},
        {"new.txt", {"new.txt"}, "new (1).txt"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(folder->reserveName(c.offered, c.reserved), c.expected) << c.offered;
}

std::vector<std::string> visibleNamesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (!entry.path().filename().string().starts_with("."))
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partFilesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    if (!std::filesystem::exists(folder / ".quorveline"))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder / ".quorveline"))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::span<const std::uint8_t> spanOfText(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string folderFileText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A file being received shows under no name until it is whole; then it takes
// its reserved name, or the next free one when another program took that one
// meanwhile, and never follows or replaces what is there.
TEST(NearbyDownloadFolder, AFileAppearsUnderItsNameOnlyWhenWholeAndNeverReplaces) {
    quorveline::testing::TempDir temp;
    const auto downloads = temp / "Downloads";
    auto folder = DownloadFolder::open(downloads);
    // Appeared between the offer and the yes: a file, and a link pointing outside.
    std::ofstream(downloads / "a.txt") << "theirs";
    std::filesystem::create_symlink(temp / "outside", downloads / "a (1).txt");

    auto part = folder->createPart("a.txt", {});
    EXPECT_EQ(part->name(), "a (2).txt");
    const std::string bytes = "received bytes";
    part->write(spanOfText(bytes));
    EXPECT_EQ(visibleNamesIn(downloads), (std::vector<std::string>{"a (1).txt", "a.txt"}));
    EXPECT_EQ(partFilesIn(downloads).size(), 1u);
    // Held for the file being received: no other offer is given it.
    EXPECT_EQ(folder->reserveName("a.txt", {}), "a (3).txt");

    // Another program takes the name before the file is whole.
    std::ofstream(downloads / "a (2).txt") << "late";
    EXPECT_EQ(part->commit(), "a (3).txt");
    part.reset();
    EXPECT_EQ(folderFileText(downloads / "a (3).txt"), bytes);
    EXPECT_EQ(folderFileText(downloads / "a (2).txt"), "late");
    EXPECT_EQ(folderFileText(downloads / "a.txt"), "theirs");
    EXPECT_FALSE(std::filesystem::exists(temp / "outside"));
    EXPECT_TRUE(partFilesIn(downloads).empty());

    // Dropped before it is whole: nothing is left, and its name is free again.
    auto dropped = folder->createPart("b.txt", {});
    dropped->write(spanOfText(bytes));
    dropped.reset();
    EXPECT_EQ(visibleNamesIn(downloads),
              (std::vector<std::string>{"a (1).txt", "a (2).txt", "a (3).txt", "a.txt"}));
    EXPECT_TRUE(partFilesIn(downloads).empty());
    EXPECT_EQ(folder->reserveName("b.txt", {}), "b.txt");
}

// What a crash left behind goes; what a live transfer (of this process or of
// another one) writes, and every file that is not one of ours, stays.
TEST(NearbyDownloadFolder, RemovesOnlyLeftoverPartFilesThatNoLiveTransferHolds) {
    quorveline::testing::TempDir temp;
    const auto downloads = temp / "Downloads";
    const auto work = downloads / ".quorveline";
    auto folder = DownloadFolder::open(downloads);
    auto live = folder->createPart("live.bin", {});
    live->write(spanOfText("live"));

    const std::string leftover = "quickshare-0123456789abcdef-1.part";
    const std::string otherProcess = "quickshare-fedcba9876543210-2.part";
    const std::vector<std::string> kept{
        otherProcess,
        "12345678-1234-1234-1234-123456789abc-0-x.part",  // the control protocol's
        "12345678-1234-1234-1234-123456789abc.resume.json",
        "quickshare-notes.txt",
        "quickshare-link-3.part",
    };
    for (const auto& name : {leftover, kept[0], kept[1], kept[2], kept[3]})
        std::ofstream(work / name) << "x";
    std::ofstream(temp / "outside") << "outside";
    std::filesystem::create_symlink(temp / "outside", work / kept[4]);
    std::ofstream(downloads / leftover) << "a user's file";
    // Another process writing: it holds the lock of its part file.
    const int held = ::open((work / otherProcess).c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    EXPECT_EQ(DownloadFolder::removeLeftovers(downloads), 1u);
    ::close(held);
    EXPECT_FALSE(std::filesystem::exists(work / leftover));
    for (const auto& name : kept)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(work / name))) << name;
    EXPECT_EQ(folderFileText(temp / "outside"), "outside");
    EXPECT_EQ(folderFileText(downloads / leftover), "a user's file");
    EXPECT_EQ(live->commit(), "live.bin");
    EXPECT_EQ(folderFileText(downloads / "live.bin"), "live");
    // Without a work folder there is nothing to do, and nothing is made.
    EXPECT_EQ(DownloadFolder::removeLeftovers(temp / "elsewhere"), 0u);
    EXPECT_FALSE(std::filesystem::exists(temp / "elsewhere"));
}

// Another instance of the application clearing its leftovers in the same
// folder (a home shared by two computers), over and over, while files arrive
// here: neither a part file just made nor a whole file on its way to its name
// may look abandoned to it, however the two interleave.
TEST(NearbyDownloadFolder, AnotherProcessClearingLeftoversNeverTakesALiveFile) {
    quorveline::testing::TempDir temp;
    const auto downloads = temp / "Downloads";
    const auto leftover = downloads / ".quorveline" / "quickshare-0123456789abcdef-1.part";
    auto folder = DownloadFolder::open(downloads);
    folder->createPart("first.bin", {});  // makes the work folder
    std::ofstream(leftover) << "x";
    quorveline::testing::ChildProcess sweeper(
        {(std::filesystem::read_symlink("/proc/self/exe").parent_path() / "nearby_leftover_probe")
             .string(),
         downloads.string()});
    ASSERT_TRUE(sweeper.waitForOutput("ready\n", std::chrono::seconds(60)))
        << "the clearing process did not start: " << sweeper.outputSoFar();
    EXPECT_FALSE(std::filesystem::exists(leftover)) << "the clearing process removes nothing";

    constexpr int files = 3000;
    int lost = 0;
    std::string firstLoss;
    for (int i = 0; i < files; ++i) {
        const std::string bytes = std::to_string(i);
        std::string name;
        try {
            auto part = folder->createPart("f.bin", {});
            part->write(spanOfText(bytes));
            name = part->commit();
        } catch (const FileError& e) {
            ++lost;
            if (firstLoss.empty())
                firstLoss = "#" + bytes + ": " + e.what();
            continue;
        }
        if (folderFileText(downloads / name) != bytes && ++lost == 1)
            firstLoss = "#" + bytes + ": " + name + " is not whole";
        std::filesystem::remove(downloads / name);
    }
    ::kill(sweeper.pid(), SIGTERM);
    const auto ended = sweeper.wait(std::chrono::seconds(60));
    EXPECT_EQ(lost, 0) << "of " << files << "; first: " << firstLoss;
    EXPECT_NE(ended.output.find("passes "), std::string::npos) << ended.output;
    std::printf("%s", ended.output.c_str());
}

// A part file that cannot be locked. Held by another process clearing
// leftovers, which deletes it, it is given up for a new one; on a file system
// that has no locks at all (NFS without its lock service) the file is received
// unlocked, and that is said once.
TEST(NearbyDownloadFolder, ReceivesWhateverTheLockAnswers) {
    struct Case {
        std::string what;
        std::vector<int> answers;  // the last one repeats
        std::size_t lines;
    };
    const std::vector<Case> cases{
        {"no lock service", {ENOLCK}, 1},
        {"locks not supported", {EOPNOTSUPP}, 1},
        {"taken twice by a clearing", {EWOULDBLOCK, EWOULDBLOCK, 0}, 0},
    };
    std::mutex mutex;
    std::vector<std::string> lines;
    Log::setSink([&](LogLevel, const std::string&, const std::string&, const std::string& text) {
        std::lock_guard lock(mutex);
        if (text.find("sem trava") != std::string::npos)
            lines.push_back(text);
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        lines.clear();
        quorveline::testing::TempDir temp;
        const auto downloads = temp / "Downloads";
        std::size_t asked = 0;
        auto folder = DownloadFolder::open(
            downloads, [&](int) { return c.answers[std::min(asked++, c.answers.size() - 1)]; });
        for (const std::string name : {"a.txt", "a (1).txt"}) {
            auto part = folder->createPart("a.txt", {});
            part->write(spanOfText(name));
            EXPECT_EQ(part->commit(), name);
            EXPECT_EQ(folderFileText(downloads / name), name);
        }
        EXPECT_TRUE(partFilesIn(downloads).empty());
        std::lock_guard lock(mutex);
        EXPECT_EQ(lines.size(), c.lines);
    }
    Log::setSink(nullptr);

    // Held for ever: the receive fails, leaving nothing behind.
    quorveline::testing::TempDir temp;
    auto held = DownloadFolder::open(temp / "Downloads", [](int) { return EWOULDBLOCK; });
    EXPECT_THROW(held->createPart("b.txt", {}), FileError);
    EXPECT_TRUE(partFilesIn(temp / "Downloads").empty());
    EXPECT_EQ(held->reserveName("b.txt", {}), "b.txt");
}

TEST(NearbyComputerName, PrefersThePrettyHostName) {
    quorveline::testing::TempDir temp;
    std::ofstream(temp / "machine-info")
        << "CHASSIS=laptop\nPRETTY_HOSTNAME=\"Estúdio \\\"Azul\\\"\"\n";
    EXPECT_EQ(localComputerName(temp / "machine-info"), "Estúdio \"Azul\"");
    EXPECT_FALSE(localComputerName(temp / "missing").empty());
}

}  // namespace
}  // namespace quorveline::nearby
