/*
 * Decides whether a shared text is a web link and starts the desktop's opener for one. A link goes
 * through openableLink() first, and openLinkWithDefaultHandler() then takes the string it
 * answered.
 */
#include "NearbyShare/receiver/shared_link.h"

#include <algorithm>
#include <cctype>
#include <variant>

#include "QuorvelineCore/common/detached_program.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/common/uri_reference.h"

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

// A string in the result means the start failed; that is logged and not passed on to the caller.
void openLinkWithDefaultHandler(const std::string& url) {
    // The opener may run as long as it likes: nothing of ours waits for it.
    if (std::holds_alternative<std::string>(
            startDetachedProgram("xdg-open", {url}, DetachedOutput::discarded)))
        Log("dev.quorveline", "quickshare").error("could not start xdg-open");
}

}  // namespace quorveline::nearby
