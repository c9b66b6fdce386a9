/*
 * Converts a device's state report to and from JSON. Reading needs the display name, platform and
 * app version, while battery, charging and network may be missing and are then left out on writing
 * too.
 */
#include "QuorvelineCore/protocol/device_state_message.h"

#include "QuorvelineCore/protocol/peer_display_name.h"

namespace quorveline {

json::Json DeviceStatePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "displayName", displayName);
    json::put(j, "platform", platform);
    json::put(j, "appVersion", appVersion);
    json::put(j, "batteryLevel", batteryLevel);
    json::put(j, "isCharging", isCharging);
    json::put(j, "networkName", networkName);
    return j;
}

DeviceStatePayload DeviceStatePayload::fromJson(const json::Json& j) {
    // The display name is the one member changed on reading: it is stored as peerDisplayName
    // returns it, not as received.
    return DeviceStatePayload{
        .displayName = peerDisplayName(json::required<std::string>(j, "displayName")),
        .platform = json::required<Platform>(j, "platform"),
        .appVersion = json::required<std::string>(j, "appVersion"),
        .batteryLevel = json::optional<std::int64_t>(j, "batteryLevel"),
        .isCharging = json::optional<bool>(j, "isCharging"),
        .networkName = json::optional<std::string>(j, "networkName"),
    };
}

}  // namespace quorveline
