#pragma once

// Whether a connection whose first frame is a "session.hello" of role
// "screen" may become a screen channel, and of which kind. Pure apart from
// the token consumer it is given; never throws.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/protocol/error_code.h"
#include "QuorvelineCore/screen/screen_handoff.h"

namespace quorveline {

namespace ScreenChannelPolicy {

struct Accept {
    ScreenAuthorization authorization;
    friend bool operator==(const Accept&, const Accept&) = default;
};

// The code and Portuguese text the server sends back in "session.error".
struct Refuse {
    ErrorCode code;
    std::string message;
    friend bool operator==(const Refuse&, const Refuse&) = default;
};

using Decision = std::variant<Accept, Refuse>;

// Takes a well-formed token and the declared device id; gives the screen id of
// the pending invitation it redeems, or nothing.
using ConsumeToken =
    std::function<std::optional<Uuid>(std::string_view token, std::string_view deviceId)>;

// The checks run in order and the first failure decides: the declared id must
// be the certificate's, the device must be paired (`peer` present), this
// computer must host screens, and a token, when present (even empty), must be
// well formed and redeemed by `consumeToken`; the token is consumed only after
// every other check passed. Without a token the origin decides between
// `loopback` and `needsConsent`.
Decision authorize(std::string_view declaredDeviceId, std::span<const std::uint8_t> fingerprint,
                   const std::optional<TrustedPeer>& peer, bool hostsScreen,
                   const std::optional<std::string>& screenToken, const ConnectionOrigin& origin,
                   const ConsumeToken& consumeToken);

// True when the device id derived from the fingerprint equals the declared one;
// false for a fingerprint that is not 32 bytes.
bool declaredDeviceIdMatches(std::string_view declaredDeviceId,
                             std::span<const std::uint8_t> fingerprint);

}  // namespace ScreenChannelPolicy

}  // namespace quorveline
