#pragma once

// The cable link as the monitor model drives it: its events, its policy and
// its operations. The link itself (libusb watcher, accessory switch, relay)
// lives with the screen engine; the model sees only this interface.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineScreen/host/screen_types.h"
#include "QuorvelineScreen/usb/usb_link_types.h"

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// The policy, the devices and the reasons a device gave up are the cable
// link's own values.
using ::quorveline::UsbDeviceInfo;
using ::quorveline::UsbPolicy;
using ::quorveline::UsbUnresponsiveReason;
std::string_view rawValue(UsbUnresponsiveReason reason);

struct UsbLinkEvent {
    enum class Kind {
        arrived,
        switching,
        awaitingMacAllow,
        awaitingApp,
        tabletStatus,
        linked,
        unresponsive,
        removed
    };
    Kind kind = Kind::removed;
    std::string serial;
    // `arrived` only.
    UsbDeviceInfo info;
    bool offered = false;
    // `tabletStatus` only: 1 not paired, 2 locked, 3 awaiting the user, 4 ready.
    std::uint8_t code = 0;
    // `unresponsive` only.
    UsbUnresponsiveReason reason = UsbUnresponsiveReason::linkFailures;

    static UsbLinkEvent arrived(UsbDeviceInfo info, bool offered) {
        UsbLinkEvent e = of(Kind::arrived, info.serial);
        e.info = std::move(info);
        e.offered = offered;
        return e;
    }
    static UsbLinkEvent of(Kind kind, std::string serial) {
        UsbLinkEvent e;
        e.kind = kind;
        e.serial = std::move(serial);
        return e;
    }
    static UsbLinkEvent tabletStatus(std::string serial, std::uint8_t code) {
        UsbLinkEvent e = of(Kind::tabletStatus, std::move(serial));
        e.code = code;
        return e;
    }
    static UsbLinkEvent unresponsive(std::string serial, UsbUnresponsiveReason reason) {
        UsbLinkEvent e = of(Kind::unresponsive, std::move(serial));
        e.reason = reason;
        return e;
    }
    bool operator==(const UsbLinkEvent&) const = default;
};

// The USB cable link. Every member may be called from any thread.
class UsbScreenLinking {
  public:
    virtual ~UsbScreenLinking() = default;
    virtual EventStream<UsbLinkEvent>& events() = 0;
    virtual void setPolicy(const UsbPolicy& policy) = 0;
    virtual void start() = 0;
    // Closes every link and returns switched devices to normal mode; blocks
    // until done and emits nothing.
    virtual void stop() = 0;
    virtual void use(const std::string& serial) = 0;
    virtual void ignore(const std::string& serial) = 0;
    virtual void retry(const std::string& serial) = 0;
    virtual std::optional<UsbOrigin> origin(std::uint16_t loopbackPort) const = 0;
};

// Removes the serials from the link's list of tablets whose app already
// answered over the cable ("screen.usb.jaAbriram").
void forgetOpenedSerials(const std::vector<std::string>& serials, Defaults& defaults);

}  // namespace quorveline::app
