#include "NearbyShare/manager/nearby_connection_manager.h"

#include <algorithm>
#include <future>

#include <asio/ip/tcp.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>

#include "NearbyShare/engine/byte_strings.h"
#include "NearbyShare/engine/tcp_transport.h"
#include "NearbyShare/manager/computer_name.h"
#include "NearbyShare/manager/send_side_state.h"
#include "NearbyShare/manager/service_name.h"
#include "NearbyShare/receiver/download_folder.h"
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
    // What a crash or a power cut left of files being received.
    if (const std::size_t removed = DownloadFolder::removeLeftovers(config_.downloads))
        log_.notice("arquivos incompletos de uma execução anterior removidos: " +
                    std::to_string(removed));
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

void NearbyConnectionManager::shutDown() {
    becomeInvisible();
    std::vector<std::shared_ptr<InboundNearbyConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, connection] : activeConnections_)
            connections.push_back(connection);
    }
    if (connections.empty())
        return;
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    asio::post(strand_, [connections = std::move(connections), closed] {
        for (const auto& connection : connections)
            connection->closeNow();
        closed->set_value();
    });
    done.wait_for(closeAllWait);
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
    listener->acceptor.async_accept(strand_, [weak, listener](const asio::error_code& error,
                                                              asio::ip::tcp::socket socket) {
        auto self = weak.lock();
        if (!self || !listener->acceptor.is_open() || error == asio::error::operation_aborted)
            return;
        if (error) {
            // Out of descriptors, as a rule: the pending connection stays
            // pending, so trying again at once would only spin.
            self->acceptAfterFailure(error.message());
            return;
        }
        asio::error_code endpointError;
        const auto remote = socket.remote_endpoint(endpointError);
        const std::string address = endpointError ? std::string("?") : remote.address().to_string();
        if (auto refusal = self->refusalFor(address)) {
            self->logFolded(self->refusalLines_, *refusal);
            asio::error_code ignored;
            socket.close(ignored);
        } else if (!self->makeRoomFor(address)) {
            self->waitForRoom(std::make_shared<asio::ip::tcp::socket>(std::move(socket)), address);
            return;
        } else {
            self->adoptInbound(TcpTransport::create(std::move(socket), maxQueuedBytesPerPeer),
                               address);
        }
        self->acceptNext();
    });
}

void NearbyConnectionManager::waitForRoom(std::shared_ptr<asio::ip::tcp::socket> socket,
                                          std::string address) {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (!listener || !listener->acceptor.is_open()) {
        asio::error_code ignored;
        socket->close(ignored);
        return;
    }
    if (makeRoomFor(address)) {
        adoptInbound(TcpTransport::create(std::move(*socket), maxQueuedBytesPerPeer), address);
        acceptNext();
        return;
    }
    logFolded(refusalLines_, "Connection from " + address +
                                 " waits: " + std::to_string(config_.maxHandshakes) +
                                 " connections already without an offer, none to close yet");
    auto timer = std::make_shared<asio::steady_timer>(strand_, roomRetryDelay);
    std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
    timer->async_wait([weak, timer, socket, address](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self)
            return;
        self->waitForRoom(socket, address);
    });
}

void NearbyConnectionManager::acceptAfterFailure(const std::string& reason) {
    std::shared_ptr<Listener> listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    logFolded(acceptFailureLines_, "Accepting a connection failed: " + reason);
    auto timer = std::make_shared<asio::steady_timer>(strand_, acceptRetryDelay);
    std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
    timer->async_wait([weak, listener, timer](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self)
            return;
        {
            // A listener closed or replaced meanwhile has no loop to resume.
            std::lock_guard lock(self->mutex_);
            if (self->listener_ != listener)
                return;
        }
        self->acceptNext();
    });
}

std::optional<std::string> NearbyConnectionManager::refusalFor(const std::string& address) const {
    std::lock_guard lock(mutex_);
    const auto it = handshakesPerAddress_.find(address);
    if (it != handshakesPerAddress_.end() && it->second >= config_.maxHandshakesPerAddress) {
        return "Connection from " + address +
               " refused: " + std::to_string(config_.maxHandshakesPerAddress) +
               " connections from it already without an offer";
    }
    return std::nullopt;
}

