/*
 * Builds matching discovery data from one small seed. A seed gives a fingerprint, the fingerprint
 * gives the device id, and a record carries both; from that record come the identity, the instance
 * name and the browse result, so tests can compare an announcement with the device behind it.
 */
#pragma once

// Announcements and results for discovery tests.

#include <cstdint>
#include <string>

#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/discovery/service_browser.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/device_identity_providing.h"

namespace quorveline::testing {

// A fingerprint of 32 equal bytes; each seed gives another device.
inline Bytes fingerprintFor(std::uint8_t seed) {
    return Bytes(32, seed);
}

inline DiscoveryRecord recordFor(std::uint8_t seed, std::string name,
                                 Platform platform = Platform::android,
                                 ServiceRole role = ServiceRole::peer, std::int64_t version = 1) {
    // The same bytes feed both the id and the fingerprint field, which keeps the record consistent
    // with itself; equal seeds give equal devices whatever their names.
    const Bytes fp = fingerprintFor(seed);
    return DiscoveryRecord{version, DeviceIdentifier::deviceId(fp), fp, std::move(name), platform,
                           role};
}

// An identity that is only its fingerprint and device id.
class RecordIdentity final : public DeviceIdentityProviding {
  public:
    // Copies both values, so the identity stays valid after the record is gone.
    explicit RecordIdentity(const DiscoveryRecord& record)
        : fingerprint_(record.fingerprint), deviceId_(record.deviceId) {}
    const Bytes& fingerprint() const override { return fingerprint_; }
    const std::string& deviceId() const override { return deviceId_; }

  private:
    Bytes fingerprint_;
    std::string deviceId_;
};

// The instance name devices announce: "Name [ABCDEF]".
inline std::string instanceName(const DiscoveryRecord& record) {
    return record.displayName + " [" + record.deviceId.substr(0, 6) + "]";
}

// The address follows the family, so endpoints that differ only by interface share one address.
inline ServiceEndpoint endpointFor(const std::string& instance, int interfaceIndex = 1,
                                   AddressFamily family = AddressFamily::ipv4) {
    return ServiceEndpoint{instance,
                           "_quorveline._tcp",
                           "local",
                           interfaceIndex,
                           family,
                           "device.local",
                           family == AddressFamily::ipv4 ? "192.0.2.10" : "fe80::10",
                           4242};
}

// Name and TXT data come from the same record, so the id prefix in the instance name agrees with
// the announced id.
inline BrowseResult resultFor(const DiscoveryRecord& record, int interfaceIndex = 1,
                              AddressFamily family = AddressFamily::ipv4) {
    return BrowseResult{endpointFor(instanceName(record), interfaceIndex, family),
                        record.encodeTXT()};
}

}  // namespace quorveline::testing
