/*
 * Runs the receiving side: it listens on a TCP port, advertises it, admits connections through a
 * gate and passes their events to the app's delegate. A socket goes from the listener to the gate,
 * which places it; the manager then wraps it in a connection, and that reports its handshake back
 * to the gate. Connections and handshake bookkeeping run on one strand, while mutex_ guards what
 * other threads also reach, such as the port, the endpoint id and the active connections. Calls to
 * connections, the delegate and the advertiser are made with mutex_ released, because they may
 * come back into the manager.
 */
#include "NearbyShare/manager/nearby_connection_manager.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <span>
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
#include "QuorvelineCore/admission/admission_listener.h"
#include "QuorvelineCore/admission/descriptor_budget.h"
#include "QuorvelineCore/admission/first_message.h"
#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/free_memory.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"

namespace quorveline::nearby {

// One stretch of being visible: becomeVisible makes it and becomeInvisible lets it go. Connections
// refer to it weakly, so those that outlive it simply stop reporting to its gate.
struct NearbyConnectionManager::Listener {
    std::shared_ptr<AdmissionListener> admission;
    // Connections the gate placed whose handshake is not over, by the gate's
    // id. Strand only.
    struct Handshaking {
        // activeConnections_ does the owning; an entry here must not keep an ended connection
        // alive.
        std::weak_ptr<InboundNearbyConnection> connection;
        std::string address;
    };
    std::map<AdmissionPolicy::Id, Handshaking> handshaking;
    // Set again after each change of the map, so that handshakeCount need not touch a map that
    // belongs to the strand.
    std::atomic<std::size_t> handshakes = 0;  // its size, for any thread
    bool socketRecordsReserved = false;       // strand only
};

// What a connection the listener's gate placed keeps of its admission.
struct NearbyConnectionManager::Admitted {
    std::string address;
    std::weak_ptr<Listener> listener;
    AdmissionPolicy::Id id = 0;
};

namespace {

// The reactor keeps a record for each socket it held, never freed but kept
// for the next socket. Made one at a time while a crowd comes, those records
// lie scattered among the crowd's own memory, and once it left, each keeps
// the page it is on resident (some 11 MB after 4,500 strangers). Made
// together as the crowd begins, for as many as the listener can hold, they
// take one block instead (about 1 MB for 6,000).
void reserveSocketRecords(const asio::any_io_executor& executor, std::size_t count) {
    std::vector<asio::ip::tcp::socket> sockets;
    sockets.reserve(count);
    std::error_code error;
    // The sockets have to be open at the same time, or one record would serve them in turn. The
    // first failure, such as running out of descriptors, ends the loop, and the vector closes them
    // all on return.
    for (std::size_t i = 0; i < count && !error; ++i)
        sockets.emplace_back(executor).open(asio::ip::tcp::v4(), error);
}

// A newcomer waiting at the gate, with the address it came from.
class ListenerNewcomer final : public SocketNewcomer {
  public:
    ListenerNewcomer(asio::ip::tcp::socket socket, std::string address)
        : SocketNewcomer(std::move(socket)), address(std::move(address)) {}
    // A phone behind a relay far away, taken late beside a crowd, shows its
    // whole opening trip: its first bytes are timed from the connection.
    AdmissionPolicy::Duration connectedAgo() const override { return systemConnectedAgo(); }
    std::string address;
};

}  // namespace

std::shared_ptr<NearbyConnectionManager> NearbyConnectionManager::create(
    asio::any_io_executor executor, Config config, std::shared_ptr<ServiceAdvertiser> advertiser) {
    // weak_from_this gives nothing during construction, so the hooks that need the manager are set
    // here, once a shared_ptr owns it.
    std::shared_ptr<NearbyConnectionManager> manager(
        new NearbyConnectionManager(std::move(executor), std::move(config)));
    if (advertiser) {
        manager->advertiser_ = std::move(advertiser);
    } else {
        auto avahi = std::make_shared<AvahiServiceAdvertiser>();
        // The manager owns the advertiser and the advertiser keeps this hook, so a strong pointer
        // would make a cycle and neither would be freed.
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
    // The budget has no timer of its own here: it names a time through the wake-up hook, and
    // checkHoldingsAt calls its tick then.
    manager->holdingBudget_->lookAtMostEvery(holdingLookInterval);
    manager->holdingBudget_->setWakeUp(
        [weak = std::weak_ptr<NearbyConnectionManager>(manager)](HoldingBudget::Time at) {
            if (auto self = weak.lock())
                self->checkHoldingsAt(at);
        });
    return manager;
}

NearbyConnectionManager::NearbyConnectionManager(asio::any_io_executor executor, Config config)
    : executor_(executor),
      strand_(asio::make_strand(executor)),
      config_(std::move(config)),
      endpointId_(generateEndpointId()),
      send_(std::make_unique<SendSide>()) {
    // Empty or unset config entries get their defaults here, once, so later code can use them
    // unchecked, as logFolded does with the clock.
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
    mapBlocksApartFrom(largeBlockBytes);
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
    std::shared_ptr<Listener> listener;
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(executor_);
    {
        std::lock_guard lock(mutex_);
        // A second call while visible changes nothing; the unused acceptor is just destroyed.
        if (listener_)
            return;
        listener = std::make_shared<Listener>();
        // Port 0 lets the system choose a free port, which is read back after the bind. Since
        // listener_ is set last, an address that cannot be parsed or bound throws and leaves the
        // manager invisible.
        const asio::ip::tcp::endpoint endpoint(asio::ip::make_address(config_.listenAddress), 0);
        acceptor->open(endpoint.protocol());
        acceptor->set_option(asio::ip::tcp::acceptor::reuse_address(true));
        acceptor->bind(endpoint);
        acceptor->listen();
        port_ = acceptor->local_endpoint().port();
        // Called with mutex_ held, so createListener must not lock it.
        listener->admission = createListener(listener);
        listener_ = listener;
    }
    // port() locks mutex_, so this line has to stay outside the block above.
    log_.info("Listening on port " + std::to_string(*port()));
    // What a crash or a power cut left of files being received; this run's
    // part files are never taken.
    disk_threads::post([downloads = config_.downloads, log = log_] {
        if (const std::size_t removed = DownloadFolder::removeLeftovers(downloads))
            log.notice("arquivos incompletos de uma execução anterior removidos: " +
                       std::to_string(removed));
    });
    asio::post(strand_, [listener, acceptor = std::shared_ptr<asio::ip::tcp::acceptor>(
                                       std::move(acceptor))]() mutable {
        listener->admission->listen(
            std::make_unique<asio::ip::tcp::acceptor>(std::move(*acceptor)));
    });
    // Peers may connect as soon as they see the service. The socket has been listening since the
    // block above, so an early connection waits in the system's queue until the strand begins to
    // accept.
    publish();
}

void NearbyConnectionManager::becomeInvisible() {
    std::shared_ptr<Listener> listener;
    std::vector<std::shared_ptr<InboundNearbyConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        // Taking the pointer out under the lock lets one call alone close this listener, even when
        // two threads come here at once. The connections are copied for the same reason they are
        // elsewhere: connectionWasTerminated locks mutex_.
        listener = std::move(listener_);
        listener_.reset();
        port_.reset();
        for (const auto& [id, connection] : activeConnections_)
            connections.push_back(connection);
    }
    advertiser_->withdraw();
    if (listener) {
        // Those waiting for a place close unread; the placed ones go on.
        asio::post(strand_, [listener] { listener->admission->close(); });
    }
    for (const auto& connection : connections)
        connection->declineIfWaiting();
}

// Blocks the caller for at most closeAllWait. It must not be called from the strand, since the
// closing work posted there could not run until the wait had run out.
void NearbyConnectionManager::shutDown() {
    becomeInvisible();
    std::vector<std::shared_ptr<InboundNearbyConnection>> connections;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [id, connection] : activeConnections_)
            connections.push_back(connection);
    }
    // With no connections no callback would ever fulfil the promise, and the wait would last its
    // full time.
    if (connections.empty())
        return;
    auto closed = std::make_shared<std::promise<void>>();
    auto done = closed->get_future();
    // The count and the promise are shared because callbacks may still come after the wait gave
    // up. With three connections it goes 3, 2, 1, 0, and the last callback alone sets the promise,
    // which may be set just once.
    auto left = std::make_shared<std::atomic<std::size_t>>(connections.size());
    asio::post(strand_, [connections = std::move(connections), closed, left] {
        for (const auto& connection : connections) {
            connection->closeNow([closed, left] {
                if (--*left == 0)
                    closed->set_value();
            });
        }
    });
    done.wait_for(closeAllWait);
}

