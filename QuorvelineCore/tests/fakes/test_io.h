#pragma once

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace quorveline::testing {

// An io_context run by a few threads for the length of a test.
class IoThreads {
  public:
    explicit IoThreads(int count = 2) : guard_(asio::make_work_guard(io_)) {
        for (int i = 0; i < count; ++i)
            threads_.emplace_back([this] { io_.run(); });
    }
    ~IoThreads() { stop(); }
    void stop() {
        guard_.reset();
        io_.stop();
        for (auto& t : threads_) {
            if (t.joinable())
                t.join();
        }
    }
    asio::io_context& io() { return io_; }

  private:
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> guard_;
    std::vector<std::thread> threads_;
};

// Polls `done` until it holds; false on time-out. For state changed by work
// that reports nothing when it is over.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds{10}) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    return true;
}

// Collects values from any thread and lets the test wait for a condition.
template <typename T>
class Collector {
  public:
    void add(T value) {
        {
            std::lock_guard lock(mutex_);
            if (keep_ && !keep_(value))
                return;
            items_.push_back(std::move(value));
        }
        changed_.notify_all();
    }
    // From now on only what `keep` holds is collected: a test whose peers
    // cause thousands of values measures the process's memory without them.
    void keepOnly(std::function<bool(const T&)> keep) {
        std::lock_guard lock(mutex_);
        keep_ = std::move(keep);
    }
    std::function<void(const T&)> sink() {
        return [this](const T& value) { add(value); };
    }
    // Waits until `done(items)` holds; false on time-out.
    bool waitFor(const std::function<bool(const std::vector<T>&)>& done,
                 std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return done(items_); });
    }
    bool waitForCount(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds{10}) {
        return waitFor([count](const std::vector<T>& items) { return items.size() >= count; },
                       limit);
    }
    void clear() {
        std::lock_guard lock(mutex_);
        items_.clear();
    }
    std::vector<T> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<T> items_;
    std::function<bool(const T&)> keep_;
};

}  // namespace quorveline::testing

#include "QuorvelineCore/common/event_stream.h"

namespace quorveline::testing {
// Delivers events on the emitting thread; collectors are thread-safe.
inline Poster inlinePosterForTests() {
    return inlinePoster();
}
}  // namespace quorveline::testing
