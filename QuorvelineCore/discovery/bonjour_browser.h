#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/strand.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/discovered_device.h"
#include "QuorvelineCore/discovery/service_browser.h"

namespace quorveline {

// Watches the local network for the product's other devices: browses
// "_quorveline._tcp" in "local.", decodes every announcement's TXT record,
// leaves out this computer's own, and publishes the sorted device list whenever
// it changes, with its own state and every announcement it had to discard.
// All state lives on the browser's strand; start(), stop() and registration
// hop onto it and return at once.
class BonjourBrowser : public std::enable_shared_from_this<BonjourBrowser> {
  public:
    struct State {
        enum class Kind { failed, idle, browsing };
        Kind kind = Kind::idle;
        std::string failure;  // the error's text, for `failed`

        static State idle() { return {}; }
        static State browsing() { return {Kind::browsing, {}}; }
        static State failed(std::string text) { return {Kind::failed, std::move(text)}; }
        bool operator==(const State&) const = default;
    };

    struct DevicesChanged {
        std::vector<DiscoveredDevice> devices;
        bool operator==(const DevicesChanged&) const = default;
    };
    struct StateChanged {
        State state;
        bool operator==(const StateChanged&) const = default;
    };
    struct MalformedAnnouncement {
        std::string serviceName;
        std::string reason;
        bool operator==(const MalformedAnnouncement&) const = default;
    };
    using Event = std::variant<DevicesChanged, StateChanged, MalformedAnnouncement>;
    using Handler = std::function<void(const Event&)>;
    using Registration = std::uint64_t;

    // `ignoringDeviceId` is this computer's own id (none leaves nothing out).
    // Browses nothing until start().
    static std::shared_ptr<BonjourBrowser> create(
        asio::any_io_executor executor, ServiceBrowserFactory platform,
        std::optional<std::string> ignoringDeviceId,
        std::shared_ptr<const Clock> clock = SystemClock::shared());
    ~BonjourBrowser();

    // Starts browsing unless a browse already runs.
    void start();
    // Stops browsing, empties the list and publishes the empty list.
    void stop();

    // Registers the only consumer, replacing an earlier one (which then gets
    // nothing more), and hands it the current list at once, even when empty.
    // Events reach `handler` through `poster`, one at a time, in order. Events
    // emitted while no consumer is registered are dropped.
    Registration events(Poster poster, Handler handler);
    // Ends a registration; harmless when it was replaced already.
    void endEvents(Registration registration);

    State state() const;

  private:
    BonjourBrowser(asio::any_io_executor executor, ServiceBrowserFactory platform,
                   std::optional<std::string> ignoringDeviceId, std::shared_ptr<const Clock> clock);

    void startOnStrand();
    void stopOnStrand();
    void handleState(std::uint64_t generation, const BrowseState& state);
    void handleResults(std::uint64_t generation, const std::vector<BrowseResult>& results);
    void setState(State state);
    void emit(Event event);
    std::vector<DiscoveredDevice> sortedDevices() const;

    Log log_ = Log::core("browser");
    asio::strand<asio::any_io_executor> strand_;
    ServiceBrowserFactory platform_;
    const std::optional<std::string> ownDeviceId_;
    std::shared_ptr<const Clock> clock_;

    // On the strand only.
    std::unique_ptr<ServiceBrowser> browser_;
    std::uint64_t generation_ = 0;
    std::map<std::string, DiscoveredDevice> devices_;
    std::optional<EventStream<Event>> continuation_;
    Registration registration_ = 0;

    std::atomic<Registration> nextRegistration_{0};
    mutable std::mutex stateMutex_;  // written on the strand, read anywhere
    State state_;
};

}  // namespace quorveline
