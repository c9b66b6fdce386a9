#pragma once

// The object through which the application drives the cable path: it owns the
// USB watcher on a strand of its own, keeps the user's policy, forwards the
// user's choices, publishes the link's events and tells the screen host which
// cable a loopback connection came from.

#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineScreen/usb/usb_link_types.h"

namespace asio {
class io_context;
}

namespace quorveline {

class BarramentoUSB;
class RegistroDeTrocas;
class ControlServer;

class UsbScreenLinks final : public UsbScreenLinking {
  public:
    // Bool; false switches the cable link off, anything else (or nothing) leaves it on.
    static constexpr std::string_view switchDefaultsKey = "screen.usb";

    // Stand-ins for tests; the public constructor uses libusb, the defaults'
    // registry and the system clock.
    struct Dependencias {
        std::shared_ptr<BarramentoUSB> barramento;
        std::shared_ptr<RegistroDeTrocas> registro;
        std::shared_ptr<Clock> relogio;
        std::function<void(const UsbLinkEvent&)> observador;
    };

    UsbScreenLinks(asio::io_context& io, std::shared_ptr<Defaults> defaults,
                   const std::string& macDeviceId, bool macLanguageIsPortuguese,
                   ProvedorDePorta loopbackPort);
    UsbScreenLinks(asio::io_context& io, std::shared_ptr<Defaults> defaults,
                   const std::string& macDeviceId, bool macLanguageIsPortuguese,
                   ProvedorDePorta loopbackPort, Dependencias dependencias);
    ~UsbScreenLinks() override;

    EventStream<UsbLinkEvent>& events() override { return events_; }
    void setPolicy(const UsbPolicy& policy) override;
    void start() override;
    void stop() override;
    void use(const std::string& serial) override;
    void ignore(const std::string& serial) override;
    void retry(const std::string& serial) override;
    std::optional<UsbOrigin> origin(std::uint16_t loopbackPort) const override;

    // Drops serials from the list of tablets whose app already answered over the cable.
    static void forgetOpenedSerials(const std::vector<std::string>& serials,
                                    std::shared_ptr<Defaults> defaults);

  private:
    struct Interno;
    EventStream<UsbLinkEvent> events_;
    std::shared_ptr<Defaults> defaults_;
    std::unique_ptr<Interno> interno_;
};

// The port of the control server's loopback listener, opened on first use;
// the answer comes on the server's strand, so it must only hand the port on.
ProvedorDePorta provedorDoListener(std::weak_ptr<ControlServer> servidor);

}  // namespace quorveline
