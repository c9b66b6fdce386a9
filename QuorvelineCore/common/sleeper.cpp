/*
 * Blocks a thread for a given time or until its stop token is triggered, either against the
 * machine's uptime or against a virtual time that another thread moves. In the virtual case one
 * mutex guards the time, the record of pauses and the count of sleepers. One condition variable
 * serves both directions: advance() wakes sleepers, and a new sleeper wakes whoever waits for
 * requests.
 */
#include "QuorvelineCore/common/sleeper.h"

#include "QuorvelineCore/common/clock.h"

namespace quorveline {

bool SystemSleeper::sleep(std::chrono::nanoseconds duration, std::stop_token cancel) {
    const auto clock = SystemClock::shared();
    const auto deadline = clock->uptime() + duration;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    for (;;) {
        if (cancel.stop_requested())
            return false;
        const auto now = clock->uptime();
        if (now >= deadline)
            return true;
        // The condition variable waits on a clock that stops while the machine
        // sleeps; short slices let the boot-time clock decide.
        const auto slice =
            std::min<std::chrono::nanoseconds>(deadline - now, std::chrono::seconds{1});
        // The predicate is never true, so only a stop request or the end of the slice ends this
        // wait, and the loop then checks both again. A 2.5 s pause waits 1 s, 1 s and 0.5 s.
        wake.wait_for(lock, cancel, slice, [] { return false; });
    }
}

std::shared_ptr<SystemSleeper> SystemSleeper::shared() {
    static const auto instance = std::make_shared<SystemSleeper>();
    return instance;
}

bool ManualSleeper::sleep(std::chrono::nanoseconds duration, std::stop_token cancel) {
    std::unique_lock lock(mutex_);
    // Counted from the virtual time at the call, so earlier advances do not shorten the pause: at
    // 5 s, a 3 s pause ends at 8 s.
    const auto deadline = now_ + duration;
    requested_.push_back(duration);
    ++sleeping_;
    changed_.notify_all();
    // The result is the predicate's last value, so a stop that comes once the deadline is reached
    // still returns true.
    const bool elapsed = changed_.wait(lock, cancel, [&] { return now_ >= deadline; });
    --sleeping_;
    changed_.notify_all();
    return elapsed;
}

void ManualSleeper::advance(std::chrono::nanoseconds by) {
    {
        std::lock_guard lock(mutex_);
        now_ += by;
    }
    changed_.notify_all();
}

std::vector<std::chrono::nanoseconds> ManualSleeper::requested() const {
    std::lock_guard lock(mutex_);
    return requested_;
}

bool ManualSleeper::waitForRequests(std::size_t count, std::chrono::milliseconds limit) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return requested_.size() >= count; });
}

std::size_t ManualSleeper::sleeping() const {
    std::lock_guard lock(mutex_);
    return sleeping_;
}

}  // namespace quorveline
