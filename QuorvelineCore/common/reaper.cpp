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
    // Asked of the running thread only, by stop(); the thread clears it as it
    // ends, so that a thread started later never sees it.
    bool stopping = false;
    // A thread is in run(): it takes every task queued before it ends. At most
    // one runs at a time; one that ended has been taken out of `thread` by
    // stop(), which joins it.
    bool running = false;
    std::thread thread;
    std::function<void()> whileJoining;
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
        if (s.tasks.empty()) {
            s.stopping = false;
            s.running = false;
            return;
        }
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
// joins the thread. A task handed in while it joins is run by the thread being
// joined, or, once that one has ended, by a new thread; a task handed in later
// in the exit starts the thread again.
void stopAtExit() {
    State& s = state();
    std::thread thread;
    std::function<void()> whileJoining;
    {
        std::lock_guard lock(s.mutex);
        if (s.running)
            s.stopping = true;
        thread = std::move(s.thread);
        whileJoining = s.whileJoining;
    }
    s.changed.notify_all();
    if (whileJoining)
        whileJoining();
    if (thread.joinable())
        thread.join();
}

void startLocked(State& s) {
    if (s.running)
        return;
    // The thread that ran last, if any, was taken out and joined by stop().
    s.thread = std::thread([&s] { run(s); });
    s.running = true;
    std::atexit(stopAtExit);
}

}  // namespace

void stop() {
    stopAtExit();
}

void setWhileJoiningForTests(std::function<void()> hook) {
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.whileJoining = std::move(hook);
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
