#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/crypto_error.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

namespace quorveline::crypto {

// Raised when coordinates do not name a point of P-256 usable as a public key
// (off the curve, out of range, or the point at infinity).
class InvalidPublicKeyError : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

// ECDH on P-256 with a peer point given by its affine coordinates, each a
// big-endian unsigned integer of at most 32 bytes (shorter ones are taken as
// left-padded with zeros). The point is checked with EVP_PKEY_public_check
// before use. Returns the x coordinate of the shared point as 32 bytes.
Bytes p256SharedSecret(const P256PrivateKey& own, std::span<const std::uint8_t> peerX,
                       std::span<const std::uint8_t> peerY);

}  // namespace quorveline::crypto
