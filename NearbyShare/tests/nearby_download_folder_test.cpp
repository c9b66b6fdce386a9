#include <gtest/gtest.h>

#include <fstream>

#include "NearbyShare/manager/computer_name.h"
#include "NearbyShare/receiver/download_folder.h"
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

TEST(NearbyDownloadFolder, CreatesExclusivelyAndNeverFollowsOrReplaces) {
    quorveline::testing::TempDir temp;
    auto folder = DownloadFolder::open(temp / "Downloads");
    // Appeared between the offer and the yes: a file, and a link pointing outside.
    std::ofstream(temp / "Downloads" / "a.txt") << "theirs";
    std::filesystem::create_symlink(temp / "outside", temp / "Downloads" / "a (1).txt");

    auto [handle, name] = folder->createExclusive("a.txt", {});
    EXPECT_TRUE(handle.isOpen());
    EXPECT_EQ(name, "a (2).txt");
    EXPECT_FALSE(std::filesystem::exists(temp / "outside"));
    std::ifstream kept(temp / "Downloads" / "a.txt");
    std::string text;
    kept >> text;
    EXPECT_EQ(text, "theirs");

    folder->remove(name);
    EXPECT_FALSE(std::filesystem::exists(temp / "Downloads" / name));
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
