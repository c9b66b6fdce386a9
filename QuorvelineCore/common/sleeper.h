#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

namespace quorveline {

// How a background task takes a pause: blocks the calling thread for the
// duration, or less when the task is asked to stop.
class Sleeper {
  public:
    virtual ~Sleeper() = default;
    // True when the whole pause went by; false when `cancel` was requested first.
    virtual bool sleep(std::chrono::nanoseconds duration, std::stop_token cancel) = 0;
};

// Pauses on CLOCK_BOOTTIME, so time the machine spent asleep counts.
class SystemSleeper final : public Sleeper {
  public:
    bool sleep(std::chrono::nanoseconds duration, std::stop_token cancel) override;
    static std::shared_ptr<SystemSleeper> shared();
};

// Virtual time for tests: a pause ends only when advance() moves the time past
// it. Records every pause asked for.
class ManualSleeper final : public Sleeper {
  public:
    bool sleep(std::chrono::nanoseconds duration, std::stop_token cancel) override;

    void advance(std::chrono::nanoseconds by);
    // Every pause asked for so far, in order.
    std::vector<std::chrono::nanoseconds> requested() const;
    // Waits (in real time, at most `limit`) until `count` pauses were asked for.
    bool waitForRequests(std::size_t count,
                         std::chrono::milliseconds limit = std::chrono::seconds{10}) const;
    std::size_t sleeping() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable_any changed_;
    std::chrono::nanoseconds now_{0};
    std::vector<std::chrono::nanoseconds> requested_;
    std::size_t sleeping_ = 0;
};

}  // namespace quorveline
