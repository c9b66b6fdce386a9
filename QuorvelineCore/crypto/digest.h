#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"

namespace quorveline::crypto {

inline constexpr std::size_t sha256Bytes = 32;
inline constexpr std::size_t sha512Bytes = 64;

// SHA-256 of the bytes (32 bytes).
Bytes sha256(std::span<const std::uint8_t> data);

// SHA-512 of the bytes (64 bytes).
Bytes sha512(std::span<const std::uint8_t> data);

// HMAC-SHA256 (RFC 2104) of `message` keyed with `key` as it is (32 bytes).
Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

// HKDF with SHA-256 (RFC 5869, extract then expand) giving `length` bytes.
Bytes hkdfSha256(std::span<const std::uint8_t> inputKey, std::span<const std::uint8_t> salt,
                 std::span<const std::uint8_t> info, std::size_t length);

// Equal length and equal bytes, in time that does not depend on where they
// differ: for comparing MACs and commitments.
bool constantTimeEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace quorveline::crypto
