/*
 * Keeps a bounded memory of addresses in two structures holding the same strings: a queue for age
 * and a hash set for lookup. Both must change together.
 */
#pragma once

#include <cstddef>
#include <deque>
#include <string>
#include <unordered_set>

namespace quorveline {

// The last `capacity` distinct addresses remembered, the oldest forgotten
// first. Not thread-safe.
class RecentAddresses {
  public:
    explicit RecentAddresses(std::size_t capacity) : capacity_(capacity) {}

    void remember(const std::string& address) {
        // A known address keeps its old position, so seeing it again does not delay its eviction.
        // With capacity 0 nothing is stored, which also keeps front() off an empty queue.
        if (capacity_ == 0 || known_.count(address) != 0)
            return;
        if (order_.size() == capacity_) {
            known_.erase(order_.front());
            order_.pop_front();
        }
        order_.push_back(address);
        known_.insert(address);
    }
    bool contains(const std::string& address) const { return known_.count(address) != 0; }
    std::size_t size() const { return order_.size(); }

  private:
    std::size_t capacity_;
    std::deque<std::string> order_;
    std::unordered_set<std::string> known_;
};

}  // namespace quorveline
