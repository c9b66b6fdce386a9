/*
 * Turns the system's monotonic time into one nanosecond count and hands out a single shared clock.
 */
#include "QuorvelineScreen/channel/engine_clock.h"

#include <time.h>

namespace quorveline {

std::int64_t MonotonicEngineClock::nanos() const {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    // Widened before multiplying: 3 s and 5 ns give 3000000005.
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

std::shared_ptr<const EngineClock> MonotonicEngineClock::shared() {
    static const auto clock = std::make_shared<MonotonicEngineClock>();
    return clock;
}

}  // namespace quorveline
