/*
 * Converts the two notification payloads to and from JSON. Writing puts in every field, while
 * reading insists only on those that identify the notification.
 */
#include "QuorvelineCore/protocol/notification_messages.h"

namespace quorveline {

json::Json NotificationMirrorPayload::toJson() const {
    return json::Json{
        {"key", key},   {"packageName", packageName}, {"appName", appName},    {"title", title},
        {"body", body}, {"postedAt", postedAt},       {"truncated", truncated}};
}

NotificationMirrorPayload NotificationMirrorPayload::fromJson(const json::Json& object) {
    NotificationMirrorPayload p;
    p.key = json::required<std::string>(object, "key");
    p.packageName = json::required<std::string>(object, "packageName");
    // From here on a missing field gets a default, so the result does not show whether the device
    // sent an empty title or none. Likewise a postedAt of 0 can mean that no time was given.
    p.appName = json::optional<std::string>(object, "appName").value_or("");
    p.title = json::optional<std::string>(object, "title").value_or("");
    p.body = json::optional<std::string>(object, "body").value_or("");
    p.postedAt = json::optional<std::int64_t>(object, "postedAt").value_or(0);
    p.truncated = json::optional<bool>(object, "truncated").value_or(false);
    return p;
}

json::Json NotificationRemovedPayload::toJson() const {
    return json::Json{{"key", key}};
}

// The braces fill key, the struct's only member.
NotificationRemovedPayload NotificationRemovedPayload::fromJson(const json::Json& object) {
    return {json::required<std::string>(object, "key")};
}

}  // namespace quorveline
