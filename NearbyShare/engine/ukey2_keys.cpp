/*
 * Turns a P-256 key agreement and the two init messages into a PIN code and the four keys of a
 * secure channel. finishKeyAgreement() computes the shared secret and passes it to
 * deriveUkey2Outcome(), which hashes it and runs a chain of HKDF steps. Nothing is kept between
 * calls, so both peers reach the same result only from byte-identical messages and the same
 * labels.
 */
#include "NearbyShare/engine/ukey2_keys.h"

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "QuorvelineCore/crypto/digest.h"
#include "QuorvelineCore/crypto/p256_key_agreement.h"

namespace quorveline::nearby {

namespace {

constexpr std::size_t keyBytes = 32;

// A view of the text without its terminating zero, which would change every key derived from it.
// It copies nothing, so the text must outlive the view.
std::span<const std::uint8_t> ascii(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

Bytes hkdf(std::span<const std::uint8_t> key, std::span<const std::uint8_t> salt,
           std::span<const std::uint8_t> info) {
    return crypto::hkdfSha256(key, salt, info, keyBytes);
}

}  // namespace

Bytes normalizedCoordinate(std::span<const std::uint8_t> coordinate) {
    // A 33-byte coordinate with a leading sign byte keeps its last 32 bytes; a shorter one passes
    // unpadded.
    if (coordinate.size() > keyBytes)
        coordinate = coordinate.last(keyBytes);
    return Bytes(coordinate.begin(), coordinate.end());
}

Bytes twosComplementCoordinate(std::span<const std::uint8_t> coordinate) {
    std::size_t first = 0;
    while (first < coordinate.size() && coordinate[first] == 0)
        ++first;
    Bytes out;
    // A set top bit would read as a negative number, so 00 00 80 becomes 00 80, while 00 7F
    // becomes 7F.
    if (first < coordinate.size() && (coordinate[first] & 0x80) != 0)
        out.push_back(0);
    out.insert(out.end(), coordinate.begin() + static_cast<std::ptrdiff_t>(first),
               coordinate.end());
    // Zero, or an empty input, is one zero byte.
    if (out.empty())
        out.push_back(0);
    return out;
}

Ukey2Outcome deriveUkey2Outcome(std::span<const std::uint8_t> sharedX,
                                std::span<const std::uint8_t> clientInitMessage,
                                std::span<const std::uint8_t> serverInitMessage, bool isServer) {
    const Bytes derivedSecret = crypto::sha256(sharedX);
    // Client first on both sides, whichever role is ours: another order gives other keys.
    Bytes transcript(clientInitMessage.begin(), clientInitMessage.end());
    transcript.insert(transcript.end(), serverInitMessage.begin(), serverInitMessage.end());

    Ukey2Outcome outcome;
    outcome.authKey = hkdf(derivedSecret, ascii("UKEY2 v1 auth"), transcript);
    outcome.pinCode = pinCodeFromAuthKey(outcome.authKey);
    // Same secret and transcript as the auth key; only the label separates the PIN's key from the
    // channel's.
    const Bytes nextSecret = hkdf(derivedSecret, ascii("UKEY2 v1 next"), transcript);

    const Bytes d2dSalt = crypto::sha256(ascii("D2D"));
    const Bytes clientKey = hkdf(nextSecret, d2dSalt, ascii("client"));
    const Bytes serverKey = hkdf(nextSecret, d2dSalt, ascii("server"));
    const Bytes messageSalt = crypto::sha256(ascii("SecureMessage"));
    const Bytes clientEncrypt = hkdf(clientKey, messageSalt, ascii("ENC:2"));
    const Bytes clientSign = hkdf(clientKey, messageSalt, ascii("SIG:1"));
    const Bytes serverEncrypt = hkdf(serverKey, messageSalt, ascii("ENC:2"));
    const Bytes serverSign = hkdf(serverKey, messageSalt, ascii("SIG:1"));

    // Seen from the server; the client takes the mirrored set, since one side's sending keys are
    // the other's receiving keys.
    const SecureChannelKeys serverSide{clientEncrypt, serverEncrypt, clientSign, serverSign};
    outcome.keys = isServer ? serverSide : serverSide.mirrored();
    return outcome;
}

Ukey2Outcome finishKeyAgreement(const crypto::P256PrivateKey& own,
                                std::span<const std::uint8_t> peerX,
                                std::span<const std::uint8_t> peerY,
                                std::span<const std::uint8_t> clientInitMessage,
                                std::span<const std::uint8_t> serverInitMessage, bool isServer) {
    const Bytes sharedX =
        crypto::p256SharedSecret(own, normalizedCoordinate(peerX), normalizedCoordinate(peerY));
    return deriveUkey2Outcome(sharedX, clientInitMessage, serverInitMessage, isServer);
}

std::string pinCodeFromAuthKey(std::span<const std::uint8_t> authKey) {
    constexpr std::int64_t modulus = 9973;
    constexpr std::int64_t multiplierStep = 31;
    std::int64_t hash = 0;
    std::int64_t multiplier = 1;
    // For bytes 01 FF the hash goes 1, then 1 - 31 = -30, and the PIN is 0030.
    for (std::uint8_t byte : authKey) {
        // Bytes count as signed and the remainder keeps the dividend's sign:
        // peers compute it that way, so a floor remainder would give other PINs.
        hash = (hash + static_cast<std::int8_t>(byte) * multiplier) % modulus;
        multiplier = (multiplier * multiplierStep) % modulus;
    }
    char text[8];
    // The remainder stays within ±9972, so its absolute value always fits four digits.
    std::snprintf(text, sizeof text, "%04d", static_cast<int>(std::llabs(hash)));
    return text;
}

}  // namespace quorveline::nearby
