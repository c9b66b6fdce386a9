#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace quorveline::testing {

// A disk whose first sync hangs: the first call of function() waits until
// release() (or, only so that a failing test cannot hang, until the guard's
// time is up), then syncs; every other call syncs at once. Calls answer 0 or
// the errno of fsync(2).
class HangingSync {
  public:
    explicit HangingSync(std::chrono::seconds guard = std::chrono::seconds{180})
        : state_(std::make_shared<State>()) {
        state_->guard = guard;
    }
    ~HangingSync() { release(); }
    HangingSync(const HangingSync&) = delete;
    HangingSync& operator=(const HangingSync&) = delete;

    std::function<int(int fd)> function() const {
        return [state = state_](int fd) {
            std::unique_lock lock(state->mutex);
            if (state->calls++ == 0) {
                state->hanging = true;
                state->changed.notify_all();
                state->changed.wait_for(lock, state->guard, [&] { return state->released; });
                state->hanging = false;
            }
            lock.unlock();
            return ::fsync(fd) == 0 ? 0 : errno;
        };
    }
    // Whether the first call is in its wait by now, or comes there within `limit`.
    bool waitUntilHanging(std::chrono::milliseconds limit) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->hanging; });
    }
    bool hanging() const {
        std::lock_guard lock(state_->mutex);
        return state_->hanging;
    }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->changed.notify_all();
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::chrono::seconds guard{};
        int calls = 0;
        bool hanging = false;
        bool released = false;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quorveline::testing
