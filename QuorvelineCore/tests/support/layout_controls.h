#pragma once

// The invisible direction and line controls, for tests that check a name
// written to disk holds none of them.

#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/unicode_text.h"

namespace quorveline::testing {

inline std::string utf8Of(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// Every scalar unicode::isLayoutControl takes, found by asking it about all of them.
inline const std::vector<char32_t>& layoutControls() {
    static const std::vector<char32_t> controls = [] {
        std::vector<char32_t> found;
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            if (unicode::isLayoutControl(c))
                found.push_back(c);
        }
        return found;
    }();
    return controls;
}

inline bool holdsLayoutControl(std::string_view text) {
    for (const char32_t c : layoutControls()) {
        if (text.find(utf8Of(c)) != std::string_view::npos)
            return true;
    }
    return false;
}

// Names a sender may offer: the reversed-extension trick, then each control at
// the start, inside and at the end of a name.
inline std::vector<std::string> namesWithLayoutControls() {
    std::vector<std::string> names{"qv-o-" + utf8Of(0x202E) + "txt.exe"};
    for (const char32_t c : layoutControls()) {
        const std::string u = utf8Of(c);
        names.push_back(u + "nome" + u + ".txt" + u);
    }
    return names;
}

}  // namespace quorveline::testing
