#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// The kind of device a peer says it is (the raw values travel in endpoint info).
enum class DeviceType : std::int32_t { unknown = 0, phone = 1, tablet = 2, computer = 3 };

// nullopt for a raw value outside 0-3.
std::optional<DeviceType> deviceTypeFromRaw(std::int32_t value);
// `unknown` for a raw value outside 0-3.
DeviceType deviceTypeFromRawValue(std::int32_t value);

// A peer as it announced itself.
struct RemoteDeviceInfo {
    std::string name;
    DeviceType type = DeviceType::unknown;
    std::optional<Bytes> qrCodeData;  // sending side only
    std::optional<std::string> id;    // sending side only

    friend bool operator==(const RemoteDeviceInfo&, const RemoteDeviceInfo&) = default;
};

}  // namespace quorveline::nearby
