/*
 * Converts bytes to padded Base64 text and back, three bytes to four characters at a time. Both
 * directions depend on one alphabet: the encoder indexes it, and the decoder uses a reverse table
 * built from it at compile time.
 */
#include "QuorvelineCore/protocol/standard_base64.h"

#include <array>
#include <cstdint>

namespace quorveline {

namespace {

constexpr std::string_view alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<std::int8_t, 256> makeValues() {
    std::array<std::int8_t, 256> values{};
    // -1 marks characters outside the alphabet, "=" included; 0 can't serve, as it is the value of
    // "A".
    values.fill(-1);
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::int8_t>(i);
    return values;
}

constexpr auto sextetOf = makeValues();

}  // namespace

std::string standardBase64Encode(const Bytes& bytes) {
    std::string out;
    // Rounds up to whole groups: 4 bytes reserve (4 + 2) / 3 * 4 = 8 characters.
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = (bytes[i] << 16) | (bytes[i + 1] << 8) | bytes[i + 2];
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += alphabet[(n >> 6) & 63];
        out += alphabet[n & 63];
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // The missing low bytes count as zero: a single 0xFF gives sextets 63 and 48, written
        // "/w==".
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2)
            n |= bytes[i + 1] << 8;
        out += alphabet[(n >> 18) & 63];
        out += alphabet[(n >> 12) & 63];
        out += rest == 2 ? alphabet[(n >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

std::optional<Bytes> standardBase64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    // The length is a multiple of four and not zero, so the second-last character exists.
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        // Only the final group may be short; "=" anywhere else is looked up and refused.
        const std::size_t kept = last ? 4 - padding : 4;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            // Padding adds zero bits, keeping n at 24 bits: "TQ==" gives 0x4D0000, and only 0x4D
            // is written.
            std::int8_t v = 0;
            if (k < kept) {
                v = sextetOf[static_cast<unsigned char>(text[i + k])];
                if (v < 0)
                    return std::nullopt;
            }
            n = (n << 6) | static_cast<std::uint32_t>(v);
        }
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (kept > 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (kept > 3)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

}  // namespace quorveline
