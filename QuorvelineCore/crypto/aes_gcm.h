#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/aes_cbc.h"

namespace quorveline::crypto {

inline constexpr std::size_t aesGcmNonceBytes = 12;
inline constexpr std::size_t aesGcmTagBytes = 16;

// Opens an AES-GCM sealed box in its combined form: a 12-byte nonce, the
// ciphertext, then the 16-byte tag. The key is 16, 24 or 32 bytes (AES-128,
// -192, -256). Throws DecryptionError when the box is too short or does not
// authenticate (wrong key, altered bytes, other associated data); nothing of
// an unauthenticated box is returned.
Bytes aesGcmOpenCombined(std::span<const std::uint8_t> key, std::span<const std::uint8_t> combined,
                         std::span<const std::uint8_t> associatedData);

}  // namespace quorveline::crypto
