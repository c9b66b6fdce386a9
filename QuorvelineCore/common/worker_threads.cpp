#include "QuorvelineCore/common/worker_threads.h"

#include <cstdlib>

namespace quorveline {

WorkerThreads::WorkerThreads(std::size_t most, void (*atExit)()) : most_(most), atExit_(atExit) {}

WorkerThreads::~WorkerThreads() {
    stop(std::chrono::milliseconds::max());
    std::unique_lock lock(mutex_);
    settled_.wait(lock, [&] {
        for (const Worker& worker : leftRunning_) {
            if (!worker.ended)
                return false;
        }
        return true;
    });
    lock.unlock();
    for (Worker& worker : leftRunning_)
        worker.thread.join();
}

void WorkerThreads::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.emplace_back(handed_++, std::move(job));
        if (jobs_.size() > idle_ && running_ < most_) {
            Worker& worker = workers_.emplace_back();
            [&]() noexcept { worker.thread = std::thread([this, &worker] { work(worker); }); }();
            if (running_++ == 0 && atExit_ != nullptr)
                std::atexit(atExit_);
        }
    }
    jobCame_.notify_one();
}

void WorkerThreads::work(Worker& self) {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        jobCame_.wait(lock, [&] { return stopping_ > 0 || !jobs_.empty(); });
        --idle_;
        if (jobs_.empty())
            break;
        auto [number, job] = std::move(jobs_.front());
        jobs_.pop_front();
        runningJobs_.insert(number);
        lock.unlock();
        try {
            job();
        } catch (...) {
            // The job has nobody to tell; the next one still runs.
        }
        job = nullptr;
        lock.lock();
        runningJobs_.erase(number);
        if (draining_ > 0)
            settled_.notify_all();
    }
    --running_;
    // The last touch of `self`: once the lock is let go, a stop may join
    // this thread and forget its entry.
    self.ended = true;
    settled_.notify_all();
}

bool WorkerThreads::doneUntil(std::uint64_t until) const {
    return (jobs_.empty() || jobs_.front().first >= until) &&
           (runningJobs_.empty() || *runningJobs_.begin() >= until);
}

void WorkerThreads::drain() {
    std::unique_lock lock(mutex_);
    const std::uint64_t until = handed_;
    ++draining_;
    settled_.wait(lock, [&] { return doneUntil(until); });
    --draining_;
}

bool WorkerThreads::stop(std::chrono::milliseconds wait) {
    const bool unbounded = wait == std::chrono::milliseconds::max();
    const auto deadline =
        std::chrono::steady_clock::now() + (unbounded ? std::chrono::milliseconds{} : wait);
    std::function<void()> hook;
    {
        std::lock_guard lock(mutex_);
        ++stopping_;
        hook = whileStopping_;
    }
    jobCame_.notify_all();
    if (hook)
        hook();

    std::list<Worker> ended;
    bool allEnded = false;
    {
        std::unique_lock lock(mutex_);
        // Every thread, those started for jobs handed in meanwhile included,
        // ends once no job is left.
        const auto allGone = [&] { return running_ == 0; };
        if (unbounded) {
            settled_.wait(lock, allGone);
            allEnded = true;
        } else {
            allEnded = settled_.wait_until(lock, deadline, allGone);
        }
        for (auto it = workers_.begin(); it != workers_.end();) {
            const auto next = std::next(it);
            if (it->ended) {
                ended.splice(ended.end(), workers_, it);
            } else {
                // Still inside a job (a sync the disk never answers): kept, and
                // joined by a later stop or by the pool's end once it has left.
                leftRunning_.splice(leftRunning_.end(), workers_, it);
            }
            it = next;
        }
        for (auto it = leftRunning_.begin(); it != leftRunning_.end();) {
            const auto next = std::next(it);
            if (it->ended)
                ended.splice(ended.end(), leftRunning_, it);
            it = next;
        }
        --stopping_;
    }
    // Each has left work() already: the joins are short.
    for (Worker& worker : ended)
        worker.thread.join();
    return allEnded;
}

void WorkerThreads::setWhileStoppingForTests(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    whileStopping_ = std::move(hook);
}

}  // namespace quorveline
