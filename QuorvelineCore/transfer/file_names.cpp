/*
 * Turns a name offered by the peer into a single file name and finds a free variant of it.
 * sanitize repairs the UTF-8, keeps the last path piece, drops forbidden scalars, trims the ends,
 * prefixes reserved names and hands the result to truncate; resolveCollision then numbers a name
 * until the caller's `exists` reports it free. The order matters: decoding relies on the repaired
 * text, and trimming has to follow the removal, which can expose new dots or blanks at the ends.
 */
#include "QuorvelineCore/transfer/file_names.h"

#include <algorithm>

#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"

namespace quorveline::FilenameSanitizer {

namespace {

constexpr std::size_t maxExtensionBytes = 16;

bool isSeparator(char c) {
    return c == '/' || c == '\\';
}

bool isTrimmed(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '.';
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

// The last piece between separators; empty when there is none.
std::string_view lastPathPiece(std::string_view name) {
    // Trailing separators go first, so "docs/a.txt/" gives "a.txt" rather than nothing.
    while (!name.empty() && isSeparator(name.back()))
        name.remove_suffix(1);
    // The distance from `cut` to rend is the index just past the last separator, 5 for
    // "docs/a.txt". Without a separator it is 0 and the whole name stays.
    const auto cut = std::find_if(name.rbegin(), name.rend(), isSeparator);
    return name.substr(static_cast<std::size_t>(name.rend() - cut));
}

// Length of the sequence that `lead` starts, in text known to be valid UTF-8.
std::size_t sequenceLength(unsigned char lead) {
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

char32_t scalarOf(std::string_view sequence) {
    const auto lead = static_cast<unsigned char>(sequence.front());
    if (sequence.size() == 1)
        return lead;
    // The mask drops the length bits of the lead byte. For three bytes it is 0xFF >> 4 = 0x0F, so
    // 0xE2 leaves 2, and E2 80 AE becomes U+202E.
    char32_t scalar = lead & (0xFF >> (sequence.size() + 1));
    for (std::size_t k = 1; k < sequence.size(); ++k)
        scalar = (scalar << 6) | (static_cast<unsigned char>(sequence[k]) & 0x3F);
    return scalar;
}

bool isSafeComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           std::none_of(name.begin(), name.end(), [](char c) { return c == '/' || c == '\0'; });
}

}  // namespace

bool isForbidden(char32_t scalar) {
    return scalar <= 0x1F || scalar == 0x7F || scalar == U'/' || scalar == U'\\' ||
           scalar == U':' || unicode::isLayoutControl(scalar);
}

std::string sanitize(std::string_view offered) {
    // Bytes that are not UTF-8 cannot be decoded into anything else later (an
    // overlong "/" stays U+FFFD), and the result is always valid text.
    const std::string text = unicode::replacingInvalidUtf8(offered);

    // The separators are ASCII, and in valid UTF-8 an ASCII byte is always that
    // character, so the path is cut on bytes; the rest is read scalar by scalar.
    std::string name;
    const std::string_view piece = lastPathPiece(text);
    for (std::size_t i = 0; i < piece.size();) {
        const auto sequence = piece.substr(i, sequenceLength(static_cast<unsigned char>(piece[i])));
        if (!isForbidden(scalarOf(sequence)))
            name.append(sequence);
        i += sequence.size();
    }

    std::string_view trimmed = name;
    while (!trimmed.empty() && isTrimmed(trimmed.front()))
        trimmed.remove_prefix(1);
    while (!trimmed.empty() && isTrimmed(trimmed.back()))
        trimmed.remove_suffix(1);
    if (trimmed.empty())
        return std::string(TransferConstants::fallbackFilename);

    std::string result(trimmed);
    // Only the part before the first dot is compared, so "CON.tar.gz" is caught too and becomes
    // "_CON.tar.gz".
    const std::string base = asciiLower(result.substr(0, result.find('.')));
    if (std::find(reservedNames.begin(), reservedNames.end(), base) != reservedNames.end())
        result.insert(0, "_");
    // Cut last, since the added underscore counts towards the limit.
    return truncate(result, TransferConstants::maxFilenameBytes);
}

std::string truncate(std::string_view name, std::size_t maxBytes) {
    if (name.size() <= maxBytes)
        return std::string(name);
    std::string_view stem = name;
    std::string_view extension;
    const std::size_t dot = name.rfind('.');
    // The 16 bytes include the dot, and a leading dot starts no extension. A longer tail stays
    // part of the stem and can be cut with it.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= maxExtensionBytes) {
        stem = name.substr(0, dot);
        extension = name.substr(dot);
    }
    // With maxBytes 20 and ".jpeg" the stem gets 15 bytes. The comparison keeps the unsigned
    // subtraction from wrapping when the extension alone fills the limit.
    const std::size_t budget = maxBytes > extension.size() ? maxBytes - extension.size() : 0;
    std::string result(unicode::graphemePrefix(stem, budget));
    if (result.empty())
        result = TransferConstants::fallbackFilename;
    result.append(extension);
    return result;
}

std::string resolveCollision(const std::string& name,
                             const std::function<bool(const std::string&)>& exists) {
    if (!isSafeComponent(name))
        throw TransferError("nome de arquivo inseguro: " + name);
    if (!exists(name))
        return name;
    std::string_view stem = name;
    std::string_view extension;
    const std::size_t dot = name.rfind('.');
    // Unlike in truncate, the extension may have any length here; only the last dot counts, so
    // "a.tar.gz" becomes "a.tar (2).gz".
    if (dot != std::string::npos && dot > 0) {
        stem = std::string_view(name).substr(0, dot);
        extension = std::string_view(name).substr(dot);
    }
    for (int n = 2; n <= 999; ++n) {
        std::string candidate(stem);
        candidate.append(" (").append(std::to_string(n)).append(")").append(extension);
        if (!exists(candidate))
            return candidate;
    }
    throw TransferError("não foi possível achar nome livre para " + name);
}

}  // namespace quorveline::FilenameSanitizer
