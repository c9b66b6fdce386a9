#include "QuorvelineCore/common/free_memory_release.h"

#include <asio/post.hpp>
#include <asio/steady_timer.hpp>

namespace quorveline {

struct FreeMemoryRelease::State {
    State(asio::any_io_executor strand, asio::any_io_executor worker,
          std::chrono::steady_clock::duration interval, std::function<void()> release,
          std::chrono::steady_clock::duration followUp)
        : timer(std::move(strand)),
          worker(std::move(worker)),
          interval(interval),
          followUp(followUp),
          release(std::move(release)) {}

    asio::steady_timer timer;
    asio::any_io_executor worker;
    std::chrono::steady_clock::duration interval;
    std::chrono::steady_clock::duration followUp;
    std::function<void()> release;
    bool due = false;  // a release after an end is pending (a follow-up is not)
};

FreeMemoryRelease::FreeMemoryRelease(asio::any_io_executor strand, asio::any_io_executor worker,
                                     std::chrono::steady_clock::duration interval,
                                     std::function<void()> release,
                                     std::chrono::steady_clock::duration followUp)
    : state_(std::make_shared<State>(std::move(strand), std::move(worker), interval,
                                     std::move(release), followUp)) {}

FreeMemoryRelease::~FreeMemoryRelease() = default;

void FreeMemoryRelease::soon() {
    if (state_->due)
        return;
    state_->due = true;
    // Replaces a pending follow-up: this release brings its own.
    releaseAfter(state_, state_->interval,
                 state_->followUp > std::chrono::steady_clock::duration{});
}

// The handler holds the state only while it runs: once the owner is gone, a
// pending release does nothing. A newer wait cancels an older one.
void FreeMemoryRelease::releaseAfter(const std::shared_ptr<State>& state,
                                     std::chrono::steady_clock::duration wait, bool followedUp) {
    state->timer.expires_after(wait);
    state->timer.async_wait(
        [weak = std::weak_ptr<State>(state), followedUp](std::error_code error) {
            auto held = weak.lock();
            if (!held || error)
                return;
            held->due = false;
            asio::post(held->worker, held->release);
            if (followedUp)
                releaseAfter(held, held->followUp, false);
        });
}

}  // namespace quorveline
