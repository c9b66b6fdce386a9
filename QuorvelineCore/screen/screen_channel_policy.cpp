/*
 * Decides whether a screen connection is let in, turning identity, pairing, hosting and token
 * checks into an Accept or the first Refuse. It keeps no state; the one side effect is the call to
 * the token consumer.
 */
#include "QuorvelineCore/screen/screen_channel_policy.h"

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"

namespace quorveline::ScreenChannelPolicy {

bool declaredDeviceIdMatches(std::string_view declaredDeviceId,
                             std::span<const std::uint8_t> fingerprint) {
    if (fingerprint.size() != DeviceIdentifier::fingerprintBytes)
        return false;
    return DeviceIdentifier::deviceId(fingerprint) == declaredDeviceId;
}

Decision authorize(std::string_view declaredDeviceId, std::span<const std::uint8_t> fingerprint,
                   const std::optional<TrustedPeer>& peer, bool hostsScreen,
                   const std::optional<std::string>& screenToken, const ConnectionOrigin& origin,
                   const ConsumeToken& consumeToken) {
    if (!declaredDeviceIdMatches(declaredDeviceId, fingerprint))
        return Refuse{ErrorCode::unauthorized, "deviceId não confere com o certificado"};
    if (!peer)
        return Refuse{ErrorCode::notPaired, "aparelho não pareado"};
    // Tested before the token, so a refusal here leaves the invitation unspent.
    if (!hostsScreen)
        return Refuse{ErrorCode::unsupportedType, "este computador não é monitor"};
    // A token that is present settles the matter: a bad one is refused even over loopback, with no
    // fallback to the origin rules.
    if (screenToken) {
        const Refuse badInvite{ErrorCode::unauthorized, "convite inválido ou vencido"};
        // Calling an empty std::function would throw, so a missing consumer is refused with the
        // same answer as a malformed token.
        if (!isScreenTokenText(*screenToken) || !consumeToken)
            return badInvite;
        if (const auto screenId = consumeToken(*screenToken, declaredDeviceId))
            return Accept{ScreenAuthorization::invite(*screenId)};
        return badInvite;
    }
    return Accept{origin.isLoopback() ? ScreenAuthorization::loopback()
                                      : ScreenAuthorization::needsConsent()};
}

}  // namespace quorveline::ScreenChannelPolicy
