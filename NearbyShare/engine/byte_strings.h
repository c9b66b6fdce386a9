#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// Unpadded base64url (RFC 4648 section 5).
std::string urlSafeBase64Encode(std::span<const std::uint8_t> bytes);
// Accepts unpadded or padded base64url; characters outside the alphabet are
// skipped. nullopt when what remains does not decode (a length of 1 mod 4).
std::optional<Bytes> urlSafeBase64Decode(std::string_view text);

// The last `count` bytes, or all of them when there are not more.
Bytes suffixOfAtMost(std::span<const std::uint8_t> bytes, std::size_t count);

// A string's bytes, viewed without a copy (protobuf keeps bytes fields in strings).
inline std::span<const std::uint8_t> bytesOf(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Bytes as a string, copied (protobuf takes bytes fields as strings).
inline std::string textOf(std::span<const std::uint8_t> bytes) {
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// `length` bytes from the system's secure generator; throws RandomSourceError.
inline Bytes randomData(std::size_t length) {
    return secureRandomBytes(length);
}

// A signed 64-bit value from the secure generator (payload ids); throws
// RandomSourceError.
inline std::int64_t randomInt64() {
    std::uint64_t value = 0;
    for (std::uint8_t byte : randomData(sizeof value))
        value = (value << 8) | byte;
    return static_cast<std::int64_t>(value);
}

}  // namespace quorveline::nearby
