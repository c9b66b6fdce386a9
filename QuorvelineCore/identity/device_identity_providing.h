#pragma once

#include <string>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline {

// What discovery and other consumers may see of this computer's identity: the
// certificate fingerprint and the device id derived from it, never the key.
class DeviceIdentityProviding {
  public:
    virtual ~DeviceIdentityProviding() = default;

    virtual const Bytes& fingerprint() const = 0;
    virtual const std::string& deviceId() const = 0;

    std::string shortFingerprint() const {
        return DeviceIdentifier::shortFingerprint(fingerprint());
    }

  protected:
    DeviceIdentityProviding() = default;
    DeviceIdentityProviding(const DeviceIdentityProviding&) = default;
    DeviceIdentityProviding& operator=(const DeviceIdentityProviding&) = default;
};

}  // namespace quorveline
