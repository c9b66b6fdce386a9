/*
 * Maps a file extension to a MIME type from two system lists, merged into one table on the first
 * lookup. The globs file is read first and wins; the plain list only fills gaps. Keys are stored
 * and looked up in ASCII lower case, so "JPG" and "jpg" match.
 */
#include "QuorvelineCore/transfer/mime_types.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

namespace quorveline::MimeTypes {

namespace {

std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    return out;
}

struct Entry {
    std::string type;
    int weight = 0;
};

// "weight:type:glob[:flags]"; only plain "*.ext" globs name an extension.
void readGlobs(const std::string& path, std::map<std::string, Entry>& table) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        const auto first = line.find(':');
        const auto second = line.find(':', first == std::string::npos ? first : first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        // For "50:text/plain:*.txt" the colons are at 2 and 13, which gives type "text/plain" and
        // glob "*.txt", stored under "txt". The next step cuts off any flags after a third colon.
        const std::string type = line.substr(first + 1, second - first - 1);
        std::string glob = line.substr(second + 1);
        glob = glob.substr(0, glob.find(':'));
        if (glob.size() < 3 || glob.compare(0, 2, "*.") != 0 ||
            glob.find_first_of("*?[", 2) != std::string::npos)
            continue;
        int weight = 0;
        try {
            weight = std::stoi(line.substr(0, first));
        } catch (const std::exception&) {
            continue;
        }
        auto& entry = table[lower(glob.substr(2))];
        // The higher weight wins; on a tie the entry read first stays.
        if (entry.type.empty() || weight > entry.weight)
            entry = Entry{type, weight};
    }
}

// "type ext ext ..."; fills only extensions the globs did not know.
void readMimeTypes(const std::string& path, std::map<std::string, Entry>& table) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string type;
        if (!(words >> type))
            continue;
        std::string extension;
        // try_emplace leaves existing keys alone, so an earlier line of this list also beats a
        // later one.
        while (words >> extension)
            table.try_emplace(lower(extension), Entry{type, 0});
    }
}

const std::map<std::string, Entry>& table() {
    // A local static is initialised once, even with concurrent first callers, and is only read
    // afterwards. A list that cannot be opened adds no entries, so its extensions simply stay
    // unknown.
    static const std::map<std::string, Entry> loaded = [] {
        std::map<std::string, Entry> t;
        readGlobs("/usr/share/mime/globs2", t);
        readMimeTypes("/etc/mime.types", t);
        return t;
    }();
    return loaded;
}

}  // namespace

std::optional<std::string> forExtension(std::string_view extension) {
    if (extension.empty())
        return std::nullopt;
    const auto& t = table();
    const auto found = t.find(lower(extension));
    if (found == t.end())
        return std::nullopt;
    return found->second.type;
}

}  // namespace quorveline::MimeTypes
