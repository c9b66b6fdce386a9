#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

// "device.state": a device reports its current state. The values are the
// device's own and are passed on unchanged.
struct DeviceStatePayload {
    std::string displayName;
    Platform platform = Platform::unknown;
    std::string appVersion;
    std::optional<std::int64_t> batteryLevel;
    std::optional<bool> isCharging;
    std::optional<std::string> networkName;

    json::Json toJson() const;
    static DeviceStatePayload fromJson(const json::Json& j);
    friend bool operator==(const DeviceStatePayload&, const DeviceStatePayload&) = default;
};

}  // namespace quorveline
