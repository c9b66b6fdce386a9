#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/channel_role.h"
#include "QuorvelineCore/protocol/error_code.h"
#include "QuorvelineCore/protocol/platform.h"

// Payloads of the messages that open a session and report its failures. The
// decoders check JSON types and enumerations only; the handshake judges the
// content.
namespace quorveline {

// "session.hello": the first message of the side that opened the connection.
struct HelloPayload {
    std::vector<std::int64_t> versions;
    ChannelRole role = ChannelRole::control;
    std::string deviceId;
    std::string displayName;
    Platform platform = Platform::unknown;
    std::string appVersion;
    std::vector<Capability> capabilities;
    // With role bulk: the token minted in the transfer's response.
    std::optional<std::string> bulkToken;
    // With role bulk: which side sends the file bytes.
    std::optional<BulkDirection> direction;
    // With role screen: the extra display's invitation token.
    std::optional<std::string> screenToken;

    json::Json toJson() const;
    static HelloPayload fromJson(const json::Json& j);
    friend bool operator==(const HelloPayload&, const HelloPayload&) = default;
};

// "session.hello_ack": the accepting side's answer to a valid hello.
struct HelloAckPayload {
    std::int64_t version = 0;
    // A new lower-case UUID, or on a bulk connection the transfer's id.
    std::string sessionId;
    std::string deviceId;
    std::string displayName;
    Platform platform = Platform::unknown;
    std::string appVersion;
    std::vector<Capability> capabilities;
    // Whether the answering side already trusts the sender.
    bool trusted = false;

    json::Json toJson() const;
    static HelloAckPayload fromJson(const json::Json& j);
    friend bool operator==(const HelloAckPayload&, const HelloAckPayload&) = default;
};

// "session.error".
struct ErrorPayload {
    ErrorCode code = ErrorCode::internalError;
    std::string message;
    bool retryable = false;

    json::Json toJson() const;
    static ErrorPayload fromJson(const json::Json& j);
    friend bool operator==(const ErrorPayload&, const ErrorPayload&) = default;
};

}  // namespace quorveline
