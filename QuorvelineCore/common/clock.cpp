/*
 * The system clock asks the kernel for each reading, wall time and uptime from separate clocks.
 * The manual clock keeps both as fields behind one mutex, so one thread can move time while others
 * read it.
 */
#include "QuorvelineCore/common/clock.h"

#include <time.h>

namespace quorveline {

Clock::WallTime SystemClock::now() const {
    return std::chrono::system_clock::now();
}

Clock::Uptime SystemClock::uptime() const {
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds{ts.tv_sec} + std::chrono::nanoseconds{ts.tv_nsec};
}

std::shared_ptr<SystemClock> SystemClock::shared() {
    static const auto instance = std::make_shared<SystemClock>();
    return instance;
}

Clock::WallTime ManualClock::now() const {
    std::lock_guard lock(mutex_);
    return wall_;
}

Clock::Uptime ManualClock::uptime() const {
    std::lock_guard lock(mutex_);
    return uptime_;
}

void ManualClock::advance(std::chrono::nanoseconds by) {
    std::lock_guard lock(mutex_);
    wall_ += std::chrono::duration_cast<WallTime::duration>(by);
    uptime_ += by;
}

// Leaves uptime alone, so a test can make the date jump without any interval appearing to pass.
void ManualClock::setNow(WallTime t) {
    std::lock_guard lock(mutex_);
    wall_ = t;
}

std::int64_t epochMillis(Clock::WallTime t) {
    // A time 1.5 ms before 1970 gives -1, not -2.
    return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

Clock::WallTime fromEpochMillis(std::int64_t ms) {
    return Clock::WallTime{std::chrono::milliseconds{ms}};
}

}  // namespace quorveline
