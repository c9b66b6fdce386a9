#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include "NearbyShare/receiver/shared_link.h"
#include "support/temp_dir.h"

namespace quorveline::nearby {
namespace {

std::size_t threadsOfThisProcess() {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                      std::filesystem::directory_iterator{}));
}

// The opener runs on its own and gets the link as its one argument; opening
// returns while the opener is still running and leaves no thread behind to
// wait for it.
TEST(OpenLinkWithDefaultHandler, HandsTheLinkOverVerbatimAndWaitsForNothing) {
    quorveline::testing::TempDir dir;
    const auto fifo = dir / "release";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Notes its arguments, then blocks until the test releases it.
    std::ofstream(dir / "xdg-open")
        << "#!/bin/sh\n"
        << "printf '%s\\n' \"$#\" \"$1\" > '" << (dir / "args.tmp").string() << "'\nmv '"
        << (dir / "args.tmp").string() << "' '" << (dir / "args").string() << "'\nread _ < '"
        << fifo.string() << "'\n";
    std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
    const std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", (dir.path().string() + ":" + oldPath).c_str(), 1);

    const std::size_t before = threadsOfThisProcess();
    const std::string link =
        "https://example.test/a b?q=\"$(touch " + (dir / "x").string() + ")\"&r=`id`;'";
    openLinkWithDefaultHandler(link);
    EXPECT_EQ(threadsOfThisProcess(), before);
    ::setenv("PATH", oldPath.c_str(), 1);

    while (!std::filesystem::exists(dir / "args"))  // the test's time-out guards a hang
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(dir / "args");
    std::stringstream args;
    args << in.rdbuf();
    EXPECT_EQ(args.str(), "1\n" + link + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    std::ofstream(fifo) << "\n";  // lets the opener end
}

}  // namespace
}  // namespace quorveline::nearby
