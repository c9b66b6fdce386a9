#pragma once

#include <asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <system_error>
#include <utility>

namespace quorveline {

// The deadline of a link's current handshake step. Each arming replaces the
// one before, and a deadline disarmed or destroyed never fires. A timer that
// has expired already has its handler queued, where neither a new expiry nor
// a cancel reaches it: a link that moved to its next step in that moment
// would still be ended for the step it left. So every firing carries the
// arming it was set for, and only the latest arming's goes on.
//
// Armed, disarmed and destroyed on the timer's executor (the server's
// strand), which also runs `expired`. `Timer` is asio::steady_timer but for
// tests, which hold the firings themselves.
template <typename Timer>
class BasicStepDeadline {
  public:
    explicit BasicStepDeadline(Timer timer) : timer_(std::move(timer)) {}
    ~BasicStepDeadline() { disarm(); }
    BasicStepDeadline(const BasicStepDeadline&) = delete;
    BasicStepDeadline& operator=(const BasicStepDeadline&) = delete;

    void arm(std::chrono::nanoseconds limit, std::function<void()> expired) {
        const std::uint64_t arming = ++*arming_;
        timer_.expires_after(limit);
        timer_.async_wait([latest = std::weak_ptr<std::atomic<std::uint64_t>>(arming_), arming,
                           expired = std::move(expired)](std::error_code error) {
            const auto current = latest.lock();
            if (error || !current || current->load() != arming)
                return;
            expired();
        });
    }

    void disarm() {
        ++*arming_;
        timer_.cancel();
    }

  private:
    Timer timer_;
    // The latest arming; a queued firing holds it weakly, so one that
    // outlives the deadline finds nothing. Atomic for an owner that disarms
    // it while going away off the strand.
    std::shared_ptr<std::atomic<std::uint64_t>> arming_ =
        std::make_shared<std::atomic<std::uint64_t>>(0);
};

using StepDeadline = BasicStepDeadline<asio::steady_timer>;

}  // namespace quorveline
