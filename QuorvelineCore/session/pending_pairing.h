#pragma once

#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

// A pairing that waits for the user's answer.
struct PendingPairing {
    std::string deviceId;
    std::string displayName;
    Platform platform = Platform::unknown;
    Bytes fingerprint;  // SHA-256 of the peer's certificate
    std::vector<Capability> capabilities;
    std::optional<std::string> code;  // six digits when the peer invited this computer

    std::string shortFingerprint() const { return DeviceIdentifier::shortFingerprint(fingerprint); }
    friend bool operator==(const PendingPairing&, const PendingPairing&) = default;
};

}  // namespace quorveline
