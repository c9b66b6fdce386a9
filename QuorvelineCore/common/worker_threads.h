#pragma once

// A few threads that run the jobs handed to them, started as jobs come and
// ended by stop(): the one shape of the process's disk threads (disk_threads)
// and of the reaper's thread (reaper). No owner owns these threads: whatever
// a job releases, its destructor may run here without joining a thread of
// its own.
//
// stop() waits a bounded time. A thread still in a job past it (a sync the
// kernel never returns, say) cannot be joined yet: it stays owned, is joined by
// a later stop or the pool's end once it leaves its job, and a program that
// cannot wait for it ends by _exit without running exit handlers under it
// (end_of_main.h), so that quitting never hangs on a disk.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <set>
#include <thread>
#include <utility>

namespace quorveline {

class WorkerThreads {
  public:
    // At most `most` threads. `atExit`, when given, is registered with atexit
    // whenever a thread starts while none runs, so that exit stops the
    // threads that main did not.
    explicit WorkerThreads(std::size_t most, void (*atExit)() = nullptr);
    // Stops without a bound, then waits for the threads an earlier stop left
    // running: they use this object.
    ~WorkerThreads();
    WorkerThreads(const WorkerThreads&) = delete;
    WorkerThreads& operator=(const WorkerThreads&) = delete;

    // Runs `job` on one of the threads, starting one while every running
    // thread is busy, up to the most. Jobs begin in the order they came; with
    // more than one thread they run side by side. One that throws is dropped
    // and the next runs. A thread that cannot be started ends the program:
    // the job could run nowhere else.
    void post(std::function<void()> job);

    // Returns once every job handed in before the call has run. Never call it
    // from a job.
    void drain();

    // Runs every job handed in, those handed in meanwhile included, then joins
    // the threads; a job handed in later starts them again. Waits at most
    // `wait` (milliseconds::max(): no bound): false when a thread was still
    // in a job by then, kept to be joined later. Any number of callers may stop at once: each
    // returns once every thread ended, or at its own bound. Never call it from a job.
    bool stop(std::chrono::milliseconds wait);

    // For tests: `hook` runs inside each later stop(), on the caller's thread,
    // after the threads were asked to end and before they are waited for.
    void setWhileStoppingForTests(std::function<void()> hook);

  private:
    struct Worker {
        std::thread thread;
        bool ended = false;  // it left work(); under mutex_
    };
    void work(Worker& self);
    bool doneUntil(std::uint64_t until) const;

    const std::size_t most_;
    void (*const atExit_)();
    std::mutex mutex_;
    std::condition_variable jobCame_;  // threads wait here for a job or a stop
    std::condition_variable settled_;  // drain() and stop() wait here
    std::deque<std::pair<std::uint64_t, std::function<void()>>> jobs_;
    std::set<std::uint64_t> runningJobs_;  // numbers of the jobs under way
    std::uint64_t handed_ = 0;             // jobs numbered so far
    // Started and not yet joined; some of them may have ended already.
    std::list<Worker> workers_;
    // Still in a job when a stop's wait ran out. Each ends on its own, if
    // ever; an ended one is joined at the next stop or at the pool's end.
    std::list<Worker> leftRunning_;
    std::size_t running_ = 0;   // threads in work()
    std::size_t idle_ = 0;      // of them, waiting for a job
    std::size_t stopping_ = 0;  // stop() calls under way: threads end once no job is left
    std::size_t draining_ = 0;  // drain() calls under way
    std::function<void()> whileStopping_;
};

}  // namespace quorveline
