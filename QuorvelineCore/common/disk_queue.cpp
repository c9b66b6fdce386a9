#include "QuorvelineCore/common/disk_queue.h"

#include <limits>

#include "QuorvelineCore/common/disk_threads.h"

namespace quorveline {

std::shared_ptr<DiskQueue> DiskQueue::create(Where where) {
    return std::shared_ptr<DiskQueue>(new DiskQueue(where));
}

void DiskQueue::post(std::function<void()> job) {
    {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        if (std::exchange(turnTaken_, true))
            return;  // the running or waiting turn takes it
    }
    if (where_ == Where::inPlace) {
        runTurn(std::numeric_limits<std::size_t>::max());
        return;
    }
    disk_threads::post([self = shared_from_this()] { self->runTurn(jobsPerTurn); });
}

std::size_t DiskQueue::waiting() const {
    std::lock_guard lock(mutex_);
    return jobs_.size();
}

void DiskQueue::runTurn(std::size_t most) {
    for (std::size_t ran = 0;; ++ran) {
        std::function<void()> job;
        {
            std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                turnTaken_ = false;
                return;
            }
            if (ran == most)
                break;
            job = std::move(jobs_.front());
            jobs_.pop_front();
        }
        try {
            job();
        } catch (...) {
            // Its transfer hears of its failures from the job itself.
        }
    }
    // More to do: behind the other queues' turns waiting for a thread.
    disk_threads::post([self = shared_from_this()] { self->runTurn(jobsPerTurn); });
}

}  // namespace quorveline
