/*
 * Finds the computer's display name in three steps: the first non-empty PRETTY_HOSTNAME in the
 * given file, then the host name, then a fixed word, so the result is not empty.
 */
#include "NearbyShare/manager/computer_name.h"

#include <unistd.h>

#include <climits>
#include <fstream>

namespace quorveline::nearby {

namespace {

// machine-info is an environment-style file: the value may be quoted, and a
// backslash escapes the next character.
std::string unquote(const std::string& raw) {
    std::string out;
    char quote = 0;
    for (std::size_t i = 0; i < raw.size(); ++i) {
        const char c = raw[i];
        // Within single quotes a backslash is an ordinary character, and so is one that ends the
        // value.
        if (c == '\\' && i + 1 < raw.size() && quote != '\'') {
            out += raw[++i];
        } else if (quote == 0 && (c == '"' || c == '\'')) {
            quote = c;
        } else if (c == quote) {
            quote = 0;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

std::string localComputerName(const std::filesystem::path& machineInfo) {
    // A file that cannot be opened yields no lines and leads to the host name.
    std::ifstream in(machineInfo);
    std::string line;
    while (std::getline(in, line)) {
        constexpr std::string_view key = "PRETTY_HOSTNAME=";
        if (line.rfind(key, 0) == 0) {
            std::string value = unquote(line.substr(key.size()));
            if (!value.empty())
                return value;
        }
    }
    char host[HOST_NAME_MAX + 1] = {};
    // The last byte is held back and stays zero, so a cut name is still terminated.
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0')
        return host;
    return "Linux";
}

}  // namespace quorveline::nearby
