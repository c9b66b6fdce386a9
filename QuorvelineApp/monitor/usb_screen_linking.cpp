/*
 * Gives each reason for an unresponsive USB tablet a fixed text name, and removes given serials
 * from a list kept in the stored settings.
 */
#include "QuorvelineApp/monitor/usb_screen_linking.h"

#include <algorithm>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app {

std::string_view rawValue(UsbUnresponsiveReason reason) {
    switch (reason) {
        case UsbUnresponsiveReason::macAllowTimeout:
            return "macAllowTimeout";
        case UsbUnresponsiveReason::appTimeout:
            return "appTimeout";
        case UsbUnresponsiveReason::noAccessorySupport:
            return "noAccessorySupport";
        case UsbUnresponsiveReason::pairingTimeout:
            return "pairingTimeout";
        case UsbUnresponsiveReason::tooManyResets:
            return "tooManyResets";
        // Leaves the switch for the final return, which also serves a value outside the
        // enumeration.
        case UsbUnresponsiveReason::linkFailures:
            break;
    }
    return "linkFailures";
}

void forgetOpenedSerials(const std::vector<std::string>& serials, Defaults& defaults) {
    if (serials.empty())
        return;
    constexpr std::string_view key = "screen.usb.jaAbriram";
    auto list = defaults.stringListValue(key);
    if (!list)
        return;
    const auto before = list->size();
    std::erase_if(*list, [&](const std::string& s) {
        // Repeated entries of a listed serial are all removed, and the others keep their order.
        return std::find(serials.begin(), serials.end(), s) != serials.end();
    });
    // Writes only after a real removal: taking B from A, B stores A, while taking C from it stores
    // nothing.
    if (list->size() != before)
        defaults.setStringList(key, *list);
}

}  // namespace quorveline::app
