#include "QuorvelineCore/common/free_memory_release.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quorveline {

struct FreeMemoryRelease::State {
    State(asio::any_io_executor strand, asio::any_io_executor worker,
          std::chrono::steady_clock::duration interval, std::function<void()> release)
        : timer(std::move(strand)),
          worker(std::move(worker)),
          interval(interval),
          release(std::move(release)) {}

    asio::steady_timer timer;
    asio::any_io_executor worker;
    std::chrono::steady_clock::duration interval;
    std::function<void()> release;
    bool due = false;
};

FreeMemoryRelease::FreeMemoryRelease(asio::any_io_executor strand, asio::any_io_executor worker,
                                     std::chrono::steady_clock::duration interval,
                                     std::function<void()> release)
    : state_(std::make_shared<State>(std::move(strand), std::move(worker), interval,
                                     std::move(release))) {}

FreeMemoryRelease::~FreeMemoryRelease() = default;

void FreeMemoryRelease::soon() {
    if (state_->due)
        return;
    state_->due = true;
    state_->timer.expires_after(state_->interval);
    // The handler holds the state only while it runs: once the owner is gone,
    // a pending release does nothing.
    state_->timer.async_wait([weak = std::weak_ptr<State>(state_)](std::error_code error) {
        auto state = weak.lock();
        if (!state || error)
            return;
        state->due = false;
        asio::post(state->worker, state->release);
    });
}

}  // namespace quorveline
