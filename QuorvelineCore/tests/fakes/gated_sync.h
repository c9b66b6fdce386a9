#pragma once

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>

namespace quorveline::testing {

// A disk whose syncs each wait at a gate until the test opens it: syncs are
// numbered from 0 in the order they begin, and those at or past the gate
// wait, or, only so that a failing test cannot hang, wait until the guard's
// time is up. Then they sync, or answer `failWith`. Calls answer 0 or an
// errno, as the sync of files::writeAtomically does. The gate starts closed
// at the first sync; holdFromNow() closes it again at the next one.
class GatedSync {
  public:
    explicit GatedSync(std::chrono::seconds guard = std::chrono::seconds{180})
        : state_(std::make_shared<State>()) {
        state_->guard = guard;
    }
    ~GatedSync() { openAll(); }
    GatedSync(const GatedSync&) = delete;
    GatedSync& operator=(const GatedSync&) = delete;

    std::function<int(int fd)> function() const {
        return [state = state_](int fd) {
            std::unique_lock lock(state->mutex);
            const int index = state->began++;
            state->changed.notify_all();
            state->changed.wait_for(lock, state->guard, [&] { return index < state->opened; });
            if (state->failWith != 0)
                return state->failWith;
            lock.unlock();
            return ::fsync(fd) == 0 ? 0 : errno;
        };
    }
    // Whether `count` syncs began by now, or within `limit`.
    bool waitForBegun(int count, std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        std::unique_lock lock(state_->mutex);
        return state_->changed.wait_for(lock, limit, [&] { return state_->began >= count; });
    }
    int begun() const {
        std::lock_guard lock(state_->mutex);
        return state_->began;
    }
    // Lets the first `count` syncs through.
    void open(int count) {
        std::lock_guard lock(state_->mutex);
        state_->opened = count;
        state_->changed.notify_all();
    }
    void openAll() { open(std::numeric_limits<int>::max()); }
    // Syncs that begin from now on wait at the gate.
    void holdFromNow() {
        std::lock_guard lock(state_->mutex);
        state_->opened = state_->began;
    }
    // Syncs let through from now on fail with this errno.
    void failWith(int code) {
        std::lock_guard lock(state_->mutex);
        state_->failWith = code;
    }

  private:
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::chrono::seconds guard{};
        int began = 0;
        int opened = 0;
        int failWith = 0;
    };
    std::shared_ptr<State> state_;
};

}  // namespace quorveline::testing
