#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"

namespace quorveline::crypto {

inline constexpr std::size_t sha256Bytes = 32;

// SHA-256 of the bytes (32 bytes).
Bytes sha256(std::span<const std::uint8_t> data);

// HMAC-SHA256 (RFC 2104) of `message` keyed with `key` as it is (32 bytes).
Bytes hmacSha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message);

}  // namespace quorveline::crypto
