#pragma once

// Big-endian integers in byte buffers, as the screen channel and the cable's
// record framing write them. Readers take an offset from the first byte of the
// span; the caller has checked that the bytes are there.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace quorveline::bigEndian {

inline void append(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 24));
    out.push_back(static_cast<std::uint8_t>(value >> 16));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void append16(std::vector<std::uint8_t>& out, std::uint16_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

inline void append64(std::vector<std::uint8_t>& out, std::int64_t value) {
    const auto bits = static_cast<std::uint64_t>(value);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(bits >> shift));
}

inline std::uint16_t read16(std::span<const std::uint8_t> data, std::size_t at) {
    return static_cast<std::uint16_t>((std::uint16_t{data[at]} << 8) | data[at + 1]);
}

inline std::uint32_t read32(std::span<const std::uint8_t> data, std::size_t at) {
    return (std::uint32_t{data[at]} << 24) | (std::uint32_t{data[at + 1]} << 16) |
           (std::uint32_t{data[at + 2]} << 8) | std::uint32_t{data[at + 3]};
}

// Two's complement.
inline std::int64_t readInt64(std::span<const std::uint8_t> data, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i)
        bits = (bits << 8) | data[at + i];
    return static_cast<std::int64_t>(bits);
}

}  // namespace quorveline::bigEndian
