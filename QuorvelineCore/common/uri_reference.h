#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorveline {

// One RFC 3986 URI reference, split into its components exactly as written
// (nothing decoded). parse() refuses text that the grammar does not allow:
// characters outside the URI set, a stray "%", brackets outside a host, a
// non-numeric port, a first relative segment holding ":".
struct UriReference {
    std::optional<std::string> scheme;
    std::optional<std::string> authority;  // present after "//", possibly empty
    std::optional<std::string> userInfo;
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    static std::optional<UriReference> parse(std::string_view text);
};

// Percent-encodes every byte of `text` that is not in `keep`, as "%" and two
// upper-case hexadecimal digits.
std::string percentEncode(std::string_view text, std::string_view keep);

// Decodes "%XX" escapes; "+" stays "+". nullopt when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view text);

}  // namespace quorveline
