// The engine's small shared tools and its public value types.
#include <gtest/gtest.h>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "QuorvelineScreen/host/screen_types.h"
#include "QuorvelineScreen/util/atomico.h"
#include "QuorvelineScreen/util/dormir.h"
#include "QuorvelineScreen/util/numeros.h"

namespace quorveline {
namespace {

// The rank is p * n rounded up and at least 1: 0.95 * 21 = 19.95 gives the 20th value, 0.5 * 4 the
// 2nd, and p = 0 still the first. An empty sample has no rank, hence nullopt.
TEST(Percentil, NearestRank) {
    const std::vector<double> four{1, 2, 3, 4};
    std::vector<double> upTo21;
    for (int i = 1; i <= 21; ++i)
        upTo21.push_back(i);
    const std::vector<double> one{7};
    EXPECT_EQ(percentil(std::vector<double>{}, 0.5), std::nullopt);
    EXPECT_EQ(percentil(four, 0.5), 2);
    EXPECT_EQ(percentil(four, 0), 1);
    EXPECT_EQ(percentil(four, 1), 4);
    EXPECT_EQ(percentil(upTo21, 0.95), 20);
    for (double p : {0.0, 0.05, 0.5, 0.95, 1.0})
        EXPECT_EQ(percentil(one, p), 7) << p;
}

// Values are rounded to three decimals before zeros are dropped. The double nearest to 1.0005 lies
// just below it, so it becomes 1.000 and then 1.0; -0.0004 keeps its sign as -0.0.
TEST(FCompacto, DropsTrailingZerosButKeepsOneDecimal) {
    const std::vector<std::pair<double, std::string>> cases{
        {1.5, "1.5"},    {2.25, "2.25"},    {1.0 / 3, "0.333"}, {2, "2.0"},        {100, "100.0"},
        {0.0004, "0.0"}, {-0.0004, "-0.0"}, {3.10, "3.1"},      {0.1234, "0.123"}, {1.0005, "1.0"},
    };
    for (const auto& [value, text] : cases)
        EXPECT_EQ(fCompacto(value), text) << value;
}

TEST(FCompacto, IgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied because a later setlocale call may overwrite the string it returned.
    const std::string saved = previous ? previous : "C";
    if (!std::setlocale(LC_NUMERIC, "pt_BR.UTF-8") && !std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "no locale with a decimal comma installed";
    // A non-fatal EXPECT, so that a failure still reaches the restore below; the locale belongs to
    // the whole process and would leak into later tests.
    EXPECT_EQ(fCompacto(1.5), "1.5");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(Atomico, ConcurrentAlterationsAllCount) {
    Atomico<int> contador(0);
    auto work = [&] {
        // The increment reads and then writes, so if alterar let two threads in at once, some of
        // the 2000 steps could be lost.
        for (int i = 0; i < 1000; ++i)
            contador.alterar([](int& v) { ++v; });
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(contador.ler(), 2000);
}

TEST(Dormir, NegativeIsZeroAndCancellationReturnsQuietly) {
    // Only ready handlers run here, never the wall clock: a zero sleep ends
    // within them, any real sleep does not.
    const auto rodarOQueEstaPronto = [](asio::io_context& io) {
        // restart clears the stopped state that a poll leaves when it runs out of work; without it
        // a later poll would run nothing.
        io.restart();
        while (io.poll() > 0) {
        }
    };
    // NaN needs care of its own: every ordering comparison with it is false, so a plain test for
    // less than zero would let it through to the duration conversion.
    for (const double segundos : {-1.0, -0.0, 0.0, std::nan(""), -HUGE_VAL}) {
        SCOPED_TRACE(segundos);
        asio::io_context io;
        bool done = false;
        asio::co_spawn(
            io,
            [&]() -> asio::awaitable<void> {
                co_await dormir(segundos);
                done = true;
            },
            asio::detached);
        rodarOQueEstaPronto(io);
        EXPECT_TRUE(done);
    }

    // A real sleep stays pending; stopping the context destroys it without
    // an exception escaping the coroutine.
    asio::io_context io2;
    bool finished = false;
    asio::co_spawn(
        io2,
        [&]() -> asio::awaitable<void> {
            co_await dormir(3600);
            finished = true;
        },
        asio::detached);
    rodarOQueEstaPronto(io2);
    EXPECT_FALSE(finished);
    io2.stop();
}

TEST(ScreenTypes, RawValuesAreExactAndCaseSensitive) {
    EXPECT_EQ(screenPlacementFrom("left"), ScreenPlacement::left);
    EXPECT_EQ(screenPlacementFrom("right"), ScreenPlacement::right);
    EXPECT_EQ(screenPlacementFrom("Left"), std::nullopt);
    EXPECT_EQ(screenTransportKindFrom("WIFI"), std::nullopt);
    EXPECT_EQ(screenPermissionFrom("screenRecording"), ScreenPermission::screenRecording);
    EXPECT_EQ(screenPermissionFrom("screenrecording"), std::nullopt);
}

TEST(ScreenTypes, EqualityCoversEveryMember) {
    EXPECT_NE((UsbOrigin{"S1", UsbOriginKind::clicked}),
              (UsbOrigin{"S1", UsbOriginKind::automatic}));
    const Instante t{std::chrono::seconds{1000}};
    ScreenConfig a{true, false, 60, {{"d", t}}};
    ScreenConfig b = a;
    // Moves an existing grant by one microsecond, so equality has to look into the map's values
    // and keep that resolution.
    b.resumeGrants["d"] += std::chrono::microseconds{1};
    EXPECT_NE(a, b);
    const ScreenSessionInfo info{"d", "Tab", ScreenTransportKind::wifi, ScreenMode::extend};
    EXPECT_NE(ScreenPhase::paused(info, t, ScreenPauseReason::paused),
              ScreenPhase::paused(info, t + std::chrono::seconds{1}, ScreenPauseReason::paused));
    ScreenSessionSummary withoutTouch;
    // A stage measured as zeros is not the same as no stage at all.
    ScreenSessionSummary withZeros;
    withZeros.touchLatency = ScreenSessionSummary::Stage{};
    EXPECT_NE(withoutTouch, withZeros);
}

}  // namespace
}  // namespace quorveline