// Name and port are read under one lock so that they belong together. Without a port the manager
// has become invisible in the meantime, and nothing is advertised.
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
    // The lock is released by now: on a name collision the advertiser calls renameAfterCollision,
    // which takes it.
    advertiser_->publish(service);
}

// Called by the advertiser, which goes on with the returned name. The new id is stored before
// that, so endpointId() and currentServiceName() agree with what is advertised.
std::string NearbyConnectionManager::renameAfterCollision() {
    std::lock_guard lock(mutex_);
    endpointId_ = generateEndpointId();
    log_.notice("Service name taken; new endpoint id " + endpointId_);
    return serviceName(endpointId_);
}

// Wires the gate's decisions to the manager: the gate chooses whom to place, drop or turn away,
// and these hooks carry it out. Hooks that find the manager or the listener gone do nothing, apart
// from giving a neutral answer where one is needed.
std::shared_ptr<AdmissionListener> NearbyConnectionManager::createListener(
    const std::shared_ptr<Listener>& listener) {
    // A peer's first message is its connection request, a frame behind its
    // length and below the limit of frames before the key agreement.
    AdmissionGate::FirstMessage firstMessage{
        first_message::lengthPrefixHeadBytes, [](std::span<const std::uint8_t> head) {
            return first_message::lengthPrefixedLength(head,
                                                       NearbyConnection::maxHandshakeFrameLength);
        }};
    // The listener owns the admission and the admission keeps the hooks; strong captures would
    // keep each of them alive for good.
    std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
    std::weak_ptr<Listener> weakListener = listener;
    AdmissionGate::Hooks gateHooks;
    gateHooks.place = [weak, weakListener](std::unique_ptr<AdmissionGate::Newcomer> newcomer,
                                           AdmissionGate::Id id) {
        auto self = weak.lock();
        auto listener = weakListener.lock();
        if (!self || !listener)
            return;  // the newcomer closes unread
        // The cast holds because the newcomer hook below makes nothing but ListenerNewcomer.
        // Change both together.
        auto& accepted = static_cast<ListenerNewcomer&>(*newcomer);
        self->place(listener, std::move(accepted.socket), std::move(accepted.address), id);
    };
    gateHooks.makeWay = [weak, weakListener](AdmissionGate::Id id,
                                             AdmissionPolicy::Duration stalled,
                                             AdmissionPolicy::Action::Why why) {
        auto self = weak.lock();
        auto listener = weakListener.lock();
        if (self && listener)
            self->makeWay(*listener, id, stalled, why);
    };
    // A connection whose peer's bytes wait for the strand to read them, busy
    // with others, is not the one stalled.
    gateHooks.unreadHere = [weakListener](AdmissionGate::Id id) {
        auto listener = weakListener.lock();
        if (!listener)
            return false;
        const auto it = listener->handshaking.find(id);
        if (it == listener->handshaking.end())
            return false;
        const auto connection = it->second.connection.lock();
        return connection && connection->unreadBytesWaiting();
    };
    // The configured limits are fitted to the descriptors this process can spend. The log lines
    // below capture the fitted waiting line, so they name the limit in force and not the
    // configured one.
    const AdmissionPolicy::Limits limits =
        fitToDescriptors(config_.admission, listenerDescriptorShare());
    gateHooks.turnedAway = [weak, line = limits.waitingLine](const std::string& address) {
        if (auto self = weak.lock()) {
            self->logFolded("conexões", "closed unread", LogLevel::notice,
                            "Connection from " + address + " closed unread: " +
                                std::to_string(line) + " connections already wait for a place");
        }
    };
    gateHooks.acceptPaused = [weak, line = limits.waitingLine] {
        if (auto self = weak.lock()) {
            self->logFolded("conexões", "accepting paused", LogLevel::notice,
                            "Accepting paused: " + std::to_string(line) +
                                " connections already wait for a place");
        }
    };
    // A crowd that waited in the line and left frees what it kept there too.
    gateHooks.waiterLeft = [weak] {
        if (auto self = weak.lock())
            self->scheduleMemoryRelease();
    };
    AdmissionListener::Hooks hooks;
    // Every connection runs on the engine's strand.
    hooks.socketExecutor = [strand = strand_] { return strand; };
    hooks.newcomer = [](asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint&,
                        std::string& address) -> std::unique_ptr<AdmissionGate::Newcomer> {
        return std::make_unique<ListenerNewcomer>(std::move(socket), address);
    };
    hooks.failed = [weak](const std::error_code& error) {
        // Out of descriptors, as a rule: the pending connection stays pending,
        // and the listener tries again after a pause.
        if (auto self = weak.lock())
            self->logFolded("conexões", "accept failed: " + error.message(), LogLevel::notice,
                            "Accepting a connection failed: " + error.message());
        return true;
    };
    return AdmissionListener::create(strand_, limits, std::move(firstMessage), std::move(gateHooks),
                                     std::move(hooks));
}

