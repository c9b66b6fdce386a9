/*
 * Finds the user's data folder from the environment, falling back to the home folder, which comes
 * from HOME or else the password database.
 */
#include "QuorvelineCore/common/xdg.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "QuorvelineCore/common/error.h"

namespace quorveline::xdg {

namespace {

std::filesystem::path homeDirectory() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf may give -1 when there is no fixed limit, hence the default size.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* result = nullptr;
    // A zero return with a null result means that the user has no entry.
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &result) == 0 &&
        result != nullptr && result->pw_dir != nullptr && result->pw_dir[0] == '/') {
        // Copied into the returned path before the buffer it points into goes away.
        return result->pw_dir;
    }
    throw Error("pasta pessoal do usuário não encontrada");
}

}  // namespace

std::filesystem::path dataHome() {
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* value = std::getenv("XDG_DATA_HOME"); value != nullptr && value[0] == '/')
        return value;
    return homeDirectory() / ".local" / "share";
}

}  // namespace quorveline::xdg
