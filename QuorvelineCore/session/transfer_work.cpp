/*
 * Makes a disk queue per key on demand and posts outside the mutex, through a shared pointer that
 * a concurrent forget cannot invalidate.
 */
#include "QuorvelineCore/session/transfer_work.h"

namespace quorveline {

void TransferWork::post(const std::string& key, std::function<void()> job) {
    std::unique_lock lock(mutex_);
    auto& queue = queues_[key];
    if (!queue)
        queue = DiskQueue::create();
    auto held = queue;
    lock.unlock();
    held->post(std::move(job));
}

void TransferWork::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    queues_.erase(key);
}

}  // namespace quorveline
