#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/platform.h"

// Payloads of pairing over the control channel. The decoders check JSON types
// and enumerations only; proof, fingerprint and code are judged by pairing.
namespace quorveline {

// "pair.request": a device that scanned this computer's pairing code asks to
// be trusted.
struct PairRequestPayload {
    std::string deviceId;
    std::string displayName;
    Platform platform = Platform::unknown;
    std::string appVersion;
    std::vector<Capability> capabilities;
    // SHA-256 of the requester's certificate, base64url without padding.
    std::string fingerprint;
    // The pairing proof, base64url without padding.
    std::string proof;

    json::Json toJson() const;
    static PairRequestPayload fromJson(const json::Json& j);
    friend bool operator==(const PairRequestPayload&, const PairRequestPayload&) = default;
};

// "pair.invite": a computer invites the receiver to pair by comparing a
// six-digit code.
struct PairInvitePayload {
    std::string deviceId;
    std::string displayName;
    Platform platform = Platform::unknown;
    std::string appVersion;
    std::vector<Capability> capabilities;
    std::string fingerprint;

    json::Json toJson() const;
    static PairInvitePayload fromJson(const json::Json& j);
    friend bool operator==(const PairInvitePayload&, const PairInvitePayload&) = default;
};

// "pair.result": the accepting side's answer to a request or an invitation.
struct PairResultPayload {
    bool ok = false;
    // On success: the answering side's description.
    std::optional<std::string> deviceId;
    std::optional<std::string> displayName;
    std::optional<Platform> platform;
    std::optional<std::string> appVersion;
    std::optional<std::vector<Capability>> capabilities;
    // On failure: why. Free text on reading.
    std::optional<std::string> reason;

    static PairResultPayload success(std::string deviceId, std::string displayName,
                                     Platform platform, std::string appVersion,
                                     std::vector<Capability> capabilities);
    static PairResultPayload failure(std::string_view reason);
    // A refusal whose wire string names the reason ("window_closed", ...).
    template <json::WireEnum Rejection>
    static PairResultPayload failure(Rejection rejection) {
        return failure(json::enumToString(rejection));
    }

    json::Json toJson() const;
    static PairResultPayload fromJson(const json::Json& j);
    friend bool operator==(const PairResultPayload&, const PairResultPayload&) = default;
};

}  // namespace quorveline
