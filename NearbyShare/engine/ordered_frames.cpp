#include "NearbyShare/engine/ordered_frames.h"

#include <vector>

namespace quorveline::nearby {

void OrderedFrames::fill(Turn turn, Bytes bytes, std::function<void()> sent) {
    if (stopped_ || turn < delivered_ || turn >= taken_ || waiting_.contains(turn)) {
        // Dropped, or not a turn that is still open: nothing goes out for it.
        if (sent)
            sent();
        return;
    }
    waiting_.emplace(turn, Ready{std::move(bytes), std::move(sent)});
    // State is brought up to date before each delivery, so a delivery that
    // fills or stops re-entrantly sees the true order.
    while (!stopped_ && !waiting_.empty() && waiting_.begin()->first == delivered_) {
        Ready next = std::move(waiting_.begin()->second);
        waiting_.erase(waiting_.begin());
        ++delivered_;
        deliver_(std::move(next.bytes), std::move(next.sent));
    }
}

void OrderedFrames::stop() {
    stopped_ = true;
    std::vector<std::function<void()>> dropped;
    for (auto& [turn, ready] : waiting_) {
        if (ready.sent)
            dropped.push_back(std::move(ready.sent));
    }
    waiting_.clear();
    for (auto& sent : dropped)
        sent();
}

}  // namespace quorveline::nearby
