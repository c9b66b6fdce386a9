#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

namespace quorveline::nearby {

// The four keys of one side of a secure channel.
struct SecureChannelKeys {
    Bytes decryptKey;   // AES-256 key of received messages
    Bytes encryptKey;   // AES-256 key of sent messages
    Bytes recvHmacKey;  // HMAC-SHA256 key that verifies received messages
    Bytes sendHmacKey;  // HMAC-SHA256 key that signs sent messages

    // The other side's view of the same channel.
    SecureChannelKeys mirrored() const {
        return {encryptKey, decryptKey, sendHmacKey, recvHmacKey};
    }
    friend bool operator==(const SecureChannelKeys&, const SecureChannelKeys&) = default;
};

// Everything a finished key agreement yields.
// The only next protocol both ends offer, and the length of each side's random.
inline constexpr const char* nextProtocol = "AES_256_CBC-HMAC_SHA256";
inline constexpr std::size_t ukeyRandomBytes = 32;

struct Ukey2Outcome {
    Bytes authKey;
    std::string pinCode;
    SecureChannelKeys keys;
};

// A coordinate as peers send it (big-endian two's complement, so 33 bytes with
// a leading sign byte, or fewer than 32) reduced to at most its last 32 bytes.
Bytes normalizedCoordinate(std::span<const std::uint8_t> coordinate);
// A 32-byte unsigned coordinate in the minimal two's-complement form peers
// expect: leading zero bytes dropped, one 00 in front when the top bit is set.
Bytes twosComplementCoordinate(std::span<const std::uint8_t> coordinate);

// From the ECDH shared x coordinate (32 bytes) and the two serialized init
// messages: the authentication key, the PIN and the channel keys of the server
// (the receiving side) or the client.
Ukey2Outcome deriveUkey2Outcome(std::span<const std::uint8_t> sharedX,
                                std::span<const std::uint8_t> clientInitMessage,
                                std::span<const std::uint8_t> serverInitMessage, bool isServer);

// ECDH with the peer's coordinates (as sent) and then deriveUkey2Outcome.
// Throws crypto::InvalidPublicKeyError for a point that is not on P-256.
Ukey2Outcome finishKeyAgreement(const crypto::P256PrivateKey& own,
                                std::span<const std::uint8_t> peerX,
                                std::span<const std::uint8_t> peerY,
                                std::span<const std::uint8_t> clientInitMessage,
                                std::span<const std::uint8_t> serverInitMessage, bool isServer);

// The four-digit PIN both screens show for an authentication key.
std::string pinCodeFromAuthKey(std::span<const std::uint8_t> authKey);

}  // namespace quorveline::nearby
