#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <asio/any_io_executor.hpp>

#include "NearbyShare/model/delegates.h"
#include "NearbyShare/receiver/inbound_nearby_connection.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/service_advertiser.h"

namespace quorveline::nearby {

// The receiving side of the engine: a TCP listener on a port the system picks,
// the DNS-SD advertisement that makes this computer visible in senders' share
// sheets, and the registry of receiving connections. Connections run on one
// strand; the registry has its own lock; the application is called through
// its poster.
class NearbyConnectionManager final : public InboundNearbyConnectionDelegate,
                                      public std::enable_shared_from_this<NearbyConnectionManager> {
  public:
    struct Config {
        std::filesystem::path downloads;
        std::string computerName;                                // empty: localComputerName()
        std::function<void(const std::string& url)> linkOpener;  // empty: xdg-open
        Poster appPoster;                                        // empty: inline
        std::shared_ptr<const Clock> clock;                      // empty: the system clock
        std::function<void(const ReceiveProgress&)> progress;    // optional
        std::string listenAddress = "0.0.0.0";
        std::string endpointId;  // empty: drawn at random (tests fix it)
        std::chrono::milliseconds consentPollInterval{500};
    };

    // `advertiser` empty: an Avahi advertiser that answers a name collision with
    // a new endpoint id.
    static std::shared_ptr<NearbyConnectionManager> create(
        asio::any_io_executor executor, Config config,
        std::shared_ptr<ServiceAdvertiser> advertiser = nullptr);
    ~NearbyConnectionManager() override;

    // Set once, before becomeVisible().
    void setMainAppDelegate(std::shared_ptr<MainAppDelegate> delegate);

    // Starts listening and publishes the service. Throws std::system_error when
    // no port can be bound. A second call while visible does nothing.
    void becomeVisible();
    // Withdraws the service, closes the listener and declines waiting offers.
    // Transfers already accepted go on.
    void becomeInvisible();

    // The user's answer to the offer of that connection; unknown ids are ignored.
    void submitUserConsent(const std::string& transferId, bool accept);

    std::optional<std::uint16_t> port() const;
    std::string endpointId() const;
    std::string currentServiceName() const;
    std::size_t activeConnectionCount() const;

    // Adopts a connection as the listener would (tests and benchmarks).
    std::shared_ptr<InboundNearbyConnection> adopt(std::shared_ptr<NearbyTransport> transport);

    // InboundNearbyConnectionDelegate
    void obtainUserConsent(const TransferMetadata& transfer, const RemoteDeviceInfo& device,
                           InboundNearbyConnection& connection) override;
    void connectionWasTerminated(InboundNearbyConnection& connection,
                                 const std::optional<NearbyError>& error) override;

  private:
    NearbyConnectionManager(asio::any_io_executor executor, Config config);
    void acceptNext();
    void publish();
    std::string renameAfterCollision();

    struct Listener;
    asio::any_io_executor executor_;
    asio::any_io_executor strand_;
    Config config_;
    std::shared_ptr<ServiceAdvertiser> advertiser_;
    Log log_{"dev.quorveline", "quickshare"};

    mutable std::mutex mutex_;
    std::string endpointId_;
    std::shared_ptr<Listener> listener_;
    std::optional<std::uint16_t> port_;
    std::map<std::string, std::shared_ptr<InboundNearbyConnection>> activeConnections_;
    std::shared_ptr<MainAppDelegate> mainAppDelegate_;
};

}  // namespace quorveline::nearby
