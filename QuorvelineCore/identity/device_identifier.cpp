/*
 * Turns fingerprints into device ids and display text, and converts bytes to and from base32,
 * Base64 and base64url. The base32 pair streams bits through a small buffer, while the Base64 pair
 * works on groups of 3 bytes and 4 characters. The base64url functions only adapt alphabet and
 * padding around the standard codec, so base64Decode() does the validation for both. Bad input
 * raises an exception in deviceId() and base32Decode(), but gives nullopt in the Base64 decoders.
 */
#include "QuorvelineCore/identity/device_identifier.h"

#include <array>

namespace quorveline::DeviceIdentifier {

namespace {

constexpr std::string_view base32Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr std::string_view base64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Lower case is refused, so base32Decode() and isValidDeviceId() accept upper-case text only. The
// digits '2' to '7' stand for 26 to 31.
int base32Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= '2' && c <= '7')
        return c - '2' + 26;
    return -1;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

}  // namespace

std::string deviceId(std::span<const std::uint8_t> fingerprint) {
    if (fingerprint.size() != fingerprintBytes) {
        throw InvalidFingerprintLength(fingerprint.size());
    }
    // 16 bytes are 128 bits: 25 characters carry 125 of them and the last carries 3 bits and two
    // zeros, hence the length of 26.
    return base32Encode(fingerprint.first(deviceIdBytes));
}

bool isValidDeviceId(std::string_view text) {
    if (text.size() != deviceIdLength)
        return false;
    for (char c : text) {
        if (base32Value(c) < 0)
            return false;
    }
    return true;
}

std::string base32Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() * 8 + 4) / 5);
    std::uint32_t buffer = 0;
    int pending = 0;
    for (std::uint8_t byte : bytes) {
        buffer = (buffer << 8) | byte;
        pending += 8;
        while (pending >= 5) {
            out.push_back(base32Alphabet[(buffer >> (pending - 5)) & 31]);
            pending -= 5;
        }
        // Fewer than 5 bits are left here; clearing those already written keeps the buffer within
        // 12 bits after the next byte.
        buffer &= (1u << pending) - 1;
    }
    if (pending > 0) {
        // The left-over bits move to the top of a last character, filled with zeros: the single
        // byte 0xFF gives 31 and then 7 << 2 = 28, which is "74".
        out.push_back(base32Alphabet[(buffer << (5 - pending)) & 31]);
    }
    return out;
}

Bytes base32Decode(std::string_view text) {
    Bytes out;
    out.reserve(text.size() * 5 / 8);
    std::uint32_t buffer = 0;
    int pending = 0;
    for (char c : text) {
        const int value = base32Value(c);
        if (value < 0)
            throw InvalidBase32Character(c);
        buffer = (buffer << 5) | static_cast<std::uint32_t>(value);
        pending += 5;
        if (pending >= 8) {
            out.push_back(static_cast<std::uint8_t>(buffer >> (pending - 8)));
            pending -= 8;
        }
        buffer &= (1u << pending) - 1;
    }
    // Fewer than 8 remaining bits are dropped: 26 characters hold 130 bits, so they give 16 bytes
    // and 2 bits are left out.
    return out;
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const std::uint32_t n = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out.push_back(base64Alphabet[n >> 18 & 63]);
        out.push_back(base64Alphabet[n >> 12 & 63]);
        out.push_back(base64Alphabet[n >> 6 & 63]);
        out.push_back(base64Alphabet[n & 63]);
    }
    const std::size_t rest = bytes.size() - i;
    if (rest > 0) {
        // One left-over byte gives two characters and "==", two give three characters and "=". The
        // byte 0xFF becomes the values 63 and 48, so "/w==".
        std::uint32_t n = bytes[i] << 16;
        if (rest == 2)
            n |= bytes[i + 1] << 8;
        out.push_back(base64Alphabet[n >> 18 & 63]);
        out.push_back(base64Alphabet[n >> 12 & 63]);
        out.push_back(rest == 2 ? base64Alphabet[n >> 6 & 63] : '=');
        out.push_back('=');
    }
    return out;
}

std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0)
        return std::nullopt;
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int padding = 0;
        std::uint32_t n = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            const char c = text[i + k];
            int value;
            if (c == '=') {
                // Padding only at the end of the last quantum, in its last two places.
                if (!last || k < 2)
                    return std::nullopt;
                ++padding;
                value = 0;
            } else {
                // Once padding has begun, a further character is refused, as in "AB=C".
                if (padding > 0)
                    return std::nullopt;
                value = base64Value(c);
                if (value < 0)
                    return std::nullopt;
            }
            n = n << 6 | static_cast<std::uint32_t>(value);
        }
        // Padding counted as zero bits, so the real bytes sit at the top of the 24 bits: "TQ=="
        // has two padding places and yields only 0x4D.
        out.push_back(static_cast<std::uint8_t>(n >> 16));
        if (padding < 2)
            out.push_back(static_cast<std::uint8_t>(n >> 8));
        if (padding < 1)
            out.push_back(static_cast<std::uint8_t>(n));
    }
    return out;
}

std::string base64URLEncode(std::span<const std::uint8_t> bytes) {
    std::string out = base64Encode(bytes);
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    for (char& c : out) {
        if (c == '+')
            c = '-';
        if (c == '/')
            c = '_';
    }
    return out;
}

std::optional<Bytes> base64URLDecode(std::string_view text) {
    std::string standard(text);
    for (char& c : standard) {
        if (c == '-')
            c = '+';
        if (c == '_')
            c = '/';
    }
    // Sizes of 4n + 2 and 4n + 3 gain two and one '='; the outer % 4 adds nothing to a full group,
    // padded or not. A size of 4n + 1 gains three, which base64Decode() refuses because one falls
    // in the second place.
    standard.append((4 - standard.size() % 4) % 4, '=');
    return base64Decode(standard);
}

std::string shortFingerprint(std::span<const std::uint8_t> fingerprint) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string hex;
    for (std::size_t i = 0; i < fingerprint.size() && i < 8; ++i) {
        hex.push_back(digits[fingerprint[i] >> 4]);
        hex.push_back(digits[fingerprint[i] & 15]);
    }
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 4) {
        if (i > 0)
            out.push_back(' ');
        out.append(hex, i, 4);
    }
    return out;
}

bool fingerprintsEqual(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    if (a.size() != b.size())
        return false;
    // Differences are gathered over the whole length; returning at the first mismatch would make
    // the time show where it was.
    std::uint8_t diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}

}  // namespace quorveline::DeviceIdentifier
