/*
 * Checks that FreeMemoryRelease gathers requests made close together into one release, adds a
 * follow-up only when given a delay for it, and stops with its owner. A counter stands in for the
 * real release, and the test drives the event loop itself, so nothing runs between the soon()
 * calls.
 */
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <chrono>

#include "QuorvelineCore/common/free_memory_release.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Every wait here ends by itself: the loop runs until nothing is pending,
// bounded in case something never ends.
constexpr auto patience = 10s;

TEST(FreeMemoryRelease, AReleaseIsFollowedOnceOnlyWhenAskedAndEndsCloseTogetherShareOne) {
    struct Case {
        std::chrono::milliseconds followUp;
        int ends;
        int releases;
    };
    // One release however many ends, plus one follow-up if its delay is not zero: three ends with
    // 1 ms give two.
    for (const Case c : {Case{0ms, 1, 1}, Case{0ms, 3, 1}, Case{1ms, 1, 2}, Case{1ms, 3, 2}}) {
        asio::io_context io;
        int released = 0;
        FreeMemoryRelease release(
            io.get_executor(), io.get_executor(), 1ms, [&released] { ++released; }, c.followUp);
        for (int i = 0; i < c.ends; ++i)
            release.soon();
        io.run_for(patience);
        // run_for returns early once no work is left; stopped() tells that apart from running out
        // of time.
        EXPECT_TRUE(io.stopped()) << "a release still pending after " << patience.count() << " s";
        EXPECT_EQ(released, c.releases)
            << c.ends << " ends, follow-up " << c.followUp.count() << " ms";
    }
}

// An end while a follow-up waits: its own release and follow-up take the
// place of that follow-up.
TEST(FreeMemoryRelease, ANewerEndReplacesAPendingFollowUp) {
    asio::io_context io;
    int released = 0;
    FreeMemoryRelease release(
        io.get_executor(), io.get_executor(), 1ms, [&released] { ++released; }, 1h);
    release.soon();
    const auto until = std::chrono::steady_clock::now() + patience;
    while (released == 0 && std::chrono::steady_clock::now() < until)
        io.run_one_for(patience);
    ASSERT_EQ(released, 1) << "the first release never ran";
    release.soon();
    while (released == 1 && std::chrono::steady_clock::now() < until)
        io.run_one_for(patience);
    EXPECT_EQ(released, 2) << "the newer end's release waited behind the hour-long follow-up";
}

TEST(FreeMemoryRelease, NothingRunsOnceItsOwnerIsGone) {
    asio::io_context io;
    int released = 0;
    {
        FreeMemoryRelease release(
            io.get_executor(), io.get_executor(), 1ms, [&released] { ++released; }, 1ms);
        release.soon();
    }
    // The loop first runs after the owner is destroyed, so whatever soon() left pending must not
    // call the release.
    io.run_for(patience);
    EXPECT_EQ(released, 0);
}

}  // namespace
}  // namespace quorveline
