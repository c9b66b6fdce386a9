/*
 * Splits a URI reference by cutting pieces off both ends: the scheme from the front, the fragment
 * and then the query from the back, then the authority, which leaves the path. Each piece is
 * checked against its own character set before it is stored, and the first bad one makes parse()
 * return nullopt. The percent functions stand apart from the parser, which checks escapes but
 * never decodes them.
 */
#include "QuorvelineCore/common/uri_reference.h"

#include <cctype>

namespace quorveline {

namespace {

bool isAlpha(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isHex(char c) {
    return isDigit(c) || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

bool isSubDelim(char c) {
    return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}

// Every character of `text` is unreserved, a sub-delimiter, one of `extra`, or
// part of a well-formed percent escape.
bool allowed(std::string_view text, std::string_view extra) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // Both digits must lie inside the text: "%41" has size 3 and passes at i = 0, while
            // "%4" has size 2 and is refused.
            if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
                return false;
            i += 2;
            continue;
        }
        if (!isUnreserved(c) && !isSubDelim(c) && extra.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

bool validIpLiteral(std::string_view inside) {
    if (inside.empty())
        return false;
    if (inside[0] == 'v' || inside[0] == 'V') {
        // IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" )
        const std::size_t dot = inside.find('.');
        // A dot below index 2 leaves no version digit after the "v", and a dot at the end leaves
        // no address: "v1.a" passes, "v.a" and "v1." do not.
        if (dot == std::string_view::npos || dot < 2 || dot + 1 >= inside.size())
            return false;
        for (std::size_t i = 1; i < dot; ++i) {
            if (!isHex(inside[i]))
                return false;
        }
        for (char c : inside.substr(dot + 1)) {
            if (!isUnreserved(c) && !isSubDelim(c) && c != ':')
                return false;
        }
        return true;
    }
    bool sawColon = false;
    for (char c : inside) {
        if (c == ':')
            sawColon = true;
        else if (!isHex(c) && c != '.')
            return false;
    }
    return sawColon;
}

// Expects the text between "//" and the next "/". Fields are written as they are found, so `out`
// may be half filled on false; parse() then drops it.
bool parseAuthority(std::string_view authority, UriReference& out) {
    std::string_view rest = authority;
    // Splitting at the last "@" leaves an earlier one in the user info, where it is not allowed:
    // "a@b@h" is refused.
    const std::size_t at = rest.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view userInfo = rest.substr(0, at);
        if (!allowed(userInfo, ":"))
            return false;
        out.userInfo = std::string(userInfo);
        rest = rest.substr(at + 1);
    }
    std::string_view host;
    if (!rest.empty() && rest[0] == '[') {
        const std::size_t close = rest.find(']');
        if (close == std::string_view::npos || !validIpLiteral(rest.substr(1, close - 1)))
            return false;
        // The brackets stay part of the host, and only a port may follow them.
        host = rest.substr(0, close + 1);
        rest = rest.substr(close + 1);
        if (!rest.empty() && rest[0] != ':')
            return false;
    } else {
        // Outside brackets a host cannot hold a colon, so the first one starts the port; in
        // "h:80:1" the port check then meets "80:1" and fails.
        const std::size_t colon = rest.find(':');
        host = rest.substr(0, colon);
        if (!allowed(host, ""))
            return false;
        // The colon is kept so that an empty port differs from none: "h:" gives port "", "h"
        // leaves it unset.
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon);
    }
    out.host = std::string(host);
    if (!rest.empty()) {
        const std::string_view port = rest.substr(1);
        for (char c : port) {
            if (!isDigit(c))
                return false;
        }
        out.port = std::string(port);
    }
    return true;
}

}  // namespace

std::optional<UriReference> UriReference::parse(std::string_view text) {
    UriReference out;
    std::string_view rest = text;

    // A scheme is ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) before the first ":".
    if (!rest.empty() && isAlpha(rest[0])) {
        std::size_t i = 1;
        while (i < rest.size() && (isAlpha(rest[i]) || isDigit(rest[i]) || rest[i] == '+' ||
                                   rest[i] == '-' || rest[i] == '.')) {
            ++i;
        }
        // Without a ":" right after the scanned run there is no scheme, and `rest` is still the
        // whole text: "a/b" stays a path.
        if (i < rest.size() && rest[i] == ':') {
            out.scheme = std::string(rest.substr(0, i));
            rest = rest.substr(i + 1);
        }
    }

    // The fragment must go before the query, because a fragment may hold "?": "p#a?b" has the
    // fragment "a?b" and no query.
    if (const std::size_t hash = rest.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = rest.substr(hash + 1);
        if (!allowed(fragment, ":@/?"))
            return std::nullopt;
        out.fragment = std::string(fragment);
        rest = rest.substr(0, hash);
    }
    if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
        const std::string_view query = rest.substr(question + 1);
        if (!allowed(query, ":@/?"))
            return std::nullopt;
        out.query = std::string(query);
        rest = rest.substr(0, question);
    }
    if (rest.substr(0, 2) == "//") {
        rest = rest.substr(2);
        const std::size_t slash = rest.find('/');
        const std::string_view authority = rest.substr(0, slash);
        if (!parseAuthority(authority, out))
            return std::nullopt;
        out.authority = std::string(authority);
        // The slash stays with the path: "//h/p" gives authority "h" and path "/p".
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    }
    if (!allowed(rest, ":@/"))
        return std::nullopt;
    // Without a scheme, a ":" in the first segment would read as one.
    if (!out.scheme && !out.authority && !rest.empty() && rest[0] != '/') {
        const std::string_view firstSegment = rest.substr(0, rest.find('/'));
        if (firstSegment.find(':') != std::string_view::npos)
            return std::nullopt;
    }
    out.path = std::string(rest);
    return out;
}

// Works byte by byte, so a two-byte UTF-8 character becomes two escapes. Unless `keep` holds "%",
// an escape already in the text is encoded again: "%41" becomes "%2541".
std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (keep.find(c) != std::string_view::npos) {
            out.push_back(c);
        } else {
            // A plain char may be negative; the unsigned value keeps both table indexes within 0
            // to 15.
            const auto byte = static_cast<unsigned char>(c);
            out.push_back('%');
            out.push_back(hex[byte >> 4]);
            out.push_back(hex[byte & 0x0F]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text) {
    // Only meant for characters that passed isHex().
    auto value = [](char c) -> int {
        if (isDigit(c))
            return c - '0';
        return (std::tolower(static_cast<unsigned char>(c)) - 'a') + 10;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2]))
            return std::nullopt;
        // "%2F" gives 2 * 16 + 15 = 47, which is "/". The output is not scanned again, so "%2541"
        // decodes to "%41".
        out.push_back(static_cast<char>(value(text[i + 1]) * 16 + value(text[i + 2])));
        i += 2;
    }
    return out;
}

}  // namespace quorveline
