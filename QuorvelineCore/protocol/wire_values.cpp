/*
 * Turns doubles into JSON numbers, counts text in UTF-16 units and raises read errors prefixed
 * with the member's key; the three functions share no state.
 */
#include "QuorvelineCore/protocol/wire_values.h"

#include <cmath>
#include <cstdint>

namespace quorveline {

json::Json realJson(double value) {
    // Below 2^53 every whole double is exactly an integer; above it the float
    // form is as exact and keeps the text short.
    constexpr double exactLimit = 9007199254740992.0;
    // The finiteness test and the bound also keep the cast within int64 range: 150.0 becomes 150,
    // while 1.5 and infinity stay floating.
    if (std::isfinite(value) && std::trunc(value) == value && std::fabs(value) < exactLimit)
        return static_cast<std::int64_t>(value);
    return value;
}

std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < utf8.size()) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        std::size_t length = 1;
        if (lead >= 0xF0 && lead <= 0xF4)
            length = 4;
        else if (lead >= 0xE0)
            length = lead <= 0xEF ? 3 : 1;
        else if (lead >= 0xC2)
            length = 2;
        bool whole = i + length <= utf8.size();
        for (std::size_t k = 1; whole && k < length; ++k)
            whole = (static_cast<unsigned char>(utf8[i + k]) & 0xC0) == 0x80;
        // A cut or broken sequence advances one byte: F0 9F 98 at the end counts three, the
        // complete F0 9F 98 80 counts two.
        if (!whole)
            length = 1;
        units += length == 4 ? 2 : 1;
        i += length;
    }
    return units;
}

void failAtKey(std::string_view key, std::string_view message) {
    throw json::JsonReadError(std::string(key) + ": " + std::string(message));
}

}  // namespace quorveline
