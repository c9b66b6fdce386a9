#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/p256_private_key.h"

namespace quorveline::crypto {

inline constexpr std::size_t p256RawSignatureBytes = 64;

// ECDSA over P-256 with SHA-256 and a fresh random nonce, written as r then s,
// each a 32-byte big-endian unsigned integer (the form peers exchange, not DER).
Bytes p256SignRaw(const P256PrivateKey& key, std::span<const std::uint8_t> message);

// Checks such a signature with the public point in uncompressed form (0x04, X,
// Y). False for anything that is not a valid signature of `message`.
bool p256VerifyRaw(std::span<const std::uint8_t> publicKeyX963,
                   std::span<const std::uint8_t> message, std::span<const std::uint8_t> signature);

}  // namespace quorveline::crypto
