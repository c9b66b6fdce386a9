/*
 * Gives the app model its factories for the core: CoreServices owns the io_context and its
 * threads, and make fills an AppServices with lambdas that build core objects on demand. The
 * server, discovery and pairing client take their executor from that io_context and are handed
 * back wrapped in small adapters that implement the app's port interfaces. Requests go down
 * through the adapters by plain forwarding; events come back through the core object's own stream
 * or handler, and the pairing client's are translated on the way. The AppServices, or another
 * reference to the CoreServices, must outlive the objects made from it, because the adapters hold
 * only their core object and not the pool that runs it.
 */
#include "QuorvelineApp/model/core_services.h"

#include <thread>

#include "QuorvelineCore/discovery/avahi/avahi_browser.h"
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"
#include "QuorvelineCore/identity/local_address.h"
#include "QuorvelineCore/session/control_client.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/transfer_coordinating.h"

namespace quorveline::app {

namespace {

// Holds no state besides the shared pointer, so ordering and threading are those of the
// ControlServer behind it.
class CoreServer final : public ServerPort {
  public:
    explicit CoreServer(std::shared_ptr<ControlServer> server) : server_(std::move(server)) {}

    // Hands out the server's own stream by reference, so it must not be used after the last owner
    // of the server is gone.
    EventStream<ControlServerEvent>& events() override { return server_->events(); }
    // The server's middle argument has no counterpart in the port and goes in as nullopt; the
    // record and the preferred port pass through unchanged.
    void start(const DiscoveryRecord& record, std::optional<std::uint16_t> preferredPort) override {
        server_->start(record, std::nullopt, preferredPort);
    }
    void stop() override { server_->stop(); }
    std::optional<SecIdentityFactory::Source> credentialSource() const override {
        return server_->credentialSource();
    }
    void updateDiscoveryRecord(const DiscoveryRecord& record) override {
        server_->updateDiscoveryRecord(record);
    }
    void disconnectDevice(const std::string& deviceId) override {
        server_->disconnectDevice(deviceId);
    }
    void respondToPairing(const std::string& deviceId, bool accept) override {
        server_->respondToPairing(deviceId, accept);
    }
    bool respondToTransfer(const std::string& transferId, bool accept) override {
        // The server answers "unsupported" itself when it no longer holds the
        // offer; the model learns of a device that left from its session end.
        server_->respondToTransfer(transferId, accept);
        // True therefore means only that the answer was handed over, not that the offer was still
        // held.
        return true;
    }
    void sendClipboardAck(const std::string& to, const std::string& clipboardId, bool ok,
                          std::optional<ClipboardAckReason> reason) override {
        server_->sendClipboardAck(to, clipboardId, ok, reason);
    }
    std::optional<std::string> sendFiles(const std::string& to,
                                         std::vector<std::filesystem::path> paths,
                                         std::optional<TransferPurpose> purpose,
                                         std::optional<std::string> dragId) override {
        return server_->sendFiles(to, std::move(paths), purpose, std::move(dragId));
    }
    std::string sendClipboard(const std::string& to, const std::string& text, bool manual,
                              bool sensitive) override {
        return server_->sendClipboard(to, text, manual, sensitive);
    }
    void respondToClipboard(const std::string& to, const std::string& clipboardId,
                            std::optional<std::string> text,
                            std::optional<ClipboardUnavailableReason> reason) override {
        server_->respondToClipboard(to, clipboardId, std::move(text), reason);
    }
    std::set<Capability> capabilities(const std::string& of) override {
        return server_->capabilities(of);
    }
    void sendDrag(const std::string& to, const DragArrangePayload& arrangement) override {
        server_->sendDrag(to, arrangement);
    }
    // Only this overload carries exigindoAnuncio; an arrangement goes through the one above
    // without such a flag.
    void sendDrag(const std::string& to, const DragMessage& message,
                  bool exigindoAnuncio) override {
        server_->sendDrag(to, message, exigindoAnuncio);
    }
    void definirCoresDoArrasto(const std::map<std::string, CorDaBorda>& cores) override {
        server_->definirCoresDoArrasto(cores);
    }
    void sendScreenInvite(const std::string& to, ::quorveline::ScreenMode mode,
                          std::function<void(std::exception_ptr)> done) override {
        // Answered on the server's strand: nothing here waits for it.
        server_->sendScreenInvite(to, mode, std::move(done));
    }
    // Nothing is returned here: both the port and an error reach the caller only through done.
    void startLoopbackListener(
        std::function<void(std::uint16_t port, std::exception_ptr error)> done) override {
        server_->startLoopbackListener(std::move(done));
    }
    void requestMirror(const std::string& from, const std::string& mirrorId, MirrorQuality quality,
                       MirrorSource source, std::optional<MirrorFacing> facing) override {
        server_->requestMirror(from, mirrorId, quality, source, facing);
    }
    void sendMirrorAnswer(const std::string& to, const std::string& mirrorId,
                          const std::string& sdp) override {
        server_->sendMirrorAnswer(to, mirrorId, sdp);
    }
    void sendMirrorIce(const std::string& to, const MirrorIcePayload& candidate) override {
        server_->sendMirrorIce(to, candidate);
    }
    void stopMirror(const std::string& on, const std::string& mirrorId,
                    MirrorStopReason reason) override {
        server_->stopMirror(on, mirrorId, reason);
    }
    void requestControl(const std::string& from, const std::string& controlId,
                        const std::string& mirrorId) override {
        server_->requestControl(from, controlId, mirrorId);
    }
    void sendControlInput(const std::string& to, const std::string& controlId,
                          const std::vector<ControlEvent>& events) override {
        server_->sendControlInput(to, controlId, events);
    }
    void stopControl(const std::string& on, const std::string& controlId,
                     ControlStopReason reason) override {
        server_->stopControl(on, controlId, reason);
    }

