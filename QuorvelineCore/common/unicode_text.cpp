#include "QuorvelineCore/common/unicode_text.h"

#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/utext.h>

#include <limits>
#include <memory>
#include <stdexcept>

namespace quorveline::unicode {

namespace {

// Length of the well-formed sequence at the start of `bytes`, or, as a negative
// number, the length of its maximal ill-formed subpart (at least 1).
long sequenceAt(std::string_view bytes) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80)
        return 1;
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;  // overlong
        if (lead == 0xED)
            high = 0x9F;  // surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;  // overlong
        if (lead == 0xF4)
            high = 0x8F;  // above U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i >= bytes.size())
            return -static_cast<long>(i);
        const unsigned char b = byte(i);
        const unsigned char lo = i == 1 ? low : 0x80;
        const unsigned char hi = i == 1 ? high : 0xBF;
        if (b < lo || b > hi)
            return -static_cast<long>(i);
    }
    return static_cast<long>(length);
}

icu::BreakIterator& characterBreaks() {
    // Building a break iterator loads rule data; one per thread keeps it cheap
    // and avoids sharing the iterator's mutable position between threads.
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> it(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !it)
            throw std::runtime_error("ICU: iterador de caracteres indisponível");
        return it;
    }();
    return *iterator;
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
    while (!bytes.empty()) {
        const long n = sequenceAt(bytes);
        if (n < 0)
            return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

std::string replacingInvalidUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    while (!bytes.empty()) {
        const long n = sequenceAt(bytes);
        if (n > 0) {
            out.append(bytes.substr(0, static_cast<std::size_t>(n)));
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            out.append("\xEF\xBF\xBD");
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return out;
}

std::size_t utf16Length(std::string_view bytes) {
    std::size_t units = 0;
    while (!bytes.empty()) {
        const long n = sequenceAt(bytes);
        if (n > 0) {
            units += n == 4 ? 2 : 1;
            bytes.remove_prefix(static_cast<std::size_t>(n));
        } else {
            units += 1;
            bytes.remove_prefix(static_cast<std::size_t>(-n));
        }
    }
    return units;
}

std::string_view graphemePrefix(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes)
        return text;
    // A boundary at or before maxBytes depends on what precedes it and on the one
    // code point that follows it (at most 4 bytes), so the rest need not be read.
    const std::string_view window = text.substr(0, maxBytes + 4);
    if (window.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
        return {};  // far beyond any name we cut

    UErrorCode status = U_ZERO_ERROR;
    UText* utext =
        utext_openUTF8(nullptr, window.data(), static_cast<int64_t>(window.size()), &status);
    if (U_FAILURE(status))
        return {};
    icu::BreakIterator& breaks = characterBreaks();
    // The iterator keeps its own shallow clone of the text; each call sets it
    // afresh before use, so the stale reference left behind is never read.
    breaks.setText(utext, status);
    std::size_t end = 0;
    if (U_SUCCESS(status)) {
        for (int32_t b = breaks.next(); b != icu::BreakIterator::DONE; b = breaks.next()) {
            if (static_cast<std::size_t>(b) > maxBytes)
                break;
            end = static_cast<std::size_t>(b);
        }
    }
    utext_close(utext);
    return text.substr(0, end);
}

}  // namespace quorveline::unicode
