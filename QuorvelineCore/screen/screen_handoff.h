#pragma once

// The values that travel with a screen connection from the control server to
// the screen host: where the connection arrived, how it travels and why it was
// let in.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "QuorvelineCore/common/json.h"
#include "QuorvelineCore/common/uuid.h"

namespace quorveline {

// Where a control connection arrived: the loopback listener that the cable
// relay dials (with the remote port of the relay's local connection), or the
// network listener.
class ConnectionOrigin {
  public:
    enum class Kind { loopback, network };

    static ConnectionOrigin loopback(std::uint16_t remotePort) {
        return ConnectionOrigin(Kind::loopback, remotePort);
    }
    static ConnectionOrigin network() { return ConnectionOrigin(Kind::network, std::nullopt); }

    Kind kind() const { return kind_; }
    bool isLoopback() const { return kind_ == Kind::loopback; }
    // Set for `loopback` only.
    std::optional<std::uint16_t> remotePort() const { return remotePort_; }

    friend bool operator==(const ConnectionOrigin&, const ConnectionOrigin&) = default;

  private:
    ConnectionOrigin(Kind kind, std::optional<std::uint16_t> port)
        : kind_(kind), remotePort_(port) {}
    Kind kind_;
    std::optional<std::uint16_t> remotePort_;
};

enum class ScreenTransportKind { usb, wifi };

// How a screen channel reached us. Over the cable it keeps the loopback
// connection's remote port, by which the host finds the cable link behind it.
class ScreenTransport {
  public:
    static ScreenTransport usb(std::uint16_t loopbackRemotePort) {
        return ScreenTransport(ScreenTransportKind::usb, loopbackRemotePort);
    }
    static ScreenTransport wifi() {
        return ScreenTransport(ScreenTransportKind::wifi, std::nullopt);
    }
    // Loopback gives usb with the same port, network gives wifi.
    static ScreenTransport from(const ConnectionOrigin& origin);

    ScreenTransportKind kind() const { return kind_; }
    // Set for `usb` only.
    std::optional<std::uint16_t> loopbackRemotePort() const { return loopbackRemotePort_; }
    // For log lines: "usb(loopbackRemotePort: 50123)" or "wifi".
    std::string description() const;

    friend bool operator==(const ScreenTransport&, const ScreenTransport&) = default;

  private:
    ScreenTransport(ScreenTransportKind kind, std::optional<std::uint16_t> port)
        : kind_(kind), loopbackRemotePort_(port) {}
    ScreenTransportKind kind_;
    std::optional<std::uint16_t> loopbackRemotePort_;
};

// Why a screen channel was let in, which decides how the host admits it:
// `invite` (a valid one-shot invitation of ours: no question asked),
// `loopback` (no token, over the cable: the cable rules apply) or
// `needsConsent` (no token, over the network: the user decides).
class ScreenAuthorization {
  public:
    enum class Kind { invite, loopback, needsConsent };

    static ScreenAuthorization invite(const Uuid& screenId) {
        return ScreenAuthorization(Kind::invite, screenId);
    }
    static ScreenAuthorization loopback() {
        return ScreenAuthorization(Kind::loopback, std::nullopt);
    }
    static ScreenAuthorization needsConsent() {
        return ScreenAuthorization(Kind::needsConsent, std::nullopt);
    }

    Kind kind() const { return kind_; }
    // Set for `invite` only.
    const std::optional<Uuid>& screenId() const { return screenId_; }
    // For log lines: "invite(screenId: <UPPER-CASE UUID>)", "loopback" or "needsConsent".
    std::string description() const;

    friend bool operator==(const ScreenAuthorization&, const ScreenAuthorization&) = default;

  private:
    ScreenAuthorization(Kind kind, std::optional<Uuid> screenId)
        : kind_(kind), screenId_(screenId) {}
    Kind kind_;
    std::optional<Uuid> screenId_;
};

}  // namespace quorveline

template <>
struct quorveline::json::EnumStrings<quorveline::ScreenTransportKind> {
    using E = quorveline::ScreenTransportKind;
    static constexpr std::array<std::pair<E, std::string_view>, 2> values{{
        {E::usb, "usb"},
        {E::wifi, "wifi"},
    }};
};
