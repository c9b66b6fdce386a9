#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/session/pending_pairing.h"
#include "QuorvelineCore/session/screen_channel.h"

namespace quorveline {

// Everything the control server tells the application, one value per happening,
// on one event stream. The order of the alternatives is part of the type.
namespace server_event {

struct Listening {
    std::uint16_t port = 0;
    friend bool operator==(const Listening&, const Listening&) = default;
};
struct ListenFailed {
    std::string reason;
    friend bool operator==(const ListenFailed&, const ListenFailed&) = default;
};
struct ConnectionAttempt {
    std::string from;
    friend bool operator==(const ConnectionAttempt&, const ConnectionAttempt&) = default;
};
struct ConnectionRejected {
    std::string from;
    std::string reason;
    friend bool operator==(const ConnectionRejected&, const ConnectionRejected&) = default;
};
struct SessionOpened {
    std::string deviceId;
    std::string displayName;
    friend bool operator==(const SessionOpened&, const SessionOpened&) = default;
};
struct SessionClosed {
    std::string deviceId;
    std::string reason;
    friend bool operator==(const SessionClosed&, const SessionClosed&) = default;
};
struct PairingConfirmationNeeded {
    PendingPairing pairing;
    friend bool operator==(const PairingConfirmationNeeded&,
                           const PairingConfirmationNeeded&) = default;
};
struct PairingCompleted {
    TrustedPeer peer;
    friend bool operator==(const PairingCompleted&, const PairingCompleted&) = default;
};
struct ScreenChannel {
    ScreenChannelOffer offer;
};

}  // namespace server_event

using ControlServerEvent =
    std::variant<server_event::Listening, server_event::ListenFailed,
                 server_event::ConnectionAttempt, server_event::ConnectionRejected,
                 server_event::SessionOpened, server_event::SessionClosed,
                 server_event::PairingConfirmationNeeded, server_event::PairingCompleted,
                 server_event::ScreenChannel>;

}  // namespace quorveline
