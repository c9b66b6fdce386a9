#include "QuorvelineCore/common/disk_threads.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace quorveline::disk_threads {

namespace {

struct Pool {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::function<void()>> jobs;
    // Started and not yet joined; some of them may have ended already.
    std::vector<std::thread> threads;
    std::size_t running = 0;  // threads in work()
    std::size_t idle = 0;     // of them, waiting for a job
    // Asked by stop(): threads end once no job is left.
    bool stopping = false;
    bool exitHookSet = false;
};

// Never destroyed: jobs may still be handed in while the process exits.
Pool& pool() {
    static Pool* p = new Pool;
    return *p;
}

void work(Pool& p) {
    std::unique_lock lock(p.mutex);
    for (;;) {
        ++p.idle;
        p.changed.wait(lock, [&] { return p.stopping || !p.jobs.empty(); });
        --p.idle;
        if (p.jobs.empty())
            break;
        std::function<void()> job = std::move(p.jobs.front());
        p.jobs.pop_front();
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The job has nobody to tell; the next one still runs.
        }
        job = nullptr;
        lock.lock();
    }
    --p.running;
}

void stopAtExit() {
    stop();
}

}  // namespace

void post(std::function<void()> job) {
    Pool& p = pool();
    {
        std::lock_guard lock(p.mutex);
        p.jobs.push_back(std::move(job));
        // One thread more while every one is busy, up to the count; while
        // stop() joins, a new one runs what is handed in and ends with it.
        if (p.idle == 0 && p.running < count) {
            p.threads.emplace_back([&p] { work(p); });
            ++p.running;
            if (!std::exchange(p.exitHookSet, true))
                std::atexit(stopAtExit);
        }
    }
    p.changed.notify_one();
}

void stop() {
    Pool& p = pool();
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(p.mutex);
        p.stopping = true;
        threads.swap(p.threads);
    }
    p.changed.notify_all();
    for (auto& thread : threads)
        thread.join();
    std::lock_guard lock(p.mutex);
    // Threads started while this joined end once no job is left, and the
    // next stop() joins them; a job handed in from now on starts one again.
    p.stopping = false;
}

}  // namespace quorveline::disk_threads
