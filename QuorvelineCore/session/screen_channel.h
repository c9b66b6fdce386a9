#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/trusted_peer.h"
#include "QuorvelineCore/protocol/error_code.h"
#include "QuorvelineCore/session/connection.h"

namespace quorveline {

// Where an accepted connection came from: the network listener, or the cable's
// loopback listener (with the remote port of the relay's socket).
struct ConnectionOrigin {
    std::optional<std::uint16_t> loopbackRemotePort;

    static ConnectionOrigin network() { return {}; }
    static ConnectionOrigin loopback(std::uint16_t remotePort) { return {remotePort}; }
    bool isLoopback() const { return loopbackRemotePort.has_value(); }
    friend bool operator==(const ConnectionOrigin&, const ConnectionOrigin&) = default;
};

// How a screen connection travels: over the cable (with the loopback port) or Wi-Fi.
struct ScreenTransport {
    std::optional<std::uint16_t> usbLoopbackRemotePort;

    bool isUsb() const { return usbLoopbackRemotePort.has_value(); }
    std::string description() const;
    friend bool operator==(const ScreenTransport&, const ScreenTransport&) = default;
};

// Why a screen connection was admitted.
struct ScreenAuthorization {
    enum class Kind { invite, loopback, needsConsent };
    Kind kind = Kind::needsConsent;
    std::optional<Uuid> screenId;  // set for `invite`

    std::string description() const;
    friend bool operator==(const ScreenAuthorization&, const ScreenAuthorization&) = default;
};

// What the server knows of a connection whose first frame asked for the screen role.
struct ScreenChannelRequest {
    std::string declaredDeviceId;
    Bytes fingerprint;
    std::optional<TrustedPeer> peer;
    bool hostsScreen = false;
    std::optional<std::string> screenToken;
    ConnectionOrigin origin;
};

struct ScreenChannelDecision {
    std::optional<ScreenAuthorization> accepted;  // set when admitted
    ErrorCode code = ErrorCode::unauthorized;     // the refusal's code and text otherwise
    std::string message;

    static ScreenChannelDecision accept(ScreenAuthorization authorization) {
        return {std::move(authorization), ErrorCode::unauthorized, {}};
    }
    static ScreenChannelDecision refuse(ErrorCode code, std::string message) {
        return {std::nullopt, code, std::move(message)};
    }
};

// Admits or refuses screen connections (one-shot invitations, cable, consent).
// Called on the server's strand.
class ScreenChannelPolicy {
  public:
    virtual ~ScreenChannelPolicy() = default;
    virtual ScreenChannelDecision authorize(const ScreenChannelRequest& request) = 0;
};

// A screen connection handed from the control server to the screen host, which
// owns it from then on.
struct ScreenChannelOffer {
    TrustedPeer peer;
    std::shared_ptr<Connection> connection;
    asio::any_io_executor executor;  // the strand the connection reports on
    Bytes leftover;                  // bytes received after the screen hello
    ScreenTransport transport;
    ScreenAuthorization authorization;
};

}  // namespace quorveline
