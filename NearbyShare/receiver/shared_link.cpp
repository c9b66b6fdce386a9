#include "NearbyShare/receiver/shared_link.h"

#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <vector>

#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/common/uri_reference.h"

extern char** environ;

namespace quorveline::nearby {

std::optional<std::string> openableLink(std::string_view text) {
    if (!unicode::isValidUtf8(text))
        return std::nullopt;
    const auto uri = UriReference::parse(text);
    if (!uri || !uri->scheme || !uri->host || uri->host->empty())
        return std::nullopt;
    std::string scheme = *uri->scheme;
    std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    return std::string(text);
}

void openLinkWithDefaultHandler(const std::string& url) {
    // A shell that starts the opener in the background and ends at once: the
    // opener, left to the system to reap, may run as long as it likes, and no
    // thread of ours waits for it.
    std::vector<char*> argv{const_cast<char*>("sh"),
                            const_cast<char*>("-c"),
                            const_cast<char*>("xdg-open \"$1\" >/dev/null 2>&1 </dev/null &"),
                            const_cast<char*>("sh"),
                            const_cast<char*>(url.c_str()),
                            nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv.data(), environ) != 0) {
        Log("dev.quorveline", "quickshare").error("could not start xdg-open");
        return;
    }
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace quorveline::nearby
