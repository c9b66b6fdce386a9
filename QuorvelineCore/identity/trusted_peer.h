#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

// One paired device as the trust store keeps it. JSON keys are the member names;
// the last three members are left out when absent.
struct TrustedPeer {
    std::string deviceId;
    // base64url without padding of the certificate's SHA-256; the store's key.
    std::string fingerprint;
    std::string displayName;
    Platform platform = Platform::unknown;
    std::int64_t pairedAt = 0;                           // ms since 1970
    std::optional<std::int64_t> lastSeenAt;              // ms since 1970, last trusted hello
    std::optional<std::vector<std::string>> usbSerials;  // never empty when present
    std::optional<bool> screenUsbAuto;

    // The fingerprint text decoded, or nullopt when it does not decode.
    std::optional<Bytes> fingerprintBytes() const;

    json::Json toJson() const;
    // Throws json::JsonReadError.
    static TrustedPeer fromJson(const json::Json& object);

    bool operator==(const TrustedPeer&) const = default;
};

}  // namespace quorveline
