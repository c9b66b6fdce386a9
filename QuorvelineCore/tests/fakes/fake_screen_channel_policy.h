/*
 * Stands in for the policy that decides on screen channels: authorize() stores each request and
 * returns the decision fixed at construction, and requests() lets the test read them back in call
 * order.
 */
#pragma once

#include <mutex>
#include <vector>

#include "QuorvelineCore/session/screen_channel.h"

namespace quorveline::testing {

// Answers every screen request with one configured decision and records the requests.
class FakeScreenChannelPolicy final : public ScreenChannelPolicy {
  public:
    explicit FakeScreenChannelPolicy(ScreenChannelDecision decision)
        : decision_(std::move(decision)) {}

    ScreenChannelDecision authorize(const ScreenChannelRequest& request) override {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
        return decision_;
    }
    std::vector<ScreenChannelRequest> requests() const {
        // Returns a copy made under the lock, so the caller can walk it while authorize() goes on
        // adding.
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    mutable std::mutex mutex_;
    ScreenChannelDecision decision_;
    std::vector<ScreenChannelRequest> requests_;
};

}  // namespace quorveline::testing
