/*
 * Converts between the 16 bytes of a UUID and its 36-character text, and makes new ones from
 * random bytes. Parsing takes either letter case, and rendering picks the case by its digit table,
 * so parsing and rendering again normalizes the case.
 */
#include "QuorvelineCore/common/uuid.h"

#include "QuorvelineCore/common/random.h"

namespace quorveline {

namespace {

constexpr bool isHyphenPosition(std::size_t i) {
    return i == 8 || i == 13 || i == 18 || i == 23;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

std::string render(const Uuid::Storage& bytes, const char* digits) {
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // A hyphen goes before bytes 4, 6, 8 and 10, which puts them at text positions 8, 13, 18
        // and 23, where parse() wants them.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            out.push_back('-');
        out.push_back(digits[bytes[i] >> 4]);
        out.push_back(digits[bytes[i] & 0x0f]);
    }
    return out;
}

}  // namespace

Uuid Uuid::random() {
    Storage bytes;
    secureRandomFill(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
    // Only the high four bits change: 0xAB becomes 0x4B.
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    // Only the top two bits change: 0xFF becomes 0xBF.
    return Uuid(bytes);
}

bool Uuid::isCanonical(std::string_view text) {
    return parse(text).has_value();
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36)
        return std::nullopt;
    Storage bytes{};
    std::size_t out = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (isHyphenPosition(i)) {
            if (text[i] != '-')
                return std::nullopt;
            ++i;
            continue;
        }
        const int hi = hexValue(text[i]);
        const int lo = i + 1 < text.size() && !isHyphenPosition(i + 1) ? hexValue(text[i + 1]) : -1;
        if (hi < 0 || lo < 0)
            return std::nullopt;
        // Cannot run past the array: 36 characters less 4 hyphens are 32 digits, or 16 bytes. "4f"
        // gives 4 * 16 + 15 = 79.
        bytes[out++] = static_cast<std::uint8_t>(hi << 4 | lo);
        i += 2;
    }
    return Uuid(bytes);
}

std::string Uuid::lowercased() const {
    return render(bytes_, "0123456789abcdef");
}
std::string Uuid::uppercased() const {
    return render(bytes_, "0123456789ABCDEF");
}

}  // namespace quorveline
