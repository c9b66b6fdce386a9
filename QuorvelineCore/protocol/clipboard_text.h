#pragma once

// The two text functions every sender and viewer of clipboard text uses.

#include <cstddef>
#include <string>
#include <string_view>

namespace quorveline {

struct ClipboardText {
    struct Cut {
        std::string text;
        bool truncated = false;
        friend bool operator==(const Cut&, const Cut&) = default;
    };

    // Cuts UTF-8 text to at most `maxBytes` bytes without splitting a scalar's
    // encoding (a character made of several scalars may be split between them).
    static Cut truncate(std::string_view text, std::size_t maxBytes);
    // The same cut, made further so that the text written as a JSON string
    // takes at most `maxJsonBytes` between its quotes: a control character is
    // written as six bytes there, a quote or a backslash as two.
    static Cut truncate(std::string_view text, std::size_t maxBytes, std::size_t maxJsonBytes);
    // The bytes the text takes inside a JSON string as the protocol's writer
    // escapes it (a byte that is not UTF-8 counted as the three of U+FFFD).
    static std::size_t jsonLength(std::string_view text);

    // One line: every run of Unicode white space becomes one space, leading
    // and trailing white space go, and a text longer than `maxChars` scalars
    // keeps its first `maxChars` followed by "…".
    static std::string preview(std::string_view text, std::size_t maxChars);

    ClipboardText() = delete;
};

}  // namespace quorveline
