#include "QuorvelineCore/session/transfer_work.h"

#include <asio/post.hpp>

namespace quorveline {

asio::thread_pool& TransferWork::pool() {
    static auto* shared = new asio::thread_pool(2);
    return *shared;
}

void TransferWork::post(const std::string& key, std::function<void()> job) {
    std::unique_lock lock(mutex_);
    auto found = strands_.find(key);
    if (found == strands_.end())
        found = strands_.emplace(key, asio::make_strand(pool().get_executor())).first;
    auto strand = found->second;
    lock.unlock();
    asio::post(strand, std::move(job));
}

void TransferWork::forget(const std::string& key) {
    std::lock_guard lock(mutex_);
    strands_.erase(key);
}

}  // namespace quorveline
