#pragma once

// The application's side of a receiver run inside a benchmark: nothing is
// advertised, and every offer is accepted at once.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "NearbyShare/manager/nearby_connection_manager.h"

namespace quorveline::nearby::bench {

class NoAdvertiser final : public ServiceAdvertiser {
  public:
    void publish(const ServiceAdvertisement&) override {}
    void withdraw() override {}
};

class AcceptingApp final : public MainAppDelegate {
  public:
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo&) override {
        if (auto m = manager.lock())
            m->submitUserConsent(transfer.id, true);
    }
    void incomingTransfer(const std::string&, const std::optional<NearbyError>& error) override {
        if (ended)
            ended(error);
    }

    std::weak_ptr<NearbyConnectionManager> manager;
    // Optional: told of each transfer's end.
    std::function<void(const std::optional<NearbyError>&)> ended;
};

}  // namespace quorveline::nearby::bench
