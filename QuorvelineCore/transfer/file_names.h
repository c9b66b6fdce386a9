#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace quorveline {

// Names of received files. Offered names come from the peer and are never
// trusted: whatever the input, sanitize() gives one path component that cannot
// leave the folder it is joined to.
namespace FilenameSanitizer {

// Device names that may not be a file's base name (compared in lower case).
inline constexpr std::array<std::string_view, 22> reservedNames{
    "con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4", "com5", "com6", "com7",
    "com8", "com9", "lpt1", "lpt2", "lpt3", "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9",
};

// Scalars removed from names: U+0000-U+001F, U+007F, "/", "\" and ":", and the
// invisible direction and line controls (unicode::isLayoutControl), with which
// "a\u202Etxt.exe" would show in a file manager as "aexe.txt".
bool isForbidden(char32_t scalar);

// A non-empty name of at most maxFilenameBytes UTF-8 bytes that is valid UTF-8
// and holds no separator, no control character, no direction control, no ":"
// and no leading or trailing dot or blank; it is never "." or "..". Never fails.
std::string sanitize(std::string_view offered);

// Cuts a name to maxBytes UTF-8 bytes by whole grapheme clusters, keeping an
// extension of up to 16 bytes. Expects valid UTF-8.
std::string truncate(std::string_view name, std::size_t maxBytes);

// `name` when `exists` says it is free, else the first free "stem (n).ext" for n
// from 2 to 999. Throws TransferError when all are taken, or when `name` is not
// a safe path component (it must come from sanitize()). `exists` is called on
// the caller's thread and its errors pass through.
std::string resolveCollision(const std::string& name,
                             const std::function<bool(const std::string&)>& exists);

}  // namespace FilenameSanitizer

}  // namespace quorveline
