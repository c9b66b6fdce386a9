/*
 * Splits a link into scheme, host and query items, decoding percent escapes in the last two.
 * parse() never fails outright: it returns what it had filled in when it met something malformed,
 * so callers must check the parts they need. The path and fragment are not kept.
 */
#include "QuorvelineApp/links/link_url.h"

namespace quorveline::app {

namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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

// One bad escape rejects the whole text. "%2F" gives 2 * 16 + 15 = 47, a slash, and a plus sign
// stays a plus sign.
std::optional<std::string> percentDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Both digits must be there: in "%4", i + 2 is 2 and the size is 2, so it is refused.
        if (i + 2 >= text.size())
            return std::nullopt;
        const int hi = hexValue(text[i + 1]);
        const int lo = hexValue(text[i + 2]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
    }
    return out;
}

}  // namespace

LinkUrl LinkUrl::parse(std::string_view text) {
    LinkUrl url;
    const auto colon = text.find(':');
    // A scheme needs at least one character and must start with a letter, so ":x" and "1a:x"
    // return an empty LinkUrl.
    if (colon == std::string_view::npos || colon == 0 || !isAlpha(text[0]))
        return url;
    for (std::size_t i = 1; i < colon; ++i) {
        const char c = text[i];
        if (!isAlpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.')
            return url;
    }
    url.scheme = std::string(text.substr(0, colon));
    std::string_view rest = text.substr(colon + 1);
    // The fragment is cut off before the query is looked for, so a question mark after '#' does
    // not start one.
    if (const auto hash = rest.find('#'); hash != std::string_view::npos)
        rest = rest.substr(0, hash);
    std::string_view query;
    bool hasQuery = false;
    if (const auto q = rest.find('?'); q != std::string_view::npos) {
        query = rest.substr(q + 1);
        hasQuery = true;
        rest = rest.substr(0, q);
    }
    if (rest.substr(0, 2) == "//") {
        std::string_view authority = rest.substr(2);
        // The host part ends at the first slash, or at the end of the text when there is none.
        authority = authority.substr(0, authority.find('/'));
        // User details and port are dropped: "u:p@h:80" becomes "h:80" and then "h". Text with a
        // bracket is not cut, since the colons of an IPv6 address would pass for a port.
        if (const auto at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        if (const auto port = authority.rfind(':');
            port != std::string_view::npos && authority.find(']') == std::string_view::npos)
            authority = authority.substr(0, port);
        if (!authority.empty()) {
            // A host with a bad escape stays unset, but the query is still read.
            if (auto host = percentDecode(authority))
                url.host = std::move(*host);
        }
    }
    if (!hasQuery || query.empty())
        return url;
    std::vector<Item> items;
    std::size_t start = 0;
    // The comparison includes the end, so "a=1&" yields a second item with an empty name.
    while (start <= query.size()) {
        const auto end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        // Only the first '=' separates, so "a=b=c" has the value "b=c".
        const auto eq = piece.find('=');
        auto name = percentDecode(piece.substr(0, eq));
        // The items are collected locally, so one bad escape leaves url.items unset instead of
        // half filled.
        if (!name)
            return url;
        Item item{std::move(*name), std::nullopt};
        // "a" has no value, while "a=" has an empty one.
        if (eq != std::string_view::npos) {
            auto value = percentDecode(piece.substr(eq + 1));
            if (!value)
                return url;
            item.value = std::move(*value);
        }
        items.push_back(std::move(item));
        start = end + 1;
    }
    url.items = std::move(items);
    return url;
}

// The first item with the name decides, even when later ones repeat it. A name without '=' gives
// the same answer as a missing name.
std::optional<std::string> LinkUrl::value(std::string_view name) const {
    if (!items)
        return std::nullopt;
    for (const Item& item : *items)
        if (item.name == name)
            return item.value;
    return std::nullopt;
}

}  // namespace quorveline::app
