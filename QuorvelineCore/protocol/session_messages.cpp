/*
 * Converts the payloads that open a session, and its error report, to and from JSON. Each toJson
 * and fromJson pair repeats the same keys as plain text, so a key renamed in one must be renamed
 * in the other. Display names are shortened by peerDisplayName on reading only; writing sends the
 * local name at its full length.
 */
#include "QuorvelineCore/protocol/session_messages.h"

#include "QuorvelineCore/protocol/peer_display_name.h"

namespace quorveline {

json::Json HelloPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "versions", versions);
    json::put(j, "role", role);
    json::put(j, "deviceId", deviceId);
    json::put(j, "displayName", displayName);
    json::put(j, "platform", platform);
    json::put(j, "appVersion", appVersion);
    json::put(j, "capabilities", capabilities);
    // The two tokens and the direction are put without looking at the role, and fromJson doesn't
    // compare them with it either. A hello with role bulk but no bulkToken is still read, so the
    // handshake has to test for it.
    json::put(j, "bulkToken", bulkToken);
    json::put(j, "direction", direction);
    json::put(j, "screenToken", screenToken);
    return j;
}

HelloPayload HelloPayload::fromJson(const json::Json& j) {
    // Designated initializers must follow the order in which the struct declares its members, so
    // moving a member in the header means moving it here. They are also evaluated in that order.
    return HelloPayload{
        .versions = json::required<std::vector<std::int64_t>>(j, "versions"),
        .role = json::required<ChannelRole>(j, "role"),
        .deviceId = json::required<std::string>(j, "deviceId"),
        .displayName = peerDisplayName(json::required<std::string>(j, "displayName")),
        .platform = json::required<Platform>(j, "platform"),
        .appVersion = json::required<std::string>(j, "appVersion"),
        .capabilities = json::required<std::vector<Capability>>(j, "capabilities"),
        .bulkToken = json::optional<std::string>(j, "bulkToken"),
        .direction = json::optional<BulkDirection>(j, "direction"),
        .screenToken = json::optional<std::string>(j, "screenToken"),
    };
}

json::Json HelloAckPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "version", version);
    json::put(j, "sessionId", sessionId);
    json::put(j, "deviceId", deviceId);
    json::put(j, "displayName", displayName);
    json::put(j, "platform", platform);
    json::put(j, "appVersion", appVersion);
    json::put(j, "capabilities", capabilities);
    json::put(j, "trusted", trusted);
    return j;
}

HelloAckPayload HelloAckPayload::fromJson(const json::Json& j) {
    // The version is taken as any integer; whether it is one that was offered is for the handshake
    // to decide.
    return HelloAckPayload{
        .version = json::required<std::int64_t>(j, "version"),
        .sessionId = json::required<std::string>(j, "sessionId"),
        .deviceId = json::required<std::string>(j, "deviceId"),
        .displayName = peerDisplayName(json::required<std::string>(j, "displayName")),
        .platform = json::required<Platform>(j, "platform"),
        .appVersion = json::required<std::string>(j, "appVersion"),
        .capabilities = json::required<std::vector<Capability>>(j, "capabilities"),
        .trusted = json::required<bool>(j, "trusted"),
    };
}

json::Json ErrorPayload::toJson() const {
    json::Json j = json::Json::object();
    json::put(j, "code", code);
    json::put(j, "message", message);
    json::put(j, "retryable", retryable);
    return j;
}

ErrorPayload ErrorPayload::fromJson(const json::Json& j) {
    // The message keeps the length it arrived with; only display names are cut.
    return ErrorPayload{
        .code = json::required<ErrorCode>(j, "code"),
        .message = json::required<std::string>(j, "message"),
        .retryable = json::required<bool>(j, "retryable"),
    };
}

}  // namespace quorveline
