#pragma once

// Payloads of the two messages with which a phone mirrors its notifications.
// Only devices send them; lengths are not checked on receipt.

#include <cstddef>
#include <cstdint>
#include <string>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// The longest title and body, in UTF-8 bytes, that a device sends.
inline constexpr std::size_t maxNotificationTitleBytes = 512;
inline constexpr std::size_t maxNotificationBodyBytes = 4096;

// A notification posted or updated on the device; the same key later replaces it.
struct NotificationMirrorPayload {
    std::string key;
    std::string packageName;
    std::string appName;
    std::string title;
    std::string body;
    std::int64_t postedAt = 0;  // milliseconds since the Unix epoch
    bool truncated = false;

    json::Json toJson() const;
    static NotificationMirrorPayload fromJson(const json::Json& object);
    friend bool operator==(const NotificationMirrorPayload&,
                           const NotificationMirrorPayload&) = default;
};

struct NotificationRemovedPayload {
    std::string key;

    json::Json toJson() const;
    static NotificationRemovedPayload fromJson(const json::Json& object);
    friend bool operator==(const NotificationRemovedPayload&,
                           const NotificationRemovedPayload&) = default;
};

}  // namespace quorveline
