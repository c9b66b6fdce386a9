#include "NearbyShare/manager/nearby_connection_manager.h"

#include <algorithm>
#include <chrono>
#include <future>
#include <tuple>
#include <vector>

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

struct NearbyConnectionManager::Waiting {
    asio::ip::tcp::socket socket;
    std::string address;
    std::chrono::steady_clock::time_point arrived;
    // Whether bytes from it wait unread; once there, they stay until read.
    bool heard = false;
    std::chrono::steady_clock::time_point lookedAt{};
};

namespace {

// How often a waiting newcomer's socket is asked whether bytes arrived, and
// how long one that sent nothing yet is taken for one whose first bytes are
// on their way.
constexpr std::chrono::milliseconds waitingLookInterval{20};
constexpr std::chrono::milliseconds waitingFirstBytesGrace{250};

}  // namespace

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
        std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
        asio::post(strand_, [listener, weak] {
            asio::error_code ignored;
            listener->acceptor.close(ignored);
            if (auto self = weak.lock()) {
                self->waiting_.clear();
                self->waitingPerAddress_.clear();
            }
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
    listener->acceptor.async_accept(
        strand_, [weak, listener](const asio::error_code& error, asio::ip::tcp::socket socket) {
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
            std::string address = endpointError ? std::string("?") : remote.address().to_string();
            self->admit(std::move(socket), std::move(address));
            self->acceptNext();
        });
}

void NearbyConnectionManager::admit(asio::ip::tcp::socket socket, std::string address) {
    if (auto refusal = refusalFor(address)) {
        logFolded(refusalLines_, *refusal);
        strike(address);
        asio::error_code ignored;
        socket.close(ignored);
        return;
    }
    if (waiting_.empty() && placeFor(address)) {
        adoptInbound(TcpTransport::create(std::move(socket), maxQueuedBytesPerPeer), address);
        return;
    }
    ++waitingPerAddress_[address];
    waiting_.push_back(std::make_unique<Waiting>(
        Waiting{std::move(socket), std::move(address), std::chrono::steady_clock::now()}));
    admitWaiting();
}

void NearbyConnectionManager::admitWaiting() {
    const auto now = std::chrono::steady_clock::now();
    // Lower gets a place first, the highest is closed past the limit:
    // addresses struck lately after the others, then those silent past the
    // first bytes' grace, then the later arrivals before the earlier ones (a
    // phone that just came goes before a crowd that came before it; of a
    // crowd, those that waited longest make way).
    const auto order = [&](Waiting& w) {
        if (!w.heard && now - w.lookedAt >= waitingLookInterval) {
            asio::error_code error;
            w.heard = w.socket.available(error) > 0 || error;
            w.lookedAt = now;
        }
        const bool silent = !w.heard && now - w.arrived >= waitingFirstBytesGrace;
        return std::tuple(struck(w.address, now), silent, now - w.arrived);
    };
    const auto forget = [&](std::size_t index) {
        auto it = waitingPerAddress_.find(waiting_[index]->address);
        if (it != waitingPerAddress_.end() && --it->second == 0)
            waitingPerAddress_.erase(it);
        auto waiter = std::move(waiting_[index]);
        waiting_.erase(waiting_.begin() + static_cast<std::ptrdiff_t>(index));
        return waiter;
    };
    while (!waiting_.empty()) {
        std::vector<std::tuple<bool, bool, std::chrono::steady_clock::duration>> keys;
        keys.reserve(waiting_.size());
        for (const auto& waiter : waiting_)
            keys.push_back(order(*waiter));
        if (waiting_.size() > config_.maxWaiting) {
            const auto last =
                static_cast<std::size_t>(std::max_element(keys.begin(), keys.end()) - keys.begin());
            auto waiter = forget(last);
            logFolded(refusalLines_, "Connection from " + waiter->address +
                                         " closed unread: " + std::to_string(config_.maxWaiting) +
                                         " connections already wait for a place");
            strike(waiter->address);
            asio::error_code ignored;
            waiter->socket.close(ignored);
            continue;
        }
        const auto first =
            static_cast<std::size_t>(std::min_element(keys.begin(), keys.end()) - keys.begin());
        if (!placeFor(waiting_[first]->address)) {
            logFolded(refusalLines_, "Connection from " + waiting_[first]->address +
                                         " waits: " + std::to_string(config_.maxHandshakes) +
                                         " connections already without an offer, none silent for " +
                                         std::to_string(config_.progressGrace.count()) + " ms");
            checkWaitingLater();
            return;
        }
        auto waiter = forget(first);
        adoptInbound(TcpTransport::create(std::move(waiter->socket), maxQueuedBytesPerPeer),
                     waiter->address);
    }
}

void NearbyConnectionManager::checkWaitingLater() {
    if (waitingCheckArmed_)
        return;
    waitingCheckArmed_ = true;
    auto timer = std::make_shared<asio::steady_timer>(strand_, waitingCheckInterval);
    std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
    timer->async_wait([weak, timer](const asio::error_code& error) {
        auto self = weak.lock();
        if (error || !self)
            return;
        self->waitingCheckArmed_ = false;
        self->admitWaiting();
    });
}

void NearbyConnectionManager::strike(const std::string& address) {
    const auto now = std::chrono::steady_clock::now();
    if (strikes_.size() >= maxRememberedAddresses && !strikes_.contains(address)) {
        std::erase_if(strikes_,
                      [&](const auto& entry) { return now - entry.second >= strikeMemory; });
        if (strikes_.size() >= maxRememberedAddresses)
            strikes_.clear();
    }
    strikes_[address] = now;
}

bool NearbyConnectionManager::struck(const std::string& address,
                                     std::chrono::steady_clock::time_point now) const {
    const auto it = strikes_.find(address);
    return it != strikes_.end() && now - it->second < strikeMemory;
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
    std::size_t count = 0;
    if (const auto it = waitingPerAddress_.find(address); it != waitingPerAddress_.end())
        count += it->second;
    {
        std::lock_guard lock(mutex_);
        if (const auto it = handshakesPerAddress_.find(address); it != handshakesPerAddress_.end())
            count += it->second;
    }
    if (count >= config_.maxHandshakesPerAddress) {
        return "Connection from " + address +
               " refused: " + std::to_string(config_.maxHandshakesPerAddress) +
               " connections from it already without an offer";
    }
    return std::nullopt;
}

bool NearbyConnectionManager::placeFor(const std::string& address) {
    std::shared_ptr<InboundNearbyConnection> victim;
    std::string victimAddress;
    std::chrono::steady_clock::duration victimSilence{};
    {
        std::lock_guard lock(mutex_);
        if (handshaking_.size() < config_.maxHandshakes || handshaking_.empty())
            return true;
        // Progress, not how far a connection got, keeps its place: the one
        // closed is silent past the grace, from an address struck lately if
        // there is one, and the one silent longest among those; a peer whose
        // bytes keep arriving, or whose reading this side paused, is never
        // closed.
        const auto now = std::chrono::steady_clock::now();
        bool victimStruck = false;
        for (const auto& [id, handshake] : handshaking_) {
            const auto it = activeConnections_.find(id);
            if (it == activeConnections_.end())
                continue;
            const auto silence = it->second->silence(now);
            if (silence <= config_.progressGrace)
                continue;
            const bool isStruck = struck(handshake.address, now);
            if (!victim || std::tie(isStruck, silence) > std::tie(victimStruck, victimSilence)) {
                victim = it->second;
                victimAddress = handshake.address;
                victimSilence = silence;
                victimStruck = isStruck;
            }
        }
        if (!victim)
            return false;
    }
    const std::string reason =
        "Connection from " + victimAddress + " dropped for one from " + address + ": " +
        std::to_string(config_.maxHandshakes) +
        " connections already without an offer, silent for " +
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(victimSilence).count()) +
        " ms";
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
    options.stepTimeout = config_.stepTimeout;
    options.progressGrace = config_.progressGrace;
    options.holdingBudget = holdingBudget_;
    options.peerAddress = address.value_or("");
    const std::string id = newUppercaseUuid();
    if (address) {
        std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
        options.handshakeOver = [weak, id](bool offered) {
            if (auto self = weak.lock())
                self->handshakeOver(id, offered);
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

void NearbyConnectionManager::handshakeOver(const std::string& id, bool offered) {
    {
        std::lock_guard lock(mutex_);
        const auto it = handshaking_.find(id);
        if (it == handshaking_.end())
            return;
        if (!offered)
            strike(it->second.address);
        const auto count = handshakesPerAddress_.find(it->second.address);
        if (count != handshakesPerAddress_.end() && --count->second == 0)
            handshakesPerAddress_.erase(count);
        handshaking_.erase(it);
    }
    if (!waiting_.empty()) {
        // A place is free: one that waits takes it, once this call is over.
        std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
        asio::post(strand_, [weak] {
            if (auto self = weak.lock())
                self->admitWaiting();
        });
    }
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
