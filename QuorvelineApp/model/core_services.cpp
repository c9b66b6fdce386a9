#include "QuorvelineApp/model/core_services.h"

#include "QuorvelineCore/discovery/avahi/avahi_browser.h"
#include "QuorvelineCore/discovery/avahi/avahi_service_advertiser.h"
#include "QuorvelineCore/identity/local_address.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/transfer_coordinating.h"

namespace quorveline::app {

namespace {

class CoreServer final : public ServerPort {
  public:
    CoreServer(std::shared_ptr<ControlServer> server, std::shared_ptr<PairingWindow> pairingWindow)
        : server_(std::move(server)), pairingWindow_(std::move(pairingWindow)) {}

    EventStream<ControlServerEvent>& events() override { return server_->events(); }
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
        // The server's answer to a pending pairing arrives with its pairing
        // handlers; until then the request stays unanswered and times out.
        log_.notice("resposta ao pareamento de " + deviceId + " (" + (accept ? "sim" : "não") +
                    ") sem servidor que a entregue");
    }
    bool respondToTransfer(const std::string& transferId, bool accept) override {
        // The server's answer to an offer arrives with its transfer handlers.
        log_.notice("resposta à oferta " + transferId + " (" + (accept ? "sim" : "não") +
                    ") sem servidor que a entregue");
        return true;
    }

  private:
    std::shared_ptr<ControlServer> server_;
    std::shared_ptr<PairingWindow> pairingWindow_;
    Log log_ = Log::core("server");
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

CoreServices::CoreServices(std::filesystem::path dataDirectory, unsigned threads)
    : dataDirectory_(std::move(dataDirectory)), guard_(asio::make_work_guard(io_)) {
    for (unsigned i = 0; i < std::max(threads, 1u); ++i)
        threads_.emplace_back([this] { io_.run(); });
}

CoreServices::~CoreServices() {
    guard_.reset();
    io_.stop();
    for (auto& thread : threads_)
        thread.join();
}

AppServices CoreServices::make(std::shared_ptr<CoreServices> core) {
    AppServices services;
    services.loadIdentity = [core] {
        return IdentityStore(IdentityStore::Namespace::app, core->dataDirectory()).loadOrCreate();
    };
    services.openTrustStore = [core] {
        return std::make_shared<TrustStore>(core->dataDirectory());
    };
    services.makeServer = [core](const ServerSetup& setup) -> std::shared_ptr<ServerPort> {
        ControlServer::Config config;
        config.displayName = setup.displayName;
        config.appVersion = setup.appVersion;
        config.extraCapabilities = setup.extraCapabilities;
        ControlServer::Dependencies deps{
            setup.identity,
            setup.trustStore,
            std::make_shared<AvahiServiceAdvertiser>(),
            makeTransfers(setup.downloadDirectory),
            nullptr,
            nullptr,
        };
        auto server = ControlServer::create(core->executor(), std::move(deps), std::move(config));
        return std::make_shared<CoreServer>(std::move(server), setup.pairingWindow);
    };
    services.makeDiscovery =
        [core](const CertificateIdentity& identity) -> std::shared_ptr<DiscoveryPort> {
        return std::make_shared<CoreDiscovery>(DiscoveryService::create(
            core->executor(), std::make_shared<CertificateIdentity>(identity),
            AvahiBrowser::factory()));
    };
    services.primaryIPv4 = [] { return LocalAddress::primaryIPv4(); };
    return services;
}

}  // namespace quorveline::app
