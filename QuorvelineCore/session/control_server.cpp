/*
 * Runs the control server: it binds the network port, lets links in through two admission gates
 * (network and cable), and follows each admitted link from ClientHello to its end. A link goes
 * from gate to placeLink to startSession, and its channel's events then come back through handle.
 * Sessions, admissions and the record belong to strand_; the bound port, the credential source and
 * the remembered capabilities sit behind mutexes because other threads read them. Callbacks hold
 * the server weakly. An instance comes from create, and start must set the TLS parameters before a
 * port can be bound.
 */
#include "QuorvelineCore/session/control_server.h"

#include <algorithm>
#include <asio/bind_executor.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <condition_variable>
#include <future>

#include "QuorvelineCore/admission/descriptor_budget.h"
#include "QuorvelineCore/admission/first_message.h"
#include "QuorvelineCore/common/free_memory.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/accepted_link.h"
#include "QuorvelineCore/session/tls_connection.h"

namespace quorveline {

namespace {

// Runs `work` on the strand and waits for it; rethrows what it threw.
template <typename F>
void runOn(asio::strand<asio::any_io_executor>& strand, F work) {
    // The lambda captures by reference, which holds only because this thread stays here until the
    // promise is set. It must not be called from the strand itself: the posted work would queue
    // behind the handler that waits for it, and neither would go on.
    std::promise<void> done;
    auto future = done.get_future();
    asio::post(strand, [&] {
        try {
            work();
            done.set_value();
        } catch (...) {
            done.set_exception(std::current_exception());
        }
    });
    future.get();
}

}  // namespace

// The listeners and the window's callback need weak_from_this, which works only once a shared_ptr
// owns the server, so they are set up here and not in the constructor.
std::shared_ptr<ControlServer> ControlServer::create(asio::any_io_executor executor,
                                                     Dependencies dependencies, Config config) {
    std::shared_ptr<ControlServer> server(
        new ControlServer(std::move(executor), std::move(dependencies), std::move(config)));
    server->makeListeners();
    if (server->deps_.pairingWindow) {
        // Told on whichever thread closed the window, the GUI's too: it only
        // posts to the strand.
        server->invitationClosing_ = server->deps_.pairingWindow->whenClosed(
            [weak = server->weak_from_this(), strand = server->strand_] {
                // Posting through a copied strand lets this run even when the server is already
                // gone; the weak pointer is locked on the strand, where invitationClosed may touch
                // the sessions.
                asio::post(strand, [weak] {
                    if (auto self = weak.lock())
                        self->invitationClosed();
                });
            });
    }
    return server;
}

namespace {

std::string hostOf(const std::string& described) {
    // "host:port", the host of an IPv6 address in brackets.
    const auto colon = described.rfind(':');
    // The last colon is the one that counts: "[::1]:5050" gives "[::1]". Text with no colon, the
    // empty string included, comes back whole.
    return colon == std::string::npos ? described : described.substr(0, colon);
}

}  // namespace

// Builds one listener and the hooks its gate calls. The hooks reach the gate through gateOf, a
// shared slot with a weak pointer that is filled only at the end. Held strongly, the gate would
// own hooks that own the gate, and neither would be freed. A hook that finds the server or the
// gate gone does nothing.
std::shared_ptr<AdmissionListener> ControlServer::makeListener(AdmissionPolicy::Limits limits,
                                                               bool cable) {
    std::weak_ptr<ControlServer> weak = weak_from_this();
    // Filled once the listener exists: its gate is known only then.
    auto gateOf = std::make_shared<std::weak_ptr<AdmissionGate>>();
    AdmissionGate::Hooks gateHooks;
    gateHooks.place = [weak, gateOf](std::unique_ptr<AdmissionGate::Newcomer> link,
                                     AdmissionGate::Id id) {
        auto self = weak.lock();
        auto gate = gateOf->lock();
        if (self && gate)
            self->placeLink(std::move(link), AdmissionTicket{gate, id});
    };
    gateHooks.makeWay = [weak, gateOf](AdmissionGate::Id id, AdmissionPolicy::Duration stalled,
                                       AdmissionPolicy::Action::Why) {
        auto self = weak.lock();
        auto gate = gateOf->lock();
        if (self && gate)
            self->makeWayFor(gate.get(), id, stalled);
    };
    gateHooks.turnedAway = [weak, line = limits.waitingLine](const std::string& address) {
        if (auto self = weak.lock()) {
            logFolded(self->logger_, "servidor.fila-cheia",
                      "conexão de " + address + " fechada sem leitura: " + std::to_string(line) +
                          " conexões já esperam vez",
                      LogLevel::error, "conexões recusadas");
        }
    };
    // No honest phone ends its side of a link before its hello.
    gateHooks.closeWaitersWhosePeerLeft = true;
    // A crowd that waited in the line and left frees what it kept there too.
    gateHooks.waiterLeft = [weak] {
        if (auto self = weak.lock())
            self->scheduleMemoryRelease();
    };
    // A link whose peer's bytes wait in its socket, or were read and wait
    // for this strand to hear of them, not yet taken in by a busy server, is
    // not the one stalling.
    gateHooks.unreadHere = [weak, gateOf](AdmissionGate::Id id) {
        auto self = weak.lock();
        auto gate = gateOf->lock();
        if (!self || !gate)
            return false;
        // A link that no longer holds a ticket is not found in admitted_, and the answer is then
        // false: nothing unread speaks for it.
        const auto session = self->admittedSession(gate.get(), id);
        return session && (session->channel->bytesWaiting() || session->channel->newsUnhandled());
    };
    AdmissionListener::Hooks hooks;
    hooks.socketExecutor = [io = ioExecutor_]() -> asio::any_io_executor {
        // Each link's own strand, where its TLS runs.
        return asio::make_strand(io);
    };
    // Turns an accepted socket into something the gate can queue; null means the socket is not
    // taken in. `address` goes both ways: it arrives as the remote's address, and the cable branch
    // rewrites it to change how the link is counted.
    hooks.newcomer = [weak, cable](
                         asio::ip::tcp::socket socket, const asio::ip::tcp::endpoint& remote,
                         std::string& address) -> std::unique_ptr<AdmissionGate::Newcomer> {
        auto self = weak.lock();
        if (!self)
            return nullptr;
        auto strand = asio::strand<asio::any_io_executor>(socket.get_executor());
        if (!cable) {
            auto link = std::make_unique<AcceptedLink>(std::move(socket), std::move(strand),
                                                       ConnectionOrigin::network());
            link->address = address;
            // The set is filled by handleReady once a peer from that address proved to be a paired
            // device. The address is also kept on the link, so that placeLink can hand it to the
            // session for that very purpose.
            link->fromKnownAddress = self->knownAddresses_.contains(address);
            return link;
        }
        // The port only says which relay socket this is; it proves nothing.
        // Only the relay, on 127.0.0.1, may come in.
        if (!self->loopbackTls_ || !self->loopbackTls_->admits(remote)) {
            logFolded(self->logger_, "cabo.recusada",
                      "conexão de loopback recusada de " + remote.address().to_string(),
                      LogLevel::error, "conexões de loopback recusadas");
            return nullptr;
        }
        // The relay's links all come from 127.0.0.1 and carry one device's
        // traffic: they count apart from the network's.
        address = "cabo " + address;
        return std::make_unique<AcceptedLink>(std::move(socket), std::move(strand),
                                              ConnectionOrigin::loopback(remote.port()));
    };
    // Returns true when accepting should go on. On the network that is the answer to every error
    // while the server lives; on loopback an error that is not transient takes the cable listener
    // down and returns false.
    hooks.failed = [weak, cable](const std::error_code& error) {
        auto self = weak.lock();
        if (!self)
            return false;
        if (!cable) {
            // Out of descriptors or a transient failure: tried again shortly.
            logFolded(self->logger_, "servidor.aceitar." + error.message(),
                      "falha ao aceitar conexão: " + error.message(), LogLevel::error,
                      "falhas ao aceitar");
            return true;
        }
        if (AdmissionListener::isTransient(error)) {
            logFolded(self->logger_, "servidor.aceitar-loopback." + error.message(),
                      "falha ao aceitar conexão de loopback: " + error.message(), LogLevel::error,
                      "falhas ao aceitar");
            return true;
        }
        self->logger_.error("listener de loopback falhou: " + error.message());
        self->stopLoopbackListenerLocked("listener de loopback falhou: " + error.message());
        return false;
    };
    // Only the network's limits are fitted to the listener's share of descriptors; the cable's are
    // used as configured.
    auto listener = AdmissionListener::create(
        strand_, cable ? limits : fitToDescriptors(limits, listenerDescriptorShare()),
        AdmissionGate::FirstMessage{first_message::tlsClientHelloHeadBytes,
                                    first_message::tlsClientHelloLength},
        std::move(gateHooks), std::move(hooks));
    *gateOf = listener->sharedGate();
    return listener;
}

void ControlServer::makeListeners() {
    network_ = makeListener(config_.admission, false);
    cable_ = makeListener(config_.cableAdmission, true);
}

ControlServer::ControlServer(asio::any_io_executor executor, Dependencies dependencies,
                             Config config)
    : ioExecutor_(executor),
      strand_(asio::make_strand(executor)),
      deps_(std::move(dependencies)),
      config_(std::move(config)) {
    // Must be read before the default clock is filled in below, or it would always be false. With
    // an injected clock the channels are created without their timer, and heartbeatTick can drive
    // them instead.
    heartbeatOnTimer_ = !deps_.clock;
    if (!deps_.clock)
        deps_.clock = SystemClock::shared();
    // Comes after the clock's default, since the tokens take their time from the same clock.
    if (!deps_.screenInvites)
        deps_.screenInvites =
            std::make_shared<ScreenInviteTokens>(ScreenInviteTokens::defaultLifetime, deps_.clock);
}

ControlServer::~ControlServer() {
    // Whatever is still open stops reacting: its callbacks hold the server weakly.
    transferSweep_.reset();
    stopLoopbackListenerLocked("servidor parado");
    network_->close();
    cable_->close();
    for (auto& [id, session] : sessions_) {
        if (session->helloDeadline)
            session->helloDeadline->disarm();
        session->channel->close();
        // Nobody is left to hear the end; dropping the consumer frees the session.
        session->channel->events().finish();
    }
}

// A displayName "Sala" with deviceId "a1b2c3d4" gives "Sala [a1b2c3]", so two devices of the same
// name can still be told apart. An id shorter than six characters is used whole.
std::string ControlServer::serviceName(const DiscoveryRecord& record) {
    return record.displayName + " [" + record.deviceId.substr(0, 6) + "]";
}

std::vector<Capability> ControlServer::advertisedCapabilities() const {
    std::vector<Capability> list = supportedCapabilities();
    const auto supportedCount = list.size();
    for (const auto& extra : config_.extraCapabilities) {
        if (extra == Capability::unknown)
            continue;
        // The search stops at supportedCount, so extras are compared with the built-in list and
        // not with one another: an extra configured twice is listed twice. The iterators are taken
        // afresh on each pass because push_back may move the vector.
        if (std::find(list.begin(), list.begin() + supportedCount, extra) !=
            list.begin() + supportedCount)
            continue;
        list.push_back(extra);
    }
    return list;
}

// Empty until the first successful bind. listenOn writes it on the strand while callers may be on
// other threads, hence the mutex; the same mutex guards credentialSource_.
std::optional<std::uint16_t> ControlServer::port() const {
    std::lock_guard lock(portMutex_);
    return port_;
}

std::optional<SecIdentityFactory::Source> ControlServer::credentialSource() const {
    std::lock_guard lock(portMutex_);
    return credentialSource_;
}

// The credential and the record's TXT are built on the caller's thread, so a failure there throws
// before the server's listening state changes. The rest runs on the strand while the caller waits,
// so this must not be called from the strand. A port that can't be bound does not throw; it is
// told as a ListenFailed event.
void ControlServer::start(const std::optional<DiscoveryRecord>& record,
                          std::optional<std::uint16_t> forcedPort,
                          std::optional<std::uint16_t> preferredPort) {
    auto credential = SecIdentityFactory::makeIdentity(deps_.identity);
    {
        std::lock_guard lock(portMutex_);
        credentialSource_ = credential.source;
    }
    if (credential.isFallback())
        logger_.notice("credencial TLS montada em memória (build sem entitlements de Keychain)");
    // The listener only demands a client certificate; trust is decided by its
    // fingerprint once the link is ready.
    auto tls = TLSConfiguration::serverParameters(
        credential.identity, [](std::span<const std::uint8_t>) { return true; });
    if (record)
        (void)record->encodeTXT();  // an unrepresentable record fails the start
    runOn(strand_, [&] {
        tls_ = std::move(tls);
        credentialIdentity_ = credential.identity;
        parado_ = false;
        record_ = record;
        // A forced port wins over a preferred one. If the forced port is taken, the start ends in
        // ListenFailed; if the preferred one is taken, an ephemeral port is used. With neither,
        // the system picks one from the outset.
        if (forcedPort)
            listenOn(forcedPort, false);
        else if (preferredPort)
            listenOn(preferredPort, true);
        else
            listenOn(std::nullopt, false);
        forwardTransferEvents();
        scheduleTransferSweep();
    });
}

// The flag makes repeated starts attach a single consumer. Events are forwarded on whichever
// thread the coordinator raises them, which is why the work that touches sessions, transferEnded,
// is posted to the strand.
void ControlServer::forwardTransferEvents() {
    if (!deps_.transfers || repassandoTransferencias_)
        return;
    repassandoTransferencias_ = true;
    deps_.transfers->events().attach(inlinePoster(), [weak = weak_from_this()](
                                                         const TransferCoordinator::Event& event) {
        auto self = weak.lock();
        if (!self)
            return;
        std::visit(
            [&](const auto& e) {
                using E = std::decay_t<decltype(e)>;
                if constexpr (std::is_same_v<E, TransferCoordinator::IncomingOffer>) {
                    self->emit(server_event::IncomingTransfer{e});
                } else if constexpr (std::is_same_v<
                                         E, TransferCoordinator::TransferProgressSnapshot>) {
                    self->emit(server_event::TransferProgress{e});
                } else if constexpr (std::is_same_v<E, TransferCoordinator::FileCompleted>) {
                    self->emit(server_event::FileReceived{e.transferId, e.url, e.originalName});
                } else if constexpr (std::is_same_v<E, TransferCoordinator::TransferCompleted>) {
                    self->emit(server_event::TransferFinished{e.transferId});
                    asio::post(self->strand_,
                               [self, id = e.transferId] { self->transferEnded(id); });
                } else {
                    // This branch takes whatever alternative the ones above did not, so it
                    // compiles only while that type has a transferId and a reason. An alternative
                    // added to the event must get its own branch, or it would be told as a
                    // failure.
                    self->emit(server_event::TransferFailed{e.transferId, e.reason});
                    asio::post(self->strand_,
                               [self, id = e.transferId] { self->transferEnded(id); });
                }
            },
            event);
    });
}

// Gives back a bound acceptor, or null with `error` set. It turns asio's exception into a code so
// that listenOn can try another port; tls_ must already be set.
std::unique_ptr<asio::ip::tcp::acceptor> ControlServer::bindAcceptor(std::uint16_t port,
                                                                     std::error_code& error) {
    auto acceptor = std::make_unique<asio::ip::tcp::acceptor>(ioExecutor_);
    try {
        tls_->openAcceptor(*acceptor, port);
    } catch (const asio::system_error& failure) {
        error = failure.code();
        return nullptr;
    }
    return acceptor;
}

// With `fallback`, a busy port 5000 is logged and a second bind asks for port 0, which lets the
// system choose. Without it, the first failure ends in ListenFailed. The network listener was
// stopped before either attempt, so a failed call leaves nothing listening there.
void ControlServer::listenOn(std::optional<std::uint16_t> port, bool fallback) {
    std::error_code error;
    network_->stop();
    auto acceptor = bindAcceptor(port.value_or(0), error);
    if (!acceptor) {
        if (!fallback) {
            emit(server_event::ListenFailed{error.message()});
            return;
        }
        logger_.notice("porta " + std::to_string(port.value_or(0)) + " indisponível (" +
                       error.message() + "); caindo para uma efêmera");
        acceptor = bindAcceptor(0, error);
        if (!acceptor) {
            emit(server_event::ListenFailed{error.message()});
            return;
        }
    }
    std::error_code ignored;
    // Read back from the socket, because a request for port 0 says nothing about the port really
    // given. The advertisement, the Listening event and port() all use this value.
    const std::uint16_t bound = acceptor->local_endpoint(ignored).port();
    {
        std::lock_guard lock(portMutex_);
        port_ = bound;
    }
    if (record_)
        publishAdvertisement(*record_, bound);
    logger_.notice("servidor de controle escutando na porta " + std::to_string(bound));
    emit(server_event::Listening{bound});
    network_->listen(std::move(acceptor));
}

void ControlServer::publishAdvertisement(const DiscoveryRecord& record, std::uint16_t port) {
    if (!deps_.advertiser)
        return;
    ServiceAdvertisement service;
    service.name = serviceName(record);
    service.type = QuorvelineProtocol::serviceType;
    service.domain = QuorvelineProtocol::serviceDomain;
    service.port = port;
    service.txt = record.encodeTXT();
    deps_.advertiser->publish(service);
}

// A record given while the network listener is down is dropped without error, since start brings
// its own. An exception from encodeTXT reaches the caller through runOn, with the old record still
// in place.
void ControlServer::updateDiscoveryRecord(const DiscoveryRecord& record) {
    runOn(strand_, [&] {
        if (!network_->listening())
            return;
        (void)record.encodeTXT();  // throws before anything changes
        record_ = record;
        publishAdvertisement(record, port().value_or(0));
    });
}

// Takes a connection that is already made, yet sends it through the same gate as accepted sockets,
// so the admission limits hold for it too. If the server is gone by the time the strand runs this,
// the connection is cancelled instead of being left open.
void ControlServer::accept(std::shared_ptr<Connection> connection, ConnectionOrigin origin) {
    asio::post(strand_, [weak = weak_from_this(), connection = std::move(connection), origin] {
        auto self = weak.lock();
        if (!self) {
            connection->cancel();
            return;
        }
        const std::string address = hostOf(connection->remoteDescription());
        auto& listener = origin.isLoopback() ? self->cable_ : self->network_;
        listener->gate().arrive(std::make_unique<MadeLink>(connection, origin), address);
    });
}

// Turns an admitted link into a session. From here on the ticket must end up either in the session
// or in leave(), otherwise its place in the gate would stay taken.
void ControlServer::placeLink(std::unique_ptr<AdmissionGate::Newcomer> link,
                              AdmissionTicket ticket) {
    if (auto* made = dynamic_cast<MadeLink*>(link.get())) {
        startSession(std::move(made->connection), made->origin, std::move(ticket));
        return;
    }
    // The cast is unchecked: it relies on the gates being fed only MadeLink, by accept, and
    // AcceptedLink, by the newcomer hook. A third kind of newcomer needs its own check above.
    auto& accepted = static_cast<AcceptedLink&>(*link);
    // The parameters may be gone by now, for instance when the loopback listener stopped while the
    // link waited its turn. The link then gets no connection and its place is given back below.
    const auto& tls = accepted.origin.isLoopback() ? loopbackTls_ : tls_;
    std::shared_ptr<TlsConnection> connection;
    if (tls) {
        try {
            tls->configureSocket(accepted.socket);
            connection = TlsConnection::create(accepted.strand, std::move(accepted.socket),
                                               tls->sharedContext(), TlsConnection::Role::server);
        } catch (const asio::system_error& failure) {
            logFolded(logger_, "servidor.aceitar.configurar",
                      "falha ao aceitar conexão: " + std::string(failure.what()), LogLevel::error,
                      "falhas ao aceitar");
        }
    }
    if (!connection) {
        ticket.leave();
        return;
    }
    startSession(std::move(connection), accepted.origin, std::move(ticket))->admittedFrom =
        accepted.address;
}

// Registers the session before its channel starts, so the first event finds the session in both
// maps, its deadline armed and its admission in place. The admitted_ entry is written before the
// ticket is moved, since its key is read from that ticket.
std::shared_ptr<ControlServer::Session> ControlServer::startSession(
    std::shared_ptr<Connection> connection, ConnectionOrigin origin, AdmissionTicket admission) {
    const std::string remote = connection->remoteDescription();
    const std::string described = remote.empty() ? std::string("desconhecido") : remote;
    // Strangers connect as fast as they like: their lines are folded by kind.
    logFolded(logger_, "servidor.conexão", "conexão de " + described, LogLevel::notice,
              "conexões recebidas");
    emit(server_event::ConnectionAttempt{described});

    auto channel = ControlChannel::create(std::move(connection), config_.channelHeartbeat,
                                          deps_.clock, heartbeatOnTimer_);
    auto session = std::make_shared<Session>(channel);
    if (!remote.empty())
        session->origin = remote;
    session->listenerOrigin = origin;
    // Increases with each accepted link; boundDeviceLinks uses it to settle ties in favour of
    // closing the older one.
    session->acceptOrder = ++acceptCounter_;
    admitted_[{admission.gate.get(), admission.id}] = session;
    session->admission = std::move(admission);
    sessions_[channel->id()] = session;
    enterHandshakeStep(session, HandshakeStep::clientHello);
    channel->shareFrameBudgets(frameBudgets_);
    // Its admission judges the pace of what it sends until it leaves.
    channel->reportArriving(true);

    std::weak_ptr<ControlServer> weak = weak_from_this();
    channel->enableScreenDetach([weak, session](ControlChannel::ScreenDetach detach) {
        auto self = weak.lock();
        if (!self) {
            // Nobody is left to own the detached connection, so it is cancelled here.
            detach.connection->cancel();
            return;
        }
        asio::post(self->strand_, [self, session, detach = std::move(detach)]() mutable {
            self->handleScreenDetach(std::move(detach), session);
        });
    });
    channel->events().attach(posterFor(strand_), [weak, session](ControlChannel::Event& event) {
        const bool final = std::holds_alternative<ControlChannel::Failed>(event) ||
                           std::holds_alternative<ControlChannel::Closed>(event);
        if (auto self = weak.lock()) {
            self->handle(event, session);
        } else if (!final) {
            // Without a server the events have no reader. Closing brings the channel to its final
            // event, which releases this consumer and the session it holds.
            session->channel->close();
        }
        // The final event releases the consumer, and with it the session.
        if (final)
            session->channel->events().finish();
    });
    channel->start();
    return session;
}

// Called when the gate gives a stalled link's place to another. The ticket is taken out and
// dropped without leave(), so leaveAdmission finds none and only clears the deadline; calling
// leave() here would return a place that already belongs to the newcomer.
void ControlServer::makeWayFor(const AdmissionGate* gate, AdmissionGate::Id id,
                               AdmissionPolicy::Duration stalled) {
    if (const auto session = admittedSession(gate, id)) {
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(stalled).count();
        logFolded(logger_, "servidor.abre-espaço",
                  "conexão de " + session->origin.value_or("?") + " sem progresso há " +
                      std::to_string(millis) + " ms fechada para dar vez a outra",
                  LogLevel::error, "conexões que deram vez");
        session->endReason = "limite de conexões sem hello";
        takeAdmission(*session);  // its place is already given
        leaveAdmission(*session);
        session->channel->close();
    }
}

std::shared_ptr<ControlServer::Session> ControlServer::admittedSession(const AdmissionGate* gate,
                                                                       AdmissionGate::Id id) const {
    // The key includes the gate, so equal ids from the network's and the cable's gates can't be
    // confused. The map holds sessions weakly, and an expired one reads as null.
    const auto it = admitted_.find({gate, id});
    return it == admitted_.end() ? nullptr : it->second.lock();
}

// Takes the ticket out of the session and its entry out of admitted_ together, which keeps the two
// in step. A second call gets nothing, so a place can't be given back twice.
std::optional<AdmissionTicket> ControlServer::takeAdmission(Session& session) {
    auto ticket = std::exchange(session.admission, std::nullopt);
    if (ticket)
        admitted_.erase({ticket->gate.get(), ticket->id});
    return ticket;
}

// Tells the gate that a step was completed and how large the next step's message may be. A session
// that has left admission is passed over.
void ControlServer::progressed(Session& session, HandshakeStep next) {
    if (session.admission)
        session.admission->progress(stepRule(next).owed.largest);
}

// Records the step and arms its deadline; a step whose rule has none clears the timer. Other code
// reads a non-null helloDeadline as "still owes its hello", so it must be reset once the handshake
// is over.
void ControlServer::enterHandshakeStep(const std::shared_ptr<Session>& session, HandshakeStep step,
                                       std::optional<std::chrono::milliseconds> within) {
    session->step = step;
    const HandshakeStepRule& rule = stepRule(step);
    if (!rule.deadline) {
        session->helloDeadline.reset();
        return;
    }
    // `within` can shorten the configured limit but not extend it: with 5000 ms configured, 8000
    // gives 5000, 2000 gives 2000, and a negative remainder gives 0, which is due at once.
    const std::chrono::milliseconds limit =
        std::max(std::chrono::milliseconds{0},
                 std::min(config_.*rule.deadline, within.value_or(config_.*rule.deadline)));
    std::string missed(rule.missed);
    if (!session->helloDeadline)
        session->helloDeadline = std::make_unique<StepDeadline>(asio::steady_timer(strand_));
    // The session owns the timer, so the callback holds the session weakly; a strong pointer would
    // keep both alive in a circle.
    session->helloDeadline->arm(limit, [weak = weak_from_this(),
                                        weakSession = std::weak_ptr<Session>(session), limit,
                                        missed = std::move(missed)] {
        auto self = weak.lock();
        auto session = weakSession.lock();
        if (!self || !session)
            return;
        const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
        logFolded(self->logger_, "servidor.prazo." + missed,
                  "conexão de " + session->origin.value_or("?") + " " + missed + " em " +
                      std::to_string(millis) + " ms; encerrando",
                  LogLevel::error, "conexões fora do prazo");
        // A session with a pending pairing gets a pairResult as its answer, where the others are
        // just closed.
        if (session->pending) {
            self->endForClosedInvitation(*session, missed + " no prazo");
            return;
        }
        session->endReason = missed + " no prazo";
        self->leaveAdmission(*session);
        session->channel->close();
    });
}

// Gives up the admission place and the deadline first, then answers the pairing request under its
// own id. The peer is told windowClosed also when a deadline ran out; the exact reason stays in
// endReason for the server's side.
void ControlServer::endForClosedInvitation(Session& session, std::string reason) {
    session.endReason = std::move(reason);
    leaveAdmission(session);
    sendMessage(session, MessageType::pairResult,
                PairResultPayload::failure(PairingWindow::Rejection::windowClosed),
                session.pairRequestId, true);
}

// May be called repeatedly: the place is given back once, and the deadline is cleared even when no
// ticket is left. Code that must keep the hello deadline running, as in handleReady, takes the
// ticket itself.
void ControlServer::leaveAdmission(Session& session) {
    if (const auto ticket = takeAdmission(session)) {
        ticket->leave();
        session.channel->reportArriving(false);
    }
    session.helloDeadline.reset();
}

// Copies the capabilities of the device's newest control session to where other threads can read
// them under the mutex, and forgets the device when it has no such session. The set is built
// before locking, since the sessions belong to the strand and need no mutex.
void ControlServer::lembrarCapacidades(const std::string& deviceId) {
    std::set<Capability> anunciadas;
    const auto session = sessaoDeControle(deviceId);
    if (session) {
        for (const auto capability : session->capabilities) {
            if (capability != Capability::unknown)
                anunciadas.insert(capability);
        }
    }
    std::lock_guard trava(capacidadesMutex_);
    if (session)
        capacidades_[deviceId] = std::move(anunciadas);
    else
        capacidades_.erase(deviceId);
}

// During a reconnect a device can have two control sessions for a while; the one with the higher
// abertura counts. Sessions that are not trusted or have another role are passed over, and null
// means none is left.
std::shared_ptr<ControlServer::Session> ControlServer::sessaoDeControle(
    const std::string& deviceId) const {
    std::shared_ptr<Session> newest;
    for (const auto& [id, session] : sessions_) {
        if (session->deviceId != deviceId || !session->isTrusted ||
            session->channelRole != ChannelRole::control)
            continue;
        if (!newest || session->abertura > newest->abertura)
            newest = session;
    }
    return newest;
}

std::size_t ControlServer::sessionCount() {
    return inspect([this] { return sessions_.size(); });
}

// Counts sessions that still hold an admission ticket. Links in the gates' lines are not sessions
// yet and are counted by waitingLinkCount.
std::size_t ControlServer::pendingLinkCount() {
    return inspect([this] {
        std::size_t count = 0;
        for (const auto& [id, session] : sessions_)
            count += session->admission ? 1 : 0;
        return count;
    });
}

std::size_t ControlServer::awaitingPersonCount() {
    return inspect([this] {
        return static_cast<std::size_t>(
            std::count_if(sessions_.begin(), sessions_.end(),
                          [](const auto& entry) { return entry.second->pending.has_value(); }));
    });
}

std::size_t ControlServer::waitingLinkCount() {
    return inspect([this] {
        return network_->gate().policy().waitingCount() + cable_->gate().policy().waitingCount();
    });
}

std::chrono::steady_clock::duration ControlServer::longestAdmissionPlace() {
    return inspect([this] {
        return std::max(network_->gate().longestPlaced(), cable_->gate().longestPlaced());
    });
}

void ControlServer::heartbeatTick() {
    asio::post(strand_, [weak = weak_from_this()] {
        if (auto self = weak.lock()) {
            for (const auto& [id, session] : self->sessions_)
                session->channel->heartbeatTick();
        }
    });
}

void ControlServer::handle(ControlChannel::Event& event, const std::shared_ptr<Session>& session) {
    // A link still in admission moves its handshake on with its ClientHello
    // and its last TLS flight here, then with its hello and its request to
    // pair (handleHello, handlePairRequest); only bytes of the message its
    // step owes count on their way (handshakeSteps).
    if (const auto* arriving = std::get_if<ControlChannel::Arriving>(&event)) {
        // Only the kind of bytes the current step owes counts as progress. While a handshake
        // flight is owed, the bytes of a frame do not help a link keep its place, and the other
        // way round.
        const auto counted = stepRule(session->step).owed.counted;
        const bool owed = arriving->of == ControlChannel::Arriving::Of::handshakeFlight
                              ? counted == OwedMessage::Bytes::handshakeFlight
                              : counted == OwedMessage::Bytes::frame;
        if (session->admission && owed)
            session->admission->heard(arriving->bytes);
    } else if (std::holds_alternative<ControlChannel::Heard>(event)) {
        // The deadline moves on only if one is still armed. Entering the step regardless would
        // create a new timer for a session whose handshake deadline was already cleared.
        progressed(*session, HandshakeStep::tls);
        if (session->helloDeadline)
            enterHandshakeStep(session, HandshakeStep::tls);
    } else if (const auto* ready = std::get_if<ControlChannel::Ready>(&event)) {
        progressed(*session, HandshakeStep::hello);
        if (session->helloDeadline)
            enterHandshakeStep(session, HandshakeStep::hello);
        // Comes after the step to hello, because for a trusted peer it gives the ticket back, and
        // progress can be reported only while the ticket is held.
        handleReady(ready->peerFingerprint, *session);
        if (session->saida)
            enviarHelloDeSaida(*session);
    } else if (auto* frame = std::get_if<Frame>(&event)) {
        if (frame->type == FrameType::control) {
            session->emptyChunksInARow = 0;
            handleControl(frame->payload, session);
        } else if (frame->type == FrameType::bulk) {
            handleBulk(std::move(frame->payload), session);
        }
    } else if (const auto* failed = std::get_if<ControlChannel::Failed>(&event)) {
        // A reason recorded by this side, such as a missed deadline or a device limit, wins over
        // what the channel reports, which would only describe the close that followed.
        endSession(session, session->endReason.value_or(failed->reason));
    } else {
        endSession(session, session->endReason.value_or("conexão encerrada pelo par"));
    }
}

// Trust is decided here, by looking up the certificate's fingerprint; without a trust store nobody
// is trusted.
void ControlServer::handleReady(const Bytes& fingerprint, Session& session) {
    session.peerFingerprint = fingerprint;
    session.isTrusted = deps_.trustStore && deps_.trustStore->trustedPeer(fingerprint).has_value();
    // A paired device is not held to the limits of unknown links, but to its
    // own; it still owes its hello by the deadline.
    if (session.isTrusted && !session.saida) {
        if (!session.admittedFrom.empty())
            knownAddresses_.remember(session.admittedFrom);
        // Done by hand and not through leaveAdmission, which would also clear the hello deadline
        // that a paired device still has to meet.
        if (const auto ticket = takeAdmission(session)) {
            ticket->leave();
            session.channel->reportArriving(false);
        }
        boundDeviceLinks(session);
    }
}

// Keeps a paired device within maxLinksPerDevice when a new link of its own becomes ready. The
// count is of the other links, leaving out those that already have an endReason: with a limit of
// 8, seven others let the newcomer in, and eight mean that one must go.
void ControlServer::boundDeviceLinks(Session& session) {
    std::vector<std::shared_ptr<Session>> links;
    std::uint64_t newestOpening = 0;
    for (const auto& [id, other] : sessions_) {
        if (other.get() == &session || other->saida || !other->isTrusted ||
            other->peerFingerprint != session.peerFingerprint || other->endReason)
            continue;
        links.push_back(other);
        if (other->channelRole == ChannelRole::control)
            newestOpening = std::max(newestOpening, other->abertura);
    }
    if (links.size() < maxLinksPerDevice) {
        // The warning is armed again only when the count falls below half the limit, with 8 at
        // three others or fewer. A device hovering around the limit is thus logged once and not at
        // each new link.
        if (links.size() < maxLinksPerDevice / 2)
            warnedDeviceBound_ = false;
        return;
    }
    if (!warnedDeviceBound_) {
        warnedDeviceBound_ = true;
        logger_.error("limite de " + std::to_string(maxLinksPerDevice) + " conexões do aparelho " +
                      DeviceIdentifier::shortFingerprint(*session.peerFingerprint) +
                      " atingido; abrem espaço as substituídas, as mortas e as que devem o "
                      "hello além do normal");
    }
    // Who makes way, by progress: a control link a newer hello replaced, or a
    // link whose peer stopped answering, first; then a link still owing its
    // hello well past a round trip. Among them, the one longest without a
    // sign of life. A link within a normal handshake (a phone's own new link
    // between TLS and its hello) is never the one.
    std::shared_ptr<Session> leaving;
    int leavingRank = 0;
    std::chrono::nanoseconds leavingSilence{0};
    for (const auto& other : links) {
        const auto silence = other->channel->silence();
        const bool owesHello = other->helloDeadline != nullptr;
        // Of two control links with abertura 3 and 7, the first is superseded. An abertura of 0 is
        // not compared, and the newcomer itself was left out of newestOpening.
        const bool superseded = other->channelRole == ChannelRole::control &&
                                other->abertura != 0 && other->abertura < newestOpening;
        int rank = 0;
        if (superseded || silence > deadAfter(*other))
            rank = 2;
        else if (owesHello && silence > helloGrace)
            rank = 1;
        if (rank == 0)
            continue;
        // Rank decides before silence: a rank 2 link silent for 12 s goes before a rank 1 link
        // silent for 40 s. Within a rank the longer silence goes, and on equal silence the link
        // accepted first.
        const bool better =
            !leaving || rank > leavingRank ||
            (rank == leavingRank &&
             (silence > leavingSilence ||
              (silence == leavingSilence && other->acceptOrder < leaving->acceptOrder)));
        if (better) {
            leaving = other;
            leavingRank = rank;
            leavingSilence = silence;
        }
    }
    if (!leaving) {
        // Every other link is live and in use: the newcomer hears why.
        session.endReason = "limite de conexões do aparelho";
        leaveAdmission(session);
        refuse(session, ErrorCode::rateLimited, std::string(deviceLinksInUse), true);
        return;
    }
    // The reason also marks the link as leaving, so that the next call no longer counts it even if
    // its end has not been handled yet.
    leaving->endReason = "limite de conexões do aparelho";
    leaveAdmission(*leaving);
    leaving->channel->close();
}

// How long a silence means a dead link. A peer that has stopped reading is given the heartbeat's
// timeout; otherwise it is a number of whole intervals, so with 15 s and a factor of 3 a link
// would count as dead after 45 s.
std::chrono::nanoseconds ControlServer::deadAfter(const Session& session) const {
    if (session.channel->peerDoesNotRead())
        return config_.channelHeartbeat.timeout;
    return silentHeartbeatIntervals * config_.channelHeartbeat.interval;
}

void ControlServer::scheduleMemoryRelease() {
    if (!memoryRelease_) {
        // Made on first use. The callback captures the shared flag and not the server, so it reads
        // no strand state wherever it runs.
        memoryRelease_ = std::make_unique<FreeMemoryRelease>(
            strand_, ioExecutor_, memoryReleaseInterval, [crowded = admissionCrowded_] {
                // While links wait for a place, what was freed is taken again
                // at once: handing it back would only cost the crowd's turns
                // (each page handed back interrupts every core the process ran
                // on). The last link to leave brings the release that counts.
                if (crowded->load())
                    return;
                // The pool is trimmed first so that its buffers are among the free memory the next
                // call hands back.
                PayloadBuffers::trim();
                returnFreeMemoryToSystem();
            });
    }
    // Refreshed at each call, just before a release is asked for, since the callback looks at the
    // flag only when it runs.
    admissionCrowded_->store(
        network_->gate().policy().waitingCount() + cable_->gate().policy().waitingCount() > 0);
    memoryRelease_->soon();
}

// Works in two parts: the caller waits for the transfers' disk work, at most stopDiskWait, and
// then the closing of links and listeners is posted. It returns without waiting for that second
// part.
void ControlServer::stop() {
    if (deps_.transfers) {
        // Each transfer's part files are synced and recorded on its own disk
        // queue, behind the work it has there; this thread waits for them, as
        // long as the disk keeps up.
        struct Left {
            std::mutex mutex;
            std::condition_variable done;
            std::size_t count = 0;
        };
        // Shared with the jobs because the wait may time out: a job that finishes later still
        // needs the mutex and the counter after this function has returned.
        auto left = std::make_shared<Left>();
        const auto onQueue = onTransferQueue();
        deps_.transfers->suspendAll([&](const std::string& transferId, std::function<void()> work) {
            {
                // Counted before the job is queued; a job that ran at once would otherwise lower
                // the count before it was raised.
                std::lock_guard lock(left->mutex);
                ++left->count;
            }
            onQueue(transferId, [left, work = std::move(work)] {
                // The count is lowered in a destructor, so it also goes down when the work throws,
                // and the waiting thread is not held for the full time.
                struct Counted {
                    Left& left;
                    ~Counted() {
                        std::lock_guard lock(left.mutex);
                        if (--left.count == 0)
                            left.done.notify_all();
                    }
                } counted{*left};
                work();
            });
        });
        std::unique_lock lock(left->mutex);
        left->done.wait_for(lock, config_.stopDiskWait, [&] { return left->count == 0; });
    }
    asio::post(strand_, [weak = weak_from_this()] {
        auto self = weak.lock();
        if (!self)
            return;
        self->parado_ = true;
        self->transferSweep_.reset();
        for (auto& [id, session] : self->sessions_) {
            self->leaveAdmission(*session);
            session->channel->close();
            session->retomarDiscagem("servidor parado");
        }
        // The channels' consumers still hold their sessions, so each one lives on until its final
        // event has been handled.
        self->sessions_.clear();
        {
            std::lock_guard trava(self->capacidadesMutex_);
            self->capacidades_.clear();
        }
        self->network_->stop();
        if (self->deps_.advertiser && self->record_)
            self->deps_.advertiser->withdraw();
        self->stopLoopbackListenerLocked("servidor parado");
    });
}

TransferCoordinator::FileWork ControlServer::onTransferQueue() const {
    // The job holds the coordinator, whose file work it is.
    return [work = transferWork_, transfers = deps_.transfers](const std::string& transferId,
                                                               std::function<void()> job) {
        work->post(transferId, [transfers, job = std::move(job)] { job(); });
    };
}

// Matches on the deviceId a session carries, so a link not yet tied to a device is not touched.
// The matches are gathered first: the log needs their number, and nothing is closed while
// sessions_ is being walked.
void ControlServer::disconnectDevice(const std::string& deviceId) {
    asio::post(strand_, [weak = weak_from_this(), deviceId] {
        auto self = weak.lock();
        if (!self)
            return;
        std::vector<std::shared_ptr<Session>> matching;
        for (const auto& [id, session] : self->sessions_) {
            if (session->deviceId == deviceId)
                matching.push_back(session);
        }
        if (matching.empty())
            return;
        self->logger_.notice("aparelho " + deviceId + " esquecido: fechando " +
                             std::to_string(matching.size()) + " sessão(ões)");
        for (const auto& session : matching)
            session->channel->close();
    });
}

}  // namespace quorveline
