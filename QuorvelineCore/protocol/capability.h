#pragma once

#include <array>
#include <string_view>
#include <utility>
#include <vector>

#include "QuorvelineCore/common/json.h"

namespace quorveline {

// A feature a device announces in its hello, hello answer and pairing messages.
// Reading is lenient: a name this side does not know reads as `unknown`,
// which is written back as "?".
enum class Capability {
    filesReceive,
    filesSend,
    mirrorScreen,
    clipboardRead,
    clipboardWrite,
    commandOpenUrl,
    commandSendText,
    commandNotify,
    notificationMirror,
    screenHost,
    screenClient,
    clipboardManual,
    clipboardImage,
    drag,
    dragEdges,
    dragComputer,
    dragColor,
    unknown,
};

// Features that are never announced on their own: the application chooses
// which of them this computer offers.
bool isHostSpecific(Capability capability);

// Every capability in declaration order without the host-specific ones and
// without `unknown`: what this computer always announces.
std::vector<Capability> supportedCapabilities();

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::Capability> {
    using C = quorveline::Capability;
    static constexpr std::array<std::pair<C, std::string_view>, 18> values{{
        {C::filesReceive, "files.receive"},
        {C::filesSend, "files.send"},
        {C::mirrorScreen, "mirror.screen"},
        {C::clipboardRead, "clipboard.read"},
        {C::clipboardWrite, "clipboard.write"},
        {C::commandOpenUrl, "command.open_url"},
        {C::commandSendText, "command.send_text"},
        {C::commandNotify, "command.notify"},
        {C::notificationMirror, "notification.mirror"},
        {C::screenHost, "screen.host"},
        {C::screenClient, "screen.client"},
        {C::clipboardManual, "clipboard.manual"},
        {C::clipboardImage, "clipboard.image"},
        {C::drag, "drag"},
        {C::dragEdges, "drag.edges"},
        {C::dragComputer, "drag.computer"},
        {C::dragColor, "drag.color"},
        {C::unknown, "?"},
    }};
    static constexpr C fallback = C::unknown;
};
