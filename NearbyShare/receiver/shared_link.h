#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quorveline::nearby {

// The link in a shared text when it is one this computer may open: valid UTF-8,
// an absolute http or https URL with a host, nothing outside the URI character
// set. nullopt for anything else (file:, javascript:, custom schemes...).
std::optional<std::string> openableLink(std::string_view text);

// Opens a link with the desktop's default handler: `xdg-open` gets it as its one
// argument, never parsed by a shell. Returns once the opener is started; no
// thread of ours waits for it.
void openLinkWithDefaultHandler(const std::string& url);

}  // namespace quorveline::nearby
