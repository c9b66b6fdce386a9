#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/bonjour_browser.h"
#include "QuorvelineCore/identity/device_identity_providing.h"

namespace quorveline {

// What the application sees of discovery: owns one BonjourBrowser that leaves
// out this computer's own device id, starts and stops it, and relays each of
// its events, in order, on an event stream of its own.
class DiscoveryService : public std::enable_shared_from_this<DiscoveryService> {
  public:
    struct DevicesChanged {
        std::vector<DiscoveredDevice> devices;
        bool operator==(const DevicesChanged&) const = default;
    };
    struct BrowserStateChanged {
        BonjourBrowser::State state;
        bool operator==(const BrowserStateChanged&) const = default;
    };
    using MalformedAnnouncement = BonjourBrowser::MalformedAnnouncement;
    using Event = std::variant<DevicesChanged, BrowserStateChanged, MalformedAnnouncement>;
    using Handler = std::function<void(const Event&)>;
    using Registration = std::uint64_t;

    // Creates the browser, which leaves out `identity`'s device id; starts nothing.
    static std::shared_ptr<DiscoveryService> create(
        asio::any_io_executor executor, std::shared_ptr<const DeviceIdentityProviding> identity,
        ServiceBrowserFactory platform, std::shared_ptr<const Clock> clock = SystemClock::shared());

    // Registers the only consumer, replacing an earlier one. Nothing is
    // replayed: it gets the events relayed after its registration ran.
    Registration events(Poster poster, Handler handler);
    void endEvents(Registration registration);

    // Starts the browser and relaying; the first relayed event is the browser's
    // current list. A second start() while started does nothing.
    void start();
    // Ends relaying, then stops the browser; what the browser says while
    // stopping (its empty list included) need not be relayed.
    void stop();

    const std::shared_ptr<const DeviceIdentityProviding>& identity() const { return identity_; }
    const std::shared_ptr<BonjourBrowser>& browser() const { return browser_; }

  private:
    DiscoveryService(asio::any_io_executor executor,
                     std::shared_ptr<const DeviceIdentityProviding> identity,
                     ServiceBrowserFactory platform, std::shared_ptr<const Clock> clock);
    void emit(Event event);

    Log log_ = Log::core("discovery");
    std::shared_ptr<BonjourBrowser> browser_;
    asio::strand<asio::any_io_executor> strand_;
    const std::shared_ptr<const DeviceIdentityProviding> identity_;

    std::mutex lifecycleMutex_;  // start() and stop() may come from any thread
    std::optional<BonjourBrowser::Registration> relay_;

    // On the strand only.
    std::optional<EventStream<Event>> continuation_;
    Registration registration_ = 0;
    std::atomic<Registration> nextRegistration_{0};
};

}  // namespace quorveline
