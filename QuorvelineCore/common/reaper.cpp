#include "QuorvelineCore/common/reaper.h"

#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace quorveline::reaper {

namespace {

struct State {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> tasks;
    std::uint64_t handed = 0;
    std::uint64_t done = 0;
    bool stopping = false;
    std::thread thread;
};

// Never destroyed: owners let go during exit too, after static objects have
// begun to go.
State& state() {
    static State* s = new State;
    return *s;
}

void run(State& s) {
    std::unique_lock lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&] { return s.stopping || !s.tasks.empty(); });
        if (s.tasks.empty())
            return;
        std::function<void()> task = std::move(s.tasks.front());
        s.tasks.pop_front();
        lock.unlock();
        try {
            task();
        } catch (...) {
            // A destructor that throws has nobody to tell; the next task still runs.
        }
        task = nullptr;
        lock.lock();
        ++s.done;
        s.changed.notify_all();
    }
}

// Registered with atexit each time the thread starts: runs what is left and
// joins the thread. A task handed in later in the exit starts it again.
void stopAtExit() {
    State& s = state();
    std::thread thread;
    {
        std::lock_guard lock(s.mutex);
        s.stopping = true;
        thread = std::move(s.thread);
    }
    s.changed.notify_all();
    if (thread.joinable())
        thread.join();
    std::lock_guard lock(s.mutex);
    if (!s.thread.joinable())
        s.stopping = false;
}

void startLocked(State& s) {
    if (s.thread.joinable())
        return;
    s.thread = std::thread([&s] { run(s); });
    std::atexit(stopAtExit);
}

}  // namespace

void stop() {
    stopAtExit();
}

void hand(std::function<void()> task) {
    State& s = state();
    {
        std::lock_guard lock(s.mutex);
        startLocked(s);
        s.tasks.push_back(std::move(task));
        ++s.handed;
    }
    s.changed.notify_all();
}

void drain() {
    State& s = state();
    std::unique_lock lock(s.mutex);
    const std::uint64_t until = s.handed;
    s.changed.wait(lock, [&] { return s.done >= until; });
}

}  // namespace quorveline::reaper
