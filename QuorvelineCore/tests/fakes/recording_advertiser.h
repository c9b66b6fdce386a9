/*
 * Keeps a history of advertisements beside the one in force, so a test can check both what was
 * announced over time and what stands now. One mutex guards all the state, and readers get copies,
 * so a test may look while another thread publishes.
 */
#pragma once

#include <mutex>
#include <optional>
#include <vector>

#include "QuorvelineCore/discovery/service_advertiser.h"

namespace quorveline::testing {

// Remembers every publication and withdrawal.
class RecordingAdvertiser final : public ServiceAdvertiser {
  public:
    void publish(const ServiceAdvertisement& service) override {
        std::lock_guard lock(mutex_);
        published_.push_back(service);
        current_ = service;
    }
    void withdraw() override {
        std::lock_guard lock(mutex_);
        // Counts each call, even when nothing is published at the time.
        ++withdrawals_;
        current_.reset();
    }

    std::vector<ServiceAdvertisement> published() const {
        std::lock_guard lock(mutex_);
        return published_;
    }
    std::optional<ServiceAdvertisement> current() const {
        std::lock_guard lock(mutex_);
        return current_;
    }
    int withdrawals() const {
        std::lock_guard lock(mutex_);
        return withdrawals_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<ServiceAdvertisement> published_;
    std::optional<ServiceAdvertisement> current_;
    int withdrawals_ = 0;
};

}  // namespace quorveline::testing
