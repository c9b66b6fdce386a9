/*
 * Builds short log texts from a screen connection's transport and authorization, such as
 * usb(50000), wifi, or invite(?) when the screen id is unset.
 */
#include "QuorvelineCore/session/screen_channel.h"

namespace quorveline {

std::string ScreenTransport::description() const {
    if (usbLoopbackRemotePort)
        return "usb(" + std::to_string(*usbLoopbackRemotePort) + ")";
    return "wifi";
}

std::string ScreenAuthorization::description() const {
    switch (kind) {
        case Kind::invite:
            return "invite(" + (screenId ? screenId->lowercased() : std::string("?")) + ")";
        case Kind::loopback:
            return "loopback";
        case Kind::needsConsent:
            return "needsConsent";
    }
    // Reached only when kind holds no named value.
    return "?";
}

}  // namespace quorveline