bool NearbyConnectionManager::makeRoomFor(const std::string& address) {
    std::shared_ptr<InboundNearbyConnection> victim;
    std::string victimAddress;
    {
        std::lock_guard lock(mutex_);
        if (handshaking_.size() < config_.maxHandshakes || handshaking_.empty())
            return true;
        // A newcomer has made no progress: only those that have made none
        // either may be closed for it, never one that sent its client init.
        // Those that just arrived are spared, so a sender whose first frames
        // are on their way is not closed before they are read. The one closed
        // is drawn at random, so no one can tell whose turn it is, from those
        // that have sent nothing at all while there are any.
        const auto sparedSince = std::chrono::steady_clock::now() - sparedAfterArrival;
        std::vector<const std::string*> silent;
        std::vector<const std::string*> heard;
        for (const auto& [id, handshake] : handshaking_) {
            if (handshake.arrived > sparedSince)
                continue;
            const auto it = activeConnections_.find(id);
            if (it == activeConnections_.end() || it->second->handshakeProgress() != 0)
                continue;
            (it->second->heardFrom() ? heard : silent).push_back(&id);
        }
        const auto& drawable = silent.empty() ? heard : silent;
        if (drawable.empty())
            return false;
        const std::string& id =
            *drawable[static_cast<std::uint64_t>(randomInt64()) % drawable.size()];
        const auto it = activeConnections_.find(id);
        if (it == activeConnections_.end())
            return true;
        victim = it->second;
        victimAddress = handshaking_[id].address;
    }
    const std::string reason = "Connection from " + victimAddress + " dropped for one from " +
                               address + ": " + std::to_string(config_.maxHandshakes) +
                               " connections already without an offer";
    logFolded(refusalLines_, reason);
    victim->dropUnfinished(reason);
    return true;
}

void NearbyConnectionManager::logFolded(FoldedLogLines& lines, std::string line) {
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        out = lines.take(std::move(line), config_.clock->uptime());
    }
    for (const auto& text : out)
        log_.notice(text);
}

void NearbyConnectionManager::logFoldedBeforeOffer(const std::string& kind, LogLevel level,
                                                   std::string line) {
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        auto it = beforeOfferLines_.find(kind);
        if (it == beforeOfferLines_.end())
            it = beforeOfferLines_.try_emplace(kind, refusalLogInterval, 1, kind).first;
        out = it->second.take(std::move(line), config_.clock->uptime());
    }
    for (const auto& text : out)
        log_.write(level, text);
}

std::shared_ptr<InboundNearbyConnection> NearbyConnectionManager::adopt(
    std::shared_ptr<NearbyTransport> transport) {
    return adoptInbound(std::move(transport), std::nullopt);
}

std::shared_ptr<InboundNearbyConnection> NearbyConnectionManager::adoptInbound(
    std::shared_ptr<NearbyTransport> transport, std::optional<std::string> address) {
    InboundNearbyConnection::Options options;
    options.downloads = config_.downloads;
    options.clock = config_.clock;
    options.appPoster = config_.appPoster;
    options.linkOpener = config_.linkOpener;
    options.progress = config_.progress;
    options.consentPollInterval = config_.consentPollInterval;
    options.handshakeTimeout = config_.handshakeTimeout;
    options.clientInitTimeout = config_.clientInitTimeout;
    options.holdingBudget = holdingBudget_;
    const std::string id = newUppercaseUuid();
    if (address) {
        std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
        options.handshakeOver = [weak, id] {
            if (auto self = weak.lock())
                self->handshakeOver(id);
        };
        options.logBeforeOffer = [weak](const std::string& kind, LogLevel level, std::string line) {
            if (auto self = weak.lock())
                self->logFoldedBeforeOffer(kind, level, std::move(line));
        };
    }
    auto connection =
        InboundNearbyConnection::create(std::move(transport), id, strand_, std::move(options));
    connection->setDelegate(
        std::static_pointer_cast<InboundNearbyConnectionDelegate>(shared_from_this()));
    {
        std::lock_guard lock(mutex_);
        activeConnections_[id] = connection;
        if (address) {
            handshaking_[id] = Handshake{*address, std::chrono::steady_clock::now()};
            ++handshakesPerAddress_[*address];
        }
    }
    asio::post(strand_, [connection] { connection->start(); });
    return connection;
}

void NearbyConnectionManager::handshakeOver(const std::string& id) {
    std::lock_guard lock(mutex_);
    const auto it = handshaking_.find(id);
    if (it == handshaking_.end())
        return;
    const auto count = handshakesPerAddress_.find(it->second.address);
    if (count != handshakesPerAddress_.end() && --count->second == 0)
        handshakesPerAddress_.erase(count);
    handshaking_.erase(it);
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
