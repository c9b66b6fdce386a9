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
class FreeMemoryRelease {
  public:
    FreeMemoryRelease(asio::any_io_executor strand, asio::any_io_executor worker,
                      std::chrono::steady_clock::duration interval, std::function<void()> release);
    ~FreeMemoryRelease();
    FreeMemoryRelease(const FreeMemoryRelease&) = delete;
    FreeMemoryRelease& operator=(const FreeMemoryRelease&) = delete;

    // Strand only.
    void soon();

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace quorveline