// Gives a newcomer its place: it becomes a connection and is entered as handshaking. The entry is
// made after adoptInbound, which is early enough because the connection's start is only posted to
// the strand this runs on, so handshakeOver cannot come before the entry exists.
void NearbyConnectionManager::place(const std::shared_ptr<Listener>& listener,
                                    asio::ip::tcp::socket socket, std::string address,
                                    AdmissionPolicy::Id id) {
    // The address is copied here and moved into the map entry below; swapping the two would leave
    // one of them empty.
    auto connection = adoptInbound(TcpTransport::create(std::move(socket), maxQueuedBytesPerPeer),
                                   Admitted{address, listener, id});
    listener->handshaking[id] = Listener::Handshaking{connection, std::move(address)};
    listener->handshakes = listener->handshaking.size();
    // Done once per listener, when the handshakes first reach crowdPlaces, so a quiet listener
    // never pays for it.
    if (!listener->socketRecordsReserved && listener->handshakes >= crowdPlaces) {
        // As many as the listener may hold besides those open already, so
        // that the sockets open at once stay within its share.
        listener->socketRecordsReserved = true;
        const auto& policy = listener->admission->gate().policy();
        // For example, with 100 places, a line of 50 and at most 10 lingering links, 160 sockets
        // are possible; if 40 are open now, 120 records are made. The comparison below keeps the
        // unsigned difference from wrapping.
        const std::size_t most = policy.limits().places + policy.limits().waitingLine +
                                 static_cast<std::size_t>(TcpTransport::maxLingering);
        const std::size_t open = policy.placedCount() + policy.waitingCount() +
                                 static_cast<std::size_t>(TcpTransport::lingeringNow());
        if (most > open)
            reserveSocketRecords(executor_, most - open);
    }
}

