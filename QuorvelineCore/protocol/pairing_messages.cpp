/*
 * Converts the pairing payloads to and from JSON and builds the two kinds of result. Names
 * received from a peer pass through peerDisplayName() on reading, whereas writing sends
 * displayName as it stands. Request and invitation need all their fields; a result needs only ok,
 * and success() and failure() decide which of the others are filled.
 */
#include "QuorvelineCore/protocol/pairing_messages.h"

#include "QuorvelineCore/protocol/peer_display_name.h"

namespace quorveline {

// Starts from an explicit object, because a default-constructed Json is null rather than an empty
// object.
json::Json PairRequestPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "deviceId", deviceId);
    json::put(j, "displayName", displayName);
    json::put(j, "platform", platform);
    json::put(j, "appVersion", appVersion);
    json::put(j, "capabilities", capabilities);
    json::put(j, "fingerprint", fingerprint);
    json::put(j, "proof", proof);
    return j;
}

// Every member is given a value here, so the struct's default of Platform::unknown plays no part
// in decoding. The designated initialisers must follow the order of the members in the header, and
// they are evaluated in that order, so a missing deviceId is met before a missing proof.
PairRequestPayload PairRequestPayload::fromJson(const json::Json& j) {
    return PairRequestPayload{
        .deviceId = json::required<std::string>(j, "deviceId"),
        .displayName = peerDisplayName(json::required<std::string>(j, "displayName")),
        .platform = json::required<Platform>(j, "platform"),
        .appVersion = json::required<std::string>(j, "appVersion"),
        .capabilities = json::required<std::vector<Capability>>(j, "capabilities"),
        .fingerprint = json::required<std::string>(j, "fingerprint"),
        .proof = json::required<std::string>(j, "proof"),
    };
}

json::Json PairInvitePayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "deviceId", deviceId);
    json::put(j, "displayName", displayName);
    json::put(j, "platform", platform);
    json::put(j, "appVersion", appVersion);
    json::put(j, "capabilities", capabilities);
    json::put(j, "fingerprint", fingerprint);
    return j;
}

// Reads the same fields as a request except the proof, which an invitation does not have.
PairInvitePayload PairInvitePayload::fromJson(const json::Json& j) {
    return PairInvitePayload{
        .deviceId = json::required<std::string>(j, "deviceId"),
        .displayName = peerDisplayName(json::required<std::string>(j, "displayName")),
        .platform = json::required<Platform>(j, "platform"),
        .appVersion = json::required<std::string>(j, "appVersion"),
        .capabilities = json::required<std::vector<Capability>>(j, "capabilities"),
        .fingerprint = json::required<std::string>(j, "fingerprint"),
    };
}

// Takes its strings and capabilities by value and moves them on, so a caller that passes
// temporaries pays for no copy.
PairResultPayload PairResultPayload::success(std::string deviceId, std::string displayName,
                                             Platform platform, std::string appVersion,
                                             std::vector<Capability> capabilities) {
    return PairResultPayload{
        .ok = true,
        .deviceId = std::move(deviceId),
        .displayName = std::move(displayName),
        .platform = platform,
        .appVersion = std::move(appVersion),
        .capabilities = std::move(capabilities),
        .reason = std::nullopt,
    };
}

// Leaves the five describing fields none. The reason is copied into a string of its own, so the
// viewed text need not outlive the call. The template overload in the header ends up here too,
// with the enumeration's wire string.
PairResultPayload PairResultPayload::failure(std::string_view reason) {
    PairResultPayload result;
    result.ok = false;
    result.reason = std::string(reason);
    return result;
}

json::Json PairResultPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "ok", ok);
    json::put(j, "deviceId", deviceId);
    json::put(j, "displayName", displayName);
    json::put(j, "platform", platform);
    json::put(j, "appVersion", appVersion);
    json::put(j, "capabilities", capabilities);
    json::put(j, "reason", reason);
    return j;
}

// Only ok is required, and nothing ties the other fields to it: a result with ok true but no
// deviceId still reads. Callers therefore have to test each optional before using it, even after a
// success.
PairResultPayload PairResultPayload::fromJson(const json::Json& j) {
    return PairResultPayload{
        .ok = json::required<bool>(j, "ok"),
        .deviceId = json::optional<std::string>(j, "deviceId"),
        .displayName = peerDisplayName(json::optional<std::string>(j, "displayName")),
        .platform = json::optional<Platform>(j, "platform"),
        .appVersion = json::optional<std::string>(j, "appVersion"),
        .capabilities = json::optional<std::vector<Capability>>(j, "capabilities"),
        .reason = json::optional<std::string>(j, "reason"),
    };
}

}  // namespace quorveline
