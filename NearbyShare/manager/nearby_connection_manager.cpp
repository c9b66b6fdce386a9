#include "NearbyShare/manager/nearby_connection_manager.h"

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>

#include "NearbyShare/engine/tcp_transport.h"
#include "NearbyShare/manager/computer_name.h"
#include "NearbyShare/manager/send_side_state.h"
#include "NearbyShare/manager/service_name.h"
#include "NearbyShare/receiver/shared_link.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"

namespace quorveline::nearby {

struct NearbyConnectionManager::Listener {
    explicit Listener(asio::any_io_executor strand) : acceptor(strand) {}
    asio::ip::tcp::acceptor acceptor;
};

std::shared_ptr<NearbyConnectionManager> NearbyConnectionManager::create(
    asio::any_io_executor executor, Config config, std::shared_ptr<ServiceAdvertiser> advertiser) {
    std::shared_ptr<NearbyConnectionManager> manager(
        new NearbyConnectionManager(std::move(executor), std::move(config)));
    if (advertiser) {
        manager->advertiser_ = std::move(advertiser);
    } else {
        auto avahi = std::make_shared<AvahiServiceAdvertiser>();
        std::weak_ptr<NearbyConnectionManager> weak = manager;
        // The name is a binary record: a suffix Avahi would add breaks it, so a
        // taken name gets a new endpoint id instead.
        avahi->setCollisionRenamer([weak](const std::string& taken) {
            if (auto self = weak.lock())
                return self->renameAfterCollision();
            return taken;
        });
        manager->advertiser_ = std::move(avahi);
    }
    return manager;
}

NearbyConnectionManager::NearbyConnectionManager(asio::any_io_executor executor, Config config)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      config_(std::move(config)),
      endpointId_(generateEndpointId()),
      send_(std::make_unique<SendSide>()) {
    if (!config_.endpointId.empty())
        endpointId_ = config_.endpointId;
    if (config_.computerName.empty())
        config_.computerName = localComputerName();
    if (!config_.clock)
        config_.clock = SystemClock::shared();
    if (!config_.appPoster)
        config_.appPoster = inlinePoster();
    if (!config_.linkOpener)
        config_.linkOpener = openLinkWithDefaultHandler;
}

NearbyConnectionManager::~NearbyConnectionManager() {
    if (advertiser_)
        advertiser_->withdraw();
}

void NearbyConnectionManager::setMainAppDelegate(std::shared_ptr<MainAppDelegate> delegate) {
    std::lock_guard lock(mutex_);
    mainAppDelegate_ = std::move(delegate);
}

void NearbyConnectionManager::becomeVisible() {
    {
        std::lock_guard lock(mutex_);
        if (listener_)
            return;
        auto listener = std::make_shared<Listener>(strand_);
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(config_.listenAddress), 0);
        listener->acceptor.open(endpoint.protocol());
        listener->acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
        listener->acceptor.bind(endpoint);
        listener->acceptor.listen();
        port_ = listener->acceptor.local_endpoint().port();
        listener_ = std::move(listener);
    }
    log_.info("Listening on port " + std::to_string(*port()));
    acceptNext();
    publish();
}

void NearbyConnectionManager::becomeInvisible() {
    std::shared_ptr<Listener> listener;
    std::vector<std::shared_ptr<InboundNearbyConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        listener = std::move(listener_);
        listener_.reset();
        port_.reset();
        for (const auto& [id, connection] : activeConnections_)
            connections.push_back(connection);
    }
    advertiser_->withdraw();
    if (listener) {
        asio::post(strand_, [listener] {
            asio::error_code ignored;
            listener->acceptor.close(ignored);
        });
    }
    for (const auto& connection : connections)
        connection->declineIfWaiting();
}

void NearbyConnectionManager::publish() {
    ServiceAdvertisement service;
    {
        std::lock_guard lock(mutex_);
        if (!port_)
            return;
        service.name = serviceName(endpointId_);
        service.port = *port_;
    }
    service.type = quickShareServiceType;
    service.txt["n"] = advertisedEndpointInfo(config_.computerName);
    advertiser_->publish(service);
}

std::string NearbyConnectionManager::renameAfterCollision() {
    std::lock_guard lock(mutex_);
    endpointId_ = generateEndpointId();
    log_.notice("Service name taken; new endpoint id " + endpointId_);
    return serviceName(endpointId_);
}

void NearbyConnectionManager::acceptNext() {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener)
        return;
    std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
    listener->acceptor.async_accept(
        strand_, [weak, listener](const asio::error_code& error, asio::ip::tcp::socket socket) {
            auto self = weak.lock();
            if (!self || !listener->acceptor.is_open())
                return;
            if (!error)
                self->adopt(TcpTransport::create(std::move(socket)));
            self->acceptNext();
        });
}

std::shared_ptr<InboundNearbyConnection> NearbyConnectionManager::adopt(
    std::shared_ptr<NearbyTransport> transport) {
    InboundNearbyConnection::Options options;
    options.downloads = config_.downloads;
    options.clock = config_.clock;
    options.appPoster = config_.appPoster;
    options.linkOpener = config_.linkOpener;
    options.progress = config_.progress;
    options.consentPollInterval = config_.consentPollInterval;
    auto connection = InboundNearbyConnection::create(std::move(transport), newUppercaseUuid(),
                                                      strand_, std::move(options));
    connection->setDelegate(
        std::static_pointer_cast<InboundNearbyConnectionDelegate>(shared_from_this()));
    {
        std::lock_guard lock(mutex_);
        activeConnections_[connection->id()] = connection;
    }
    asio::post(strand_, [connection] { connection->start(); });
    return connection;
}

void NearbyConnectionManager::submitUserConsent(const std::string& transferId, bool accept) {
    std::shared_ptr<InboundNearbyConnection> connection;
    {
        std::lock_guard lock(mutex_);
        auto it = activeConnections_.find(transferId);
        if (it == activeConnections_.end())
            return;
        connection = it->second;
    }
    connection->submitUserConsent(accept);
}

void NearbyConnectionManager::obtainUserConsent(const TransferMetadata& transfer,
                                                const RemoteDeviceInfo& device,
                                                InboundNearbyConnection&) {
    std::shared_ptr<MainAppDelegate> delegate;
    {
        std::lock_guard lock(mutex_);
        delegate = mainAppDelegate_;
    }
    if (delegate)
        delegate->obtainUserConsent(transfer, device);
}

void NearbyConnectionManager::connectionWasTerminated(InboundNearbyConnection& connection,
                                                      const std::optional<NearbyError>& error) {
    std::shared_ptr<MainAppDelegate> delegate;
    std::shared_ptr<InboundNearbyConnection> keep;
    {
        std::lock_guard lock(mutex_);
        delegate = mainAppDelegate_;
        auto it = activeConnections_.find(connection.id());
        if (it != activeConnections_.end()) {
            keep = std::move(it->second);
            activeConnections_.erase(it);
        }
    }
    if (delegate)
        delegate->incomingTransfer(connection.id(), error);
}

std::optional<std::uint16_t> NearbyConnectionManager::port() const {
    std::lock_guard lock(mutex_);
    return port_;
}

std::string NearbyConnectionManager::endpointId() const {
    std::lock_guard lock(mutex_);
    return endpointId_;
}

std::string NearbyConnectionManager::currentServiceName() const {
    std::lock_guard lock(mutex_);
    return serviceName(endpointId_);
}

std::size_t NearbyConnectionManager::activeConnectionCount() const {
    std::lock_guard lock(mutex_);
    return activeConnections_.size();
}

}  // namespace quorveline::nearby