// Drops a placed connection whose handshake the gate gave up on. An id that is no longer
// handshaking is ignored, as its handshake may have ended before the gate's decision arrived.
void NearbyConnectionManager::makeWay(Listener& listener, AdmissionPolicy::Id id,
                                      AdmissionPolicy::Duration age,
                                      AdmissionPolicy::Action::Why why) {
    const auto it = listener.handshaking.find(id);
    if (it == listener.handshaking.end())
        return;
    auto connection = it->second.connection.lock();
    // Moved out before the erase, which destroys the entry. The entry goes first so that the count
    // is right before the connection is ended; the later erase in handshakeOver then finds
    // nothing, which does no harm.
    const std::string address = std::move(it->second.address);
    listener.handshaking.erase(it);
    listener.handshakes = listener.handshaking.size();
    if (!connection)
        return;
    const auto& limits = listener.admission->gate().policy().limits();
    const auto millis = [](AdmissionPolicy::Duration d) {
        return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    const char* rule = "";
    std::string reason = "Connection from " + address + " dropped for a newcomer: ";
    switch (why) {
        case AdmissionPolicy::Action::Why::stalled:
            rule = "stalled";
            reason += "its peer owed it a message for " + millis(age) + " ms";
            break;
        case AdmissionPolicy::Action::Why::tooSlow:
            rule = "too slow";
            reason += "at the pace it arrives its message is not whole within " +
                      millis(limits.finishWithin) + " ms of its turn";
            break;
        case AdmissionPolicy::Action::Why::tooLarge:
            rule = "too large";
            reason += "its message is larger than any its step owes";
            break;
    }
    // Read before dropUnfinished, so that the log shows the state the connection was dropped in.
    const std::string state = InboundNearbyConnection::stateName(connection->currentState());
    // A phone dropped on its way shows beside the crowd dropped before it
    // spoke: the rule and the state it was in make its kind.
    logFolded("conexões", std::string("dropped for a newcomer (") + rule + ") in state " + state,
              LogLevel::notice, reason + " in state " + state);
    connection->dropUnfinished(reason);
}

// Folds repeated lines of one kind so that a crowd cannot flood the log. Each subject and kind has
// its own folder, which takes the line and returns the lines to write now, possibly none.
void NearbyConnectionManager::logFolded(const std::string& subject, const std::string& kind,
                                        LogLevel level, std::string line) {
    std::vector<std::string> out;
    {
        std::lock_guard lock(mutex_);
        // The line break keeps the two parts apart: without it, "ab" with "c" and "a" with "bc"
        // would share a key.
        std::string key = subject + '\n' + kind;
        auto it = foldedLines_.find(key);
        // Bounds the map, since kinds can be made from text that varies. The shared key of a
        // subject may still be added past the bound, so the map can exceed foldedKinds by one
        // entry for each subject.
        if (it == foldedLines_.end() && foldedLines_.size() >= foldedKinds) {
            // Kinds past the bound share one count of their subject.
            key = subject + '\n';
            it = foldedLines_.find(key);
        }
        if (it == foldedLines_.end())
            it = foldedLines_.try_emplace(key, refusalLogInterval, 1, subject).first;
        out = it->second.take(std::move(line), config_.clock->uptime());
    }
    // Written after the lock is released, so slow log output does not hold up other users of
    // mutex_.
    for (const auto& text : out)
        log_.write(level, text);
}

void NearbyConnectionManager::logFoldedBeforeOffer(const std::string& subject, LogLevel level,
                                                   std::string line) {
    // Lines that differ only in their numbers fold together: "waited 120 ms" and "waited 95 ms"
    // both become the kind "waited  ms". The line itself keeps its digits.
    std::string kind = line;
    std::erase_if(kind, [](char c) { return c >= '0' && c <= '9'; });
    logFolded(subject, kind, level, std::move(line));
}

std::shared_ptr<InboundNearbyConnection> NearbyConnectionManager::adopt(
    std::shared_ptr<NearbyTransport> transport) {
    return adoptInbound(std::move(transport), std::nullopt);
}

// Builds, registers and starts a connection. Without an admission, as from adopt, none of the gate
// callbacks are set and the connection counts against no place.
std::shared_ptr<InboundNearbyConnection> NearbyConnectionManager::adoptInbound(
    std::shared_ptr<NearbyTransport> transport, std::optional<Admitted> admitted) {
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
    options.roundTripAllowance = config_.admission.roundTripAllowance;
    options.largeMessageRoom = config_.largeMessageRoom;
    options.heldByUsAllowance = config_.heldByUsAllowance;
    options.handshakeCeiling = config_.handshakeCeiling;
    options.holdingBudget = holdingBudget_;
    options.diskWork = config_.diskWork;
    options.syncPart = config_.syncPart;
    // Serves as the key in activeConnections_, and is the transfer id by which submitUserConsent
    // finds the connection.
    const std::string id = newUppercaseUuid();
    if (admitted) {
        options.peerAddress = admitted->address;
        // The gate hears of each whole message that moves the handshake on,
        // and of its end, offered or not: an end leaves nothing behind.
        options.progressed = [listener = admitted->listener,
                              gateId = admitted->id](std::size_t owedAtMost) {
            // The gate callbacks look up the listener on each call, so a connection that goes on
            // after becomeInvisible does not keep the old listener alive.
            if (auto held = listener.lock())
                held->admission->gate().progress(gateId, owedAtMost);
        };
        options.arriving = [listener = admitted->listener, gateId = admitted->id](
                               std::size_t bytes, std::size_t announced) {
            if (auto held = listener.lock())
                held->admission->gate().heard(gateId, bytes, announced);
        };
        options.heldByUs = [listener = admitted->listener, gateId = admitted->id](bool held) {
            if (auto kept = listener.lock()) {
                if (held)
                    kept->admission->gate().pausedByUs(gateId);
                else
                    kept->admission->gate().resumedByUs(gateId);
            }
        };
        options.handshakeOver = [listener = admitted->listener, gateId = admitted->id](bool) {
            if (auto held = listener.lock()) {
                // The entry and the count are cleared before the gate is told, so that a newcomer
                // placed as a result finds them up to date.
                held->handshaking.erase(gateId);
                held->handshakes = held->handshaking.size();
                held->admission->gate().leave(gateId);
            }
        };
        std::weak_ptr<NearbyConnectionManager> weak = weak_from_this();
        options.logBeforeOffer = [weak](const std::string& kind, LogLevel level, std::string line) {
            if (auto self = weak.lock())
                self->logFoldedBeforeOffer(kind, level, std::move(line));
        };
    }
    auto connection =
        InboundNearbyConnection::create(std::move(transport), id, strand_, std::move(options));
    // The delegate and the map entry must be in place before start is posted: a connection that
    // fails at once reports to connectionWasTerminated, which looks it up by id.
    connection->setDelegate(
        std::static_pointer_cast<InboundNearbyConnectionDelegate>(shared_from_this()));
    {
        std::lock_guard lock(mutex_);
        activeConnections_[id] = connection;
    }
    asio::post(strand_, [connection] { connection->start(); });
    return connection;
}

// An unknown id is ignored, since the transfer may have ended while the user was deciding. The
// copied pointer keeps the connection alive during the call, even if it is removed from the map
// meanwhile.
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
    // Called without the lock, so the delegate may answer from within this call through
    // submitUserConsent, which locks mutex_.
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
            // The map may hold the last owning pointer. Keeping it until this method returns keeps
            // the connection reference valid for the delegate call below, and runs a possible
            // destructor outside the lock.
            keep = std::move(it->second);
            activeConnections_.erase(it);
        }
    }
    if (delegate)
        delegate->incomingTransfer(connection.id(), error);
    // Posted because memoryRelease_ is used on the strand alone, and so that the release is asked
    // for after the present call has let go of the connection.
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock())
            self->scheduleMemoryRelease();
    });
}

