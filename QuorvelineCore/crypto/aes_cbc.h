#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/crypto/crypto_error.h"

namespace quorveline::crypto {

inline constexpr std::size_t aes256KeyBytes = 32;
inline constexpr std::size_t aesBlockBytes = 16;

// Raised when a ciphertext does not decrypt: a length that is not a positive
// multiple of the block, or PKCS#7 padding that does not check out.
class DecryptionError : public CryptoError {
  public:
    using CryptoError::CryptoError;
};

// AES-256-CBC with PKCS#7 padding. The key must be 32 bytes and the IV 16
// bytes (CryptoError otherwise).
Bytes aes256CbcEncrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                       std::span<const std::uint8_t> plaintext);
// Throws DecryptionError for a ciphertext that does not decrypt.
Bytes aes256CbcDecrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                       std::span<const std::uint8_t> ciphertext);

// The same into caller-owned memory: `out` must hold plaintext.size() + 16
// bytes (encrypt) or ciphertext.size() bytes (decrypt). Returns the length
// written. For streams of large messages that reuse one buffer.
std::size_t aes256CbcEncryptInto(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> iv,
                                 std::span<const std::uint8_t> plaintext, std::uint8_t* out);
std::size_t aes256CbcDecryptInto(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> iv,
                                 std::span<const std::uint8_t> ciphertext, std::uint8_t* out);

}  // namespace quorveline::crypto
