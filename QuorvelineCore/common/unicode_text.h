#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorveline::unicode {

// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Well-formed UTF-8 for any bytes: each maximal ill-formed subpart becomes one
// U+FFFD, the practice Unicode recommends. Valid input comes back unchanged.
std::string replacingInvalidUtf8(std::string_view bytes);

// Length in UTF-16 code units: a character outside the basic multilingual plane
// counts two; each ill-formed subpart counts one, as its replacement character.
std::size_t utf16Length(std::string_view bytes);

// The longest prefix made of whole extended grapheme clusters whose UTF-8 length
// is at most maxBytes. Walking stops at the first cluster that does not fit, so
// a later, shorter one is never taken. The input must be valid UTF-8.
std::string_view graphemePrefix(std::string_view text, std::size_t maxBytes);

// Invisible characters that reorder the text around them or break its line:
// the bidirectional marks, embeddings, overrides and isolates, and the line and
// paragraph separators. Shown or logged raw, they make a name read as another.
constexpr bool isLayoutControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029;
}

}  // namespace quorveline::unicode
