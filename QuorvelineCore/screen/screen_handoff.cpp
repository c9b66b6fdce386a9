/*
 * Derives the transport from a connection's origin and renders transport and authorization as
 * text.
 */
#include "QuorvelineCore/screen/screen_handoff.h"

namespace quorveline {

ScreenTransport ScreenTransport::from(const ConnectionOrigin& origin) {
    // The port is present only for loopback origins, so it doubles as the test for the cable.
    if (const auto port = origin.remotePort())
        return usb(*port);
    return wifi();
}

std::string ScreenTransport::description() const {
    if (loopbackRemotePort_)
        return "usb(loopbackRemotePort: " + std::to_string(*loopbackRemotePort_) + ")";
    return "wifi";
}

std::string ScreenAuthorization::description() const {
    switch (kind_) {
        // The private constructor and the factories guarantee a screenId for this kind.
        case Kind::invite:
            return "invite(screenId: " + screenId_->uppercased() + ")";
        case Kind::loopback:
            return "loopback";
        case Kind::needsConsent:
            return "needsConsent";
    }
    return {};
}

}  // namespace quorveline