// Strand only. The releaser is made on first use and then kept, so that repeated requests go
// through the same one.
void NearbyConnectionManager::scheduleMemoryRelease() {
    if (!memoryRelease_) {
        // A link may linger after its connection ended, keeping the
        // connection's memory until it closes: one more release follows.
        memoryRelease_ = std::make_unique<FreeMemoryRelease>(
            strand_, executor_, memoryReleaseInterval, [] { returnFreeMemoryToSystem(); },
            TcpTransport::defaultLinger + memoryReleaseInterval);
    }
    memoryRelease_->soon();
}

// Sets the one timer for the next look at the holdings. A new time replaces the old: expires_at
// cancels the pending wait, which then completes with an error and does not tick.
void NearbyConnectionManager::checkHoldingsAt(HoldingBudget::Time at) {
    if (!holdingCheck_)
        holdingCheck_ = std::make_unique<asio::steady_timer>(strand_);
    holdingCheck_->expires_at(at);
    holdingCheck_->async_wait([weak = weak_from_this()](std::error_code error) {
        auto self = weak.lock();
        if (self && !error)
            self->holdingBudget_->tick(std::chrono::steady_clock::now());
    });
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

// Counts the current listener's handshakes, so it is 0 while invisible even if some placed earlier
// are still going on. The lock guards the pointer, the atomic the number behind it.
std::size_t NearbyConnectionManager::handshakeCount() const {
    std::lock_guard lock(mutex_);
    return listener_ ? listener_->handshakes.load() : 0;
}

// Counts connections from their adoption until connectionWasTerminated, whether in the handshake
// or past it, and includes those handed to adopt.
std::size_t NearbyConnectionManager::activeConnectionCount() const {
    std::lock_guard lock(mutex_);
    return activeConnections_.size();
}

}  // namespace quorveline::nearby