  private:
    std::shared_ptr<ControlServer> server_;
};

// Keeps the ControlClient event types out of the app model: each one is turned into an
// EventoDoCliente before the handler sees it.
class CorePairingClient final : public PairingClientPort {
  public:
    explicit CorePairingClient(std::shared_ptr<ControlClient> client)
        : client_(std::move(client)) {}

    // The wrapper lambda keeps its own copy of the handler, so the caller's may go away once this
    // returns. Poster and wrapper go to the stream together.
    void events(Poster poster, std::function<void(const EventoDoCliente&)> handler) override {
        client_->events().attach(std::move(poster), [handler](const ControlClient::Event& event) {
            // Every branch must yield the same type for std::visit, hence the explicit return
            // type. Only two branches carry data across: a PairingResult with ok false and a
            // reason becomes resultado(false, reason), and Failed passes its reason to falha. An
            // event type with no branch of its own still compiles and arrives as outro, so a new
            // one that the model must tell apart needs a branch here.
            handler(std::visit(
                [](const auto& e) -> EventoDoCliente {
                    using E = std::decay_t<decltype(e)>;
                    using Caso = EventoDoCliente::Caso;
                    if constexpr (std::is_same_v<E, ControlClient::HandshakeCompleted>)
                        return EventoDoCliente::de(Caso::handshakeCompleted);
                    else if constexpr (std::is_same_v<E, ControlClient::PairingResult>)
                        return EventoDoCliente::resultado(e.result.ok, e.result.reason);
                    else if constexpr (std::is_same_v<E, ControlClient::FingerprintMismatch>)
                        return EventoDoCliente::de(Caso::fingerprintMismatch);
                    else if constexpr (std::is_same_v<E, ControlClient::Failed>)
                        return EventoDoCliente::falha(e.reason);
                    else if constexpr (std::is_same_v<E, ControlClient::Closed>)
                        return EventoDoCliente::de(Caso::closed);
                    else
                        return EventoDoCliente::de(Caso::outro);
                },
                event));
        });
    }
    // The port speaks of a ServiceEndpoint as discovery does; it is converted here to the client's
    // own endpoint type.
    void connect(const ServiceEndpoint& endpoint) override {
        client_->connect(ControlClient::Endpoint::of(endpoint));
    }
    std::string invitePairing() override { return client_->invitePairing(); }
    void disconnect() override { client_->disconnect(); }

