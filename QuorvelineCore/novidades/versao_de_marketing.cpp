/*
 * Parses dotted version text into numeric parts and orders and hashes the result. parse stores the
 * parts without trailing zeros, and the hash and the header's equality rely on that form because
 * they work on the stored parts directly.
 */
#include "QuorvelineCore/novidades/versao_de_marketing.h"

#include <algorithm>
#include <limits>

namespace quorveline {

std::optional<VersaoDeMarketing> VersaoDeMarketing::parse(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        // Empty text, a doubled dot or a dot at either end yields an empty piece, which is refused
        // below.
        pieces.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    // Counted before trailing zeros go: 1.0.0.0.0 is five parts, not one.
    if (pieces.empty() || pieces.size() > 4)
        return std::nullopt;

    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    std::vector<std::int64_t> partes;
    for (std::string_view piece : pieces) {
        if (piece.empty())
            return std::nullopt;
        std::uint64_t value = 0;
        for (const char c : piece) {
            if (c < '0' || c > '9')
                return std::nullopt;
            const auto digit = static_cast<std::uint64_t>(c - '0');
            // Tested before multiplying so that value stays within kMax: after 922337203685477580
            // a 7 still fits, an 8 is refused.
            if (value > (kMax - digit) / 10)
                return std::nullopt;
            value = value * 10 + digit;
        }
        partes.push_back(static_cast<std::int64_t>(value));
    }
    // 1.2.0 becomes 1.2, but 0.0 keeps one zero part.
    while (partes.size() > 1 && partes.back() == 0)
        partes.pop_back();
    return VersaoDeMarketing(std::move(partes), std::string(text));
}

std::strong_ordering operator<=>(const VersaoDeMarketing& a, const VersaoDeMarketing& b) {
    const std::size_t n = std::max(a.partes_.size(), b.partes_.size());
    for (std::size_t i = 0; i < n; ++i) {
        // A missing part counts as zero, so 1.2 against 1.2.1 compares 0 with 1 and sorts first.
        const std::int64_t x = i < a.partes_.size() ? a.partes_[i] : 0;
        const std::int64_t y = i < b.partes_.size() ? b.partes_[i] : 0;
        if (x != y)
            return x <=> y;
    }
    return std::strong_ordering::equal;
}

std::size_t VersaoDeMarketing::hash() const {
    std::size_t h = std::hash<std::size_t>{}(partes_.size());
    for (const std::int64_t part : partes_)
        h ^= std::hash<std::int64_t>{}(part) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    return h;
}

}  // namespace quorveline
