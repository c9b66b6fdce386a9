#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// AES-256-CBC with PKCS#7 padding whose key schedule is made once: every
// message of a direction reuses one OpenSSL context and only sets its IV.
// Not thread-safe; one object per thread.
class KeyedAesCbc {
  public:
    enum class Direction { encrypt, decrypt };

    // crypto::CryptoError for a key that is not 32 bytes.
    KeyedAesCbc(Direction direction, std::span<const std::uint8_t> key);
    ~KeyedAesCbc();
    KeyedAesCbc(KeyedAesCbc&&) noexcept;
    KeyedAesCbc& operator=(KeyedAesCbc&&) noexcept;

    // Begins a message; crypto::CryptoError for an IV that is not 16 bytes.
    void start(std::span<const std::uint8_t> iv);
    // Processes the next piece of the message; `out` must hold in.size() + 16
    // bytes, or be in.data() itself: a whole message may be decrypted over its
    // own ciphertext (in one update), since each block is read before the
    // block that replaces it is written. Returns the bytes written.
    std::size_t update(std::span<const std::uint8_t> in, std::uint8_t* out);
    // Ends the message (padding); `out` must hold 16 bytes. Decrypting, throws
    // crypto::DecryptionError when the padding does not check out.
    std::size_t finish(std::uint8_t* out);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

// HMAC-SHA256 keyed once and reused for every message. Not thread-safe.
class KeyedHmacSha256 {
  public:
    explicit KeyedHmacSha256(std::span<const std::uint8_t> key);
    ~KeyedHmacSha256();
    KeyedHmacSha256(KeyedHmacSha256&&) noexcept;
    KeyedHmacSha256& operator=(KeyedHmacSha256&&) noexcept;

    std::array<std::uint8_t, 32> of(std::span<const std::uint8_t> message);

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quorveline::nearby
