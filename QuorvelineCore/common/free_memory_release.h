#pragma once

#include <asio/any_io_executor.hpp>
#include <chrono>
#include <functional>
#include <memory>

namespace quorveline {

// Gives the allocator's free pages back to the system a while after
// connections end, at most once an interval: a burst of connections otherwise
// leaves its peak resident. `soon` is called on `strand` as each connection
// ends; the release itself runs on `worker`, off the strand, as it takes a few
// milliseconds. Safe to destroy with a release pending: nothing runs after.
//
// What an ended connection held may go some time after its end (its link
// lingering until the peer's close): with a `followUp`, each release is
// followed by one more that long after it, unless a newer end brings its own.
class FreeMemoryRelease {
  public:
    FreeMemoryRelease(asio::any_io_executor strand, asio::any_io_executor worker,
                      std::chrono::steady_clock::duration interval, std::function<void()> release,
                      std::chrono::steady_clock::duration followUp = {});
    ~FreeMemoryRelease();
    FreeMemoryRelease(const FreeMemoryRelease&) = delete;
    FreeMemoryRelease& operator=(const FreeMemoryRelease&) = delete;

    // Strand only.
    void soon();

  private:
    struct State;
    static void releaseAfter(const std::shared_ptr<State>& state,
                             std::chrono::steady_clock::duration wait, bool followedUp);
    std::shared_ptr<State> state_;
};

}  // namespace quorveline
