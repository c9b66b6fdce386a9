/*
 * Turns bytes into unpadded URL-safe base64 text and back, and copies out the tail of a byte
 * sequence. Decoding takes two passes: the first keeps only the characters valueOf recognises, so
 * that the length is judged on real digits, and the second packs their 6-bit values into bytes.
 */
#include "NearbyShare/engine/byte_strings.h"

namespace quorveline::nearby {

namespace {

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    // The standard alphabet's '+' and '/' decode too, though encoding writes only '-' and '_'.
    if (c == '-' || c == '+')
        return 62;
    if (c == '_' || c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string urlSafeBase64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    // Rounds up to the exact length: 1 byte gives 2 characters, 2 give 3 and 3 give 4.
    out.reserve((bytes.size() * 4 + 2) / 3);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        const std::uint32_t v = bytes[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const std::uint32_t v = (bytes[i] << 16) | (bytes[i + 1] << 8);
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
    }
    return out;
}

std::optional<Bytes> urlSafeBase64Decode(std::string_view text) {
    std::string digits;
    digits.reserve(text.size());
    for (char c : text) {
        if (valueOf(c) >= 0)
            digits += c;
    }
    // A lone digit past a multiple of 4 carries 6 bits, too few for a byte.
    if (digits.size() % 4 == 1)
        return std::nullopt;
    Bytes out;
    out.reserve(digits.size() * 3 / 4);
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (char c : digits) {
        accumulator = (accumulator << 6) | static_cast<std::uint32_t>(valueOf(c));
        bits += 6;
        if (bits >= 8) {
            // Two digits make 12 bits: one byte goes out and 4 bits stay for the next. Bits left
            // over at the end are dropped.
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFF));
        }
    }
    return out;
}

Bytes suffixOfAtMost(std::span<const std::uint8_t> bytes, std::size_t count) {
    if (bytes.size() <= count)
        return Bytes(bytes.begin(), bytes.end());
    return Bytes(bytes.end() - static_cast<std::ptrdiff_t>(count), bytes.end());
}

}  // namespace quorveline::nearby
