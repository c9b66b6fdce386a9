#pragma once

// What the test process holds open, by kind, and how many threads it runs:
// for tests that check that something ended leaves nothing behind, naming
// what is left (an eventfd is a wake-up of some object's thread, a socket a
// connection) instead of only a total.

#include <unistd.h>

#include <cstddef>
#include <filesystem>
#include <iterator>
#include <map>
#include <string>

namespace quorveline::testing {

// The kind of what a descriptor refers to, as /proc names it: "eventfd",
// "socket", "pipe", another "anon_inode:[...]" as is, or "file".
inline std::string descriptorKind(const std::string& target) {
    if (target == "anon_inode:[eventfd]")
        return "eventfd";
    if (target.rfind("socket:", 0) == 0)
        return "socket";
    if (target.rfind("pipe:", 0) == 0)
        return "pipe";
    if (target.rfind("anon_inode:", 0) == 0)
        return target;
    return "file";
}

struct OpenDescriptors {
    std::map<std::string, int> byKind;
    int total = 0;

    int of(const std::string& kind) const {
        const auto it = byKind.find(kind);
        return it == byKind.end() ? 0 : it->second;
    }
    std::string text() const {
        std::string t = std::to_string(total) + " (";
        for (const auto& [kind, n] : byKind)
            t += (t.back() == '(' ? "" : " ") + kind + "=" + std::to_string(n);
        return t + ")";
    }
    friend bool operator==(const OpenDescriptors&, const OpenDescriptors&) = default;
};

// The listing's own directory descriptor is among them, every time.
inline OpenDescriptors openDescriptors() {
    OpenDescriptors d;
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc/self/fd", error), end; !error && it != end;
         it.increment(error)) {
        char target[256];
        const ssize_t n = ::readlink(it->path().c_str(), target, sizeof target - 1);
        if (n < 0)
            continue;
        ++d.byKind[descriptorKind(std::string(target, static_cast<std::size_t>(n)))];
        ++d.total;
    }
    return d;
}

inline int threadCount() {
    std::error_code error;
    return static_cast<int>(
        std::distance(std::filesystem::directory_iterator("/proc/self/task", error), {}));
}

}  // namespace quorveline::testing
