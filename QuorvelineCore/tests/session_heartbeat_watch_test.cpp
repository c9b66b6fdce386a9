/*
 * Checks when a silent peer is dropped, when it is pinged and when a gap between ticks counts as
 * sleep. Times are passed in by hand with a 5 s interval and a 30 s timeout, so nothing waits on a
 * real clock.
 */
#include <gtest/gtest.h>

#include "QuorvelineCore/session/heartbeat_watch.h"

namespace quorveline {
namespace {

using std::chrono::seconds;

TEST(HeartbeatWatch, DropsAPeerSilentBeyondTheTimeoutAtTheNextTick) {
    HeartbeatWatch watch({seconds{5}, seconds{30}}, seconds{0});
    // Ticks every 5 s; the last sign of life was at 0.
    for (int t = 5; t <= 30; t += 5) {
        const auto outcome = watch.tick(seconds{t}, false);
        EXPECT_FALSE(outcome.silentSeconds) << t;
        EXPECT_TRUE(outcome.sendPing);
    }
    // At 30 the silence equals the timeout and is still allowed; at 35 it is beyond, and the full
    // 35 s since the last sign are reported.
    const auto outcome = watch.tick(seconds{35}, false);
    ASSERT_TRUE(outcome.silentSeconds);
    EXPECT_EQ(*outcome.silentSeconds, 35);
    EXPECT_FALSE(outcome.sendPing);
}

TEST(HeartbeatWatch, AnySignOfLifeResetsTheSilence) {
    HeartbeatWatch watch({seconds{5}, seconds{30}}, seconds{0});
    for (int t = 5; t <= 60; t += 5) {
        watch.markSign(seconds{t});
        EXPECT_FALSE(watch.tick(seconds{t}, false).silentSeconds);
    }
}

TEST(HeartbeatWatch, ALateTickIsSleepAndForgivesTheSilence) {
    HeartbeatWatch watch({seconds{5}, seconds{30}}, seconds{0});
    EXPECT_FALSE(watch.tick(seconds{5}, false).silentSeconds);
    // The machine slept for ten minutes: the next tick comes 600 s late.
    const auto woke = watch.tick(seconds{605}, false);
    ASSERT_TRUE(woke.sleptSeconds);
    EXPECT_EQ(*woke.sleptSeconds, 600);
    EXPECT_FALSE(woke.silentSeconds);
    EXPECT_TRUE(woke.sendPing);
    // From then on silence counts from the wake-up.
    for (int t = 610; t <= 635; t += 5)
        EXPECT_FALSE(watch.tick(seconds{t}, false).silentSeconds) << t;
    // 635 - 605 is exactly 30 and passes; 640 - 605 = 35 does not.
    EXPECT_TRUE(watch.tick(seconds{640}, false).silentSeconds);
}

TEST(HeartbeatWatch, AGapOfExactlyTwoIntervalsIsNotSleep) {
    HeartbeatWatch watch({seconds{5}, seconds{30}}, seconds{0});
    // 10 - 0 is two intervals and no sleep; 21 - 10 = 11 is more than two.
    EXPECT_FALSE(watch.tick(seconds{10}, false).sleptSeconds);
    EXPECT_TRUE(watch.tick(seconds{21}, false).sleptSeconds);
}

TEST(HeartbeatWatch, ToleratedSilenceHoldsUntilItsMomentAndNeverMovesEarlier) {
    HeartbeatWatch watch({seconds{5}, seconds{30}}, seconds{0});
    watch.tolerateSilence(seconds{0}, seconds{100});
    watch.tolerateSilence(seconds{0}, seconds{10});  // the later moment stays
    for (int t = 5; t < 100; t += 5)
        EXPECT_FALSE(watch.tick(seconds{t}, false).silentSeconds) << t;
    // At 95 the silence was far past 30 s but tolerated; at 100 the tolerance is over.
    EXPECT_TRUE(watch.tick(seconds{100}, false).silentSeconds);
}

TEST(HeartbeatWatch, APeerThatDoesNotReadGetsNoPingsButIsStillWatched) {
    HeartbeatWatch watch({seconds{5}, seconds{30}}, seconds{0});
    EXPECT_FALSE(watch.tick(seconds{5}, true).sendPing);
    // Regular ticks keep the gaps at 5 s; a jump straight to 35 would count as sleep and forgive
    // the silence.
    for (int t = 10; t <= 30; t += 5)
        watch.tick(seconds{t}, true);
    EXPECT_TRUE(watch.tick(seconds{35}, true).silentSeconds);
}

}  // namespace
}  // namespace quorveline
