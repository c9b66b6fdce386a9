#pragma once

// What the application and the cable link say to each other: the user's
// policy for cable devices, a device as shown to the user, the link's events
// and the interface the application drives the link through.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <variant>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineScreen/host/screen_types.h"

namespace quorveline {

// The loopback listener's port, or the reason there is none. The provider may
// answer on any thread, at once or later.
using RespostaDaPorta = std::function<void(std::uint16_t porta, std::exception_ptr erro)>;
using ProvedorDePorta = std::function<void(RespostaDaPorta)>;

struct UsbPolicy {
    // Serials switched to accessory mode as soon as they are plugged in.
    std::set<std::string> autoSerials;
    // Serials the user declined: not offered again.
    std::set<std::string> ignored;
    // Automatic switching allowed at all; when false, autoSerials are only offered.
    bool supported = true;
    friend bool operator==(const UsbPolicy&, const UsbPolicy&) = default;
};

struct UsbDeviceInfo {
    std::string serial;
    std::uint16_t vendorId = 0;
    std::uint16_t productId = 0;
    std::string name;
    std::uint32_t locationId = 0;
    friend bool operator==(const UsbDeviceInfo&, const UsbDeviceInfo&) = default;
};

enum class UsbUnresponsiveReason {
    macAllowTimeout,
    appTimeout,
    noAccessorySupport,
    pairingTimeout,
    tooManyResets,
    linkFailures,
};

struct UsbLinkEvent {
    // Once per device until its Removed; offered when it waits for the user.
    struct Arrived {
        UsbDeviceInfo info;
        bool offered = false;
        friend bool operator==(const Arrived&, const Arrived&) = default;
    };
    struct Switching {
        std::string serial;
        friend bool operator==(const Switching&, const Switching&) = default;
    };
    // Three seconds after a switch the device is not back: the desktop waits
    // for the user to allow the accessory.
    struct AwaitingMacAllow {
        std::string serial;
        friend bool operator==(const AwaitingMacAllow&, const AwaitingMacAllow&) = default;
    };
    struct AwaitingApp {
        std::string serial;
        friend bool operator==(const AwaitingApp&, const AwaitingApp&) = default;
    };
    // The code as the tablet sent it (1 not paired, 2 locked, 3 awaiting the
    // user, 4 ready; other values pass through).
    struct TabletStatus {
        std::string serial;
        std::uint8_t code = 0;
        friend bool operator==(const TabletStatus&, const TabletStatus&) = default;
    };
    struct Linked {
        std::string serial;
        friend bool operator==(const Linked&, const Linked&) = default;
    };
    struct Unresponsive {
        std::string serial;
        UsbUnresponsiveReason reason = UsbUnresponsiveReason::appTimeout;
        friend bool operator==(const Unresponsive&, const Unresponsive&) = default;
    };
    struct Removed {
        std::string serial;
        friend bool operator==(const Removed&, const Removed&) = default;
    };

    std::variant<Arrived, Switching, AwaitingMacAllow, AwaitingApp, TabletStatus, Linked,
                 Unresponsive, Removed>
        value;
    friend bool operator==(const UsbLinkEvent&, const UsbLinkEvent&) = default;
};

// How the application drives the cable link. Every call may come from any
// thread; stop() blocks until everything is shut down and must not be called
// from the link's own strand.
class UsbScreenLinking {
  public:
    virtual ~UsbScreenLinking() = default;
    virtual EventStream<UsbLinkEvent>& events() = 0;
    virtual void setPolicy(const UsbPolicy& policy) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void use(const std::string& serial) = 0;
    virtual void ignore(const std::string& serial) = 0;
    virtual void retry(const std::string& serial) = 0;
    // The cable behind a loopback connection, by the connection's remote port:
    // only while the relay that owns that port is connected.
    virtual std::optional<UsbOrigin> origin(std::uint16_t loopbackPort) const = 0;
};

}  // namespace quorveline
