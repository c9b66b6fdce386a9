#pragma once

#include <string>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/discovery/service_endpoint.h"

namespace quorveline {

// One device seen on the network.
struct DiscoveredDevice {
    DiscoveryRecord record;    // what it announced
    ServiceEndpoint endpoint;  // what a connection to it is opened with
    std::string serviceName;   // the instance name as announced
    // When the result set that last changed the browser's list arrived.
    Clock::WallTime lastSeen{};

    // The identity of a list row.
    const std::string& id() const { return record.deviceId; }

    // lastSeen is left out: a device merely seen again is no change.
    friend bool operator==(const DiscoveredDevice& a, const DiscoveredDevice& b) {
        return a.record == b.record && a.endpoint == b.endpoint && a.serviceName == b.serviceName;
    }
};

}  // namespace quorveline