  private:
    std::shared_ptr<ControlClient> client_;
};

class CoreDiscovery final : public DiscoveryPort {
  public:
    explicit CoreDiscovery(std::shared_ptr<DiscoveryService> service)
        : service_(std::move(service)) {}
    void events(Poster poster, DiscoveryService::Handler handler) override {
        service_->events(std::move(poster), std::move(handler));
    }
    void start() override { service_->start(); }
    void stop() override { service_->stop(); }

  private:
    std::shared_ptr<DiscoveryService> service_;
};

}  // namespace

// The guard is built before a thread starts: without it, run() would find no work and return at
// once, leaving no thread for later work. The declaration order in the header matters for this,
// since guard_ is made from io_.
CoreServices::CoreServices(std::filesystem::path dataDirectory, unsigned threads)
    : dataDirectory_(std::move(dataDirectory)), guard_(asio::make_work_guard(io_)) {
    // At least one thread runs whatever is asked: 0 gives 1, 2 gives 2. With more than one,
    // handlers may run at the same time, so work that shares state needs a strand.
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        threads_.emplace_back([this] { io_.run(); });
}

// stop() makes run() return without waiting for queued handlers; dropping the guard alone would
// let the threads go on until all work ran out. The joins must finish before the members are
// destroyed, since the threads use io_ and destroying a joinable std::thread ends the process. The
// last reference must not be released on a pool thread, which cannot join itself.
CoreServices::~CoreServices() {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_)
        thread.join();
}

// The lambdas run later and may run more than once, each call building a new object. Those that
// need the data directory or the executor capture the shared pointer by value.
AppServices CoreServices::make(std::shared_ptr<CoreServices> core) {
    AppServices services;
    services.loadIdentity = [core] {
        return IdentityStore(IdentityStore::Namespace::app, core->dataDirectory()).loadOrCreate();
    };
    // Two calls give two TrustStore objects on the same directory. The server and the pairing
    // client take theirs from their setup, so sharing one is up to the caller.
    services.openTrustStore = [core] {
        return std::make_shared<TrustStore>(core->dataDirectory());
    };
    services.makeServer = [core](const ServerSetup& setup) -> std::shared_ptr<ServerPort> {
        ControlServer::Config config;
        config.displayName = setup.displayName;
        config.appVersion = setup.appVersion;
        config.extraCapabilities = setup.extraCapabilities;
        // Designated initializers must follow the order in which the struct declares its fields.
        // Each server gets its own advertiser and its own transfers object for the setup's
        // download directory.
        ControlServer::Dependencies deps{
            .identity = setup.identity,
            .trustStore = setup.trustStore,
            .advertiser = std::make_shared<AvahiServiceAdvertiser>(),
            .transfers = makeTransfers(setup.downloadDirectory),
            .screenInvites = nullptr,  // the server's own 60-second store
            .clock = nullptr,          // the system clock
            .pairingWindow = setup.pairingWindow,
        };
        auto server = ControlServer::create(core->executor(), std::move(deps), std::move(config));
        return std::make_shared<CoreServer>(std::move(server));
    };
    // The identity is copied into a shared pointer because the service lives on after the caller's
    // reference may have ended.
    services.makeDiscovery =
        [core](const CertificateIdentity& identity) -> std::shared_ptr<DiscoveryPort> {
        return std::make_shared<CoreDiscovery>(DiscoveryService::create(
            core->executor(), std::make_shared<CertificateIdentity>(identity),
            AvahiBrowser::factory()));
    };
    // The expected fingerprint is fixed when the client is made and no method of the adapter
    // changes it, so pairing with another expected fingerprint takes another client.
    services.makePairingClient =
        [core](const PairingClientSetup& setup) -> std::shared_ptr<PairingClientPort> {
        return std::make_shared<CorePairingClient>(
            ControlClient::create(core->executor(), setup.identity, setup.displayName,
                                  setup.appVersion, setup.expectedFingerprint, setup.trustStore));
    };
    // Needs neither the pool nor the data directory, so it captures nothing. The address is asked
    // for again on each call rather than kept here.
    services.primaryIPv4 = [] { return LocalAddress::primaryIPv4(); };
    return services;
}

}  // namespace quorveline::app
