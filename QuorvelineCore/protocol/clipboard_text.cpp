/*
 * Walks UTF-8 text one scalar at a time to cut it to a size, to measure it as a JSON string or to
 * shorten it into a one-line preview. The walks all step with scalarAt, which needs a position
 * inside the text and returns a length of at least one byte. Cutting and measuring share
 * jsonLengthOf, so both agree on what a scalar costs once escaped.
 */
#include "QuorvelineCore/protocol/clipboard_text.h"

#include <cstdint>

namespace quorveline {

namespace {

struct Scalar {
    char32_t value;
    std::size_t length;  // bytes of its encoding
};

// Decodes the scalar at `at`. A byte that does not start a well-formed
// sequence stands for itself, so no input makes the walk fail or stall.
Scalar scalarAt(std::string_view text, std::size_t at) {
    // char may be signed, so without the cast a lead byte such as 0xE2 would be negative and miss
    // the ranges below.
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[at + k]); };
    const auto lead = byte(0);
    std::size_t length = 1;
    char32_t value = lead;
    // 0xC0 and 0xC1 are left out because they could only start overlong forms. That is why the
    // overlong test below looks at lengths 3 and 4 alone.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        value = lead & 0x07;
    }
    // The size test comes before any continuation byte is read, so a sequence cut off by the end
    // of the text is not read past it.
    if (length == 1 || at + length > text.size())
        return {lead, 1};
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return {lead, 1};
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        value = (value << 6) | (byte(k) & 0x3F);
    }
    const bool overlong = (length == 3 && value < 0x800) || (length == 4 && value < 0x10000);
    const bool surrogate = value >= 0xD800 && value <= 0xDFFF;
    if (overlong || surrogate || value > 0x10FFFF)
        return {lead, 1};
    return {value, length};
}

// The Unicode White_Space property.
bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// What a scalar takes inside a JSON string: the writer escapes control
// characters, quotes and backslashes, writes the rest as UTF-8, and replaces
// a byte that is not UTF-8 with U+FFFD.
std::size_t jsonLengthOf(const Scalar& scalar) {
    switch (scalar.value) {
        case '"':
        case '\\':
        case '\b':
        case '\f':
        case '\n':
        case '\r':
        case '\t':
            return 2;
        default:
            break;
    }
    if (scalar.value < 0x20)
        return 6;
    // A well-formed scalar from 0x80 up takes at least two bytes, so length 1 here means a stray
    // byte, replaced by the three bytes of U+FFFD.
    if (scalar.length == 1 && scalar.value >= 0x80)
        return 3;
    return scalar.length;
}

}  // namespace

std::size_t ClipboardText::jsonLength(std::string_view text) {
    std::size_t total = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = scalarAt(text, at);
        total += jsonLengthOf(scalar);
        at += scalar.length;
    }
    return total;
}

ClipboardText::Cut ClipboardText::truncate(std::string_view text, std::size_t maxBytes,
                                           std::size_t maxJsonBytes) {
    std::size_t taken = 0;
    std::size_t written = 0;
    while (taken < text.size()) {
        const auto scalar = scalarAt(text, taken);
        const std::size_t escaped = jsonLengthOf(scalar);
        // Both limits are tested before the scalar is taken. For a"b with maxJsonBytes 3, a costs
        // 1 and the quote 2, so b would make 4 and is left out.
        if (taken + scalar.length > maxBytes || written + escaped > maxJsonBytes)
            break;
        taken += scalar.length;
        written += escaped;
    }
    return {std::string(text.substr(0, taken)), taken < text.size()};
}

ClipboardText::Cut ClipboardText::truncate(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return {std::string(text), false};
    std::size_t taken = 0;
    while (taken < text.size()) {
        const auto length = scalarAt(text, taken).length;
        if (taken + length > maxBytes)
            break;
        taken += length;
    }
    // The text is longer than maxBytes here, so the walk has stopped before its end and the flag
    // is true.
    return {std::string(text.substr(0, taken)), true};
}

std::string ClipboardText::preview(std::string_view text, std::size_t maxChars) {
    std::string out;
    std::size_t scalars = 0;
    bool pendingSpace = false;
    for (std::size_t at = 0; at < text.size();) {
        const auto scalar = scalarAt(text, at);
        if (isWhiteSpace(scalar.value)) {
            // White space is only remembered, and its single space is written when more text
            // follows. This drops leading and trailing runs.
            pendingSpace = !out.empty();
        } else {
            if (pendingSpace) {
                // The space counts as a scalar: "a  b" gives "a…" with maxChars 1 and "a …" with
                // 2.
                if (scalars == maxChars)
                    return out + "…";
                out += ' ';
                ++scalars;
                pendingSpace = false;
            }
            if (scalars == maxChars)
                return out + "…";
            out.append(text.substr(at, scalar.length));
            ++scalars;
        }
        at += scalar.length;
    }
    return out;
}

}  // namespace quorveline
