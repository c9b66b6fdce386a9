/*
 * Two stateless text helpers for the introduction frame: one cuts a link down to its title, the
 * other cleans file names.
 */
#include "NearbyShare/sender/share_item.h"

namespace quorveline::nearby {

std::optional<std::string> urlHost(std::string_view url) {
    const auto scheme = url.find("://");
    if (scheme == std::string_view::npos)
        return std::nullopt;
    std::string_view rest = url.substr(scheme + 3);
    rest = rest.substr(0, rest.find_first_of("/?#"));
    if (const auto at = rest.rfind('@'); at != std::string_view::npos)
        rest = rest.substr(at + 1);
    if (!rest.empty() && rest.front() == '[') {
        // An IPv6 host holds colons itself, so the bracket ends it: "[::1]:8080" gives "::1".
        const auto close = rest.find(']');
        rest = close == std::string_view::npos ? rest.substr(1) : rest.substr(1, close - 1);
    } else {
        rest = rest.substr(0, rest.find(':'));
    }
    if (rest.empty())
        return std::nullopt;
    return std::string(rest);
}

std::string announcedFileName(std::string_view name) {
    std::string out(name);
    // Byte for byte, so the length stays; UTF-8 multibyte characters pass whole, their bytes all
    // being above 0x7f.
    for (char& c : out) {
        switch (c) {
            case '/':
            case '\\':
            case '?':
            case '%':
            case '*':
            case ':':
            case '|':
            case '"':
            case '<':
            case '>':
            case '=':
                c = '_';
                break;
            default:
                break;
        }
    }
    return out;
}

}  // namespace quorveline::nearby
