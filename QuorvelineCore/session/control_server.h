#pragma once

#include <asio/any_io_executor.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/strand.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/discovery/discovery_record.h"
#include "QuorvelineCore/discovery/service_advertiser.h"
#include "QuorvelineCore/identity/certificate_identity.h"
#include "QuorvelineCore/identity/tls_configuration.h"
#include "QuorvelineCore/identity/tls_credential.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "QuorvelineCore/protocol/capability.h"
#include "QuorvelineCore/protocol/control_message.h"
#include "QuorvelineCore/protocol/error_code.h"
#include "QuorvelineCore/protocol/session_messages.h"
#include "QuorvelineCore/screen/screen_invite_tokens.h"
#include "QuorvelineCore/session/caixa_da_discagem.h"
#include "QuorvelineCore/session/control_server_session.h"
#include "QuorvelineCore/session/fim_da_ligacao.h"
#include "QuorvelineCore/session/server_events.h"
#include "QuorvelineCore/session/transfer_coordinating.h"

namespace quorveline {

// This computer's end of the control protocol: a mutually authenticated TLS
// listener, advertised on the local network, that turns every connection into a
// session and publishes what happens as server events.
//
// All state lives on the server's strand. The io_context that runs it belongs
// to whoever creates the server.
class ControlServer : public std::enable_shared_from_this<ControlServer> {
  public:
    using Event = ControlServerEvent;
    using Session = ControlServerSession;

    struct Config {
        std::string displayName;
        std::string appVersion;
        std::vector<Capability> extraCapabilities;
        Heartbeat channelHeartbeat{};
        // Links that have not yet said hello (and are not known to be paired):
        // how many may wait at once, and for how long.
        std::size_t maxPendingLinks = 64;
        std::chrono::milliseconds helloDeadline{std::chrono::seconds{10}};
        // How long a link this computer dialled may wait for the peer's hello_ack.
        std::chrono::milliseconds prazoDoHelloAck{std::chrono::seconds{10}};
    };

    struct Dependencies {
        CertificateIdentity identity;
        std::shared_ptr<TrustStore> trustStore;
        std::shared_ptr<ServiceAdvertiser> advertiser;
        std::shared_ptr<TransferCoordinating> transfers;    // optional
        std::shared_ptr<ScreenInviteTokens> screenInvites;  // optional: a store of 60 s
        std::shared_ptr<const Clock> clock;                 // optional: the system clock
    };

    static std::shared_ptr<ControlServer> create(asio::any_io_executor executor,
                                                 Dependencies dependencies, Config config);
    ~ControlServer();

    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    // Attach the consumer before start(): nothing emitted earlier is lost.
    EventStream<Event>& events() { return events_; }

    // Builds the TLS credential and starts listening: on the forced port (no
    // fallback), else on the preferred port with one fallback to an ephemeral
    // port, else on an ephemeral port. Throws when the credential or the
    // advertisement record cannot be built; a port that cannot be bound is
    // reported as `listenFailed`.
    void start(const std::optional<DiscoveryRecord>& record,
               std::optional<std::uint16_t> forcedPort, std::optional<std::uint16_t> preferredPort);
    // Closes every session and the listener; safe to call twice.
    void stop();
    // Closes every session of that device.
    void disconnectDevice(const std::string& deviceId);
    // Re-publishes the advertisement; throws the record's encoding error and
    // then keeps the previous one. Does nothing before start.
    void updateDiscoveryRecord(const DiscoveryRecord& record);

    std::optional<std::uint16_t> port() const;
    std::optional<SecIdentityFactory::Source> credentialSource() const;
    std::vector<Capability> advertisedCapabilities() const;

    // Takes one incoming connection (from the listener, the cable's loopback
    // listener, or a test).
    void accept(std::shared_ptr<Connection> connection, ConnectionOrigin origin);

    // The bonjour instance name: "Name [ABCDEF]".
    static std::string serviceName(const DiscoveryRecord& record);

    // The device's trusted control session opened last, or null. Strand only.
    std::shared_ptr<Session> sessaoDeControle(const std::string& deviceId) const;

    // Runs `probe` on the strand and waits for it (tests and diagnostics only;
    // never call from the strand).
    template <typename F>
    auto inspect(F probe);
    std::size_t sessionCount();
    std::size_t pendingLinkCount();

    // --- Outgoing dials ---------------------------------------------------
    using FimDaLigacao = quorveline::FimDaLigacao;
    using CaixaDaDiscagem = quorveline::CaixaDaDiscagem;
    using AoAbrir = Session::AoAbrir;

    // Dials a paired computer at `endpoint`, accepting only the certificate
    // with `fingerprint`, says hello from the dialling side and waits until the
    // link has ended (or was never made). `aoAbrir` runs on the server's strand
    // once the link opened. A stop request on `cancel` ends the dial. Blocks the
    // calling thread: never call it on the server's strand or from a thread of
    // its io_context.
    FimDaLigacao discar(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                        AoAbrir aoAbrir = nullptr, std::stop_token cancel = {});
    // The same without blocking: `aoTerminar` receives the ending (on whichever
    // thread produced it); the box returned cancels the dial with cancelar().
    std::shared_ptr<CaixaDaDiscagem> iniciarDiscagem(
        const ServiceEndpoint& endpoint, const Bytes& fingerprint, AoAbrir aoAbrir,
        std::function<void(const FimDaLigacao&)> aoTerminar);

    // "host:port" of an endpoint, for logs and events.
    static std::string describe(const ServiceEndpoint& endpoint);

  private:
    ControlServer(asio::any_io_executor executor, Dependencies dependencies, Config config);

    // life cycle
    void listenOn(std::optional<std::uint16_t> port, bool fallback);
    bool bindAcceptor(std::uint16_t port, std::error_code& error);
    void acceptLoop(std::uint64_t generation);
    void acceptOnStrand(std::shared_ptr<Connection> connection, ConnectionOrigin origin);
    void admit(const std::shared_ptr<Session>& session);
    void leaveAdmission(Session& session);
    void handle(const ControlChannel::Event& event, const std::shared_ptr<Session>& session);
    void handleReady(const Bytes& fingerprint, Session& session);
    void handleScreenDetach(ControlChannel::ScreenDetach detach,
                            const std::shared_ptr<Session>& session);
    void publishAdvertisement(const DiscoveryRecord& record, std::uint16_t port);
    void forwardTransferEvents();

    // messages
    void handleControl(const Bytes& payload, const std::shared_ptr<Session>& session);
    void handleHello(const ControlMessage::DecodedEnvelope& decoded,
                     const std::shared_ptr<Session>& session);
    void attachBulkChannel(const HelloPayload& hello,
                           const ControlMessage::DecodedEnvelope& decoded,
                           const std::shared_ptr<Session>& session);
    void handleBulk(const Bytes& payload, const std::shared_ptr<Session>& session);
    void handleRouted(const ControlMessage::DecodedEnvelope& decoded,
                      const std::shared_ptr<Session>& session);
    void endSession(const std::shared_ptr<Session>& session, const std::string& reason);

    // answers
    template <typename Payload>
    void sendMessage(Session& session, std::string_view type, const Payload& payload,
                     const std::optional<std::string>& replyTo, bool thenClose = false);
    HelloAckPayload helloAck(std::string sessionId, bool trusted) const;
    void refuse(Session& session, ErrorCode code, const std::string& message, bool retryable);
    void refuseNotPaired(Session& session);
    void replyUnsupportedType(Session& session, const ControlMessage::DecodedEnvelope& decoded);
    void emit(Event event) { events_.emit(std::move(event)); }

    // outgoing dials (strand only, but for agendarDiscagem)
    void agendarDiscagem(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                         const std::shared_ptr<CaixaDaDiscagem>& caixa, AoAbrir aoAbrir);
    void abrirLigacaoDeSaida(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                             const std::shared_ptr<CaixaDaDiscagem>& caixa, AoAbrir aoAbrir);
    // Builds and registers an unstarted outgoing session; throws
    // TlsCredentialError when no TLS credential can be built.
    std::shared_ptr<Session> sessaoDeSaida(const ServiceEndpoint& endpoint,
                                           const Bytes& fingerprint);
    void iniciarSaida(const std::shared_ptr<Session>& session);
    // Dials the bulk link of a transfer over a control link this computer dialled.
    void discarBulk(const std::shared_ptr<Session>& controlSession, const std::string& transferId,
                    const std::string& token, BulkDirection direcao);
    void enviarHelloDeSaida(Session& session);
    // Messages that only dialled links read differently; true when handled.
    bool handleDialledControl(const ControlMessage::DecodedEnvelope& decoded,
                              const std::shared_ptr<Session>& session);
    void handleHelloAckDeSaida(const ControlMessage::DecodedEnvelope& decoded,
                               const std::shared_ptr<Session>& session);

    const Log logger_ = Log::core("server");
    asio::any_io_executor ioExecutor_;
    asio::strand<asio::any_io_executor> strand_;
    Dependencies deps_;
    Config config_;
    EventStream<Event> events_;

    // strand state
    std::optional<TlsParameters> tls_;
    std::unique_ptr<asio::ip::tcp::acceptor> acceptor_;
    std::uint64_t acceptorGeneration_ = 0;
    std::optional<DiscoveryRecord> record_;
    std::map<Uuid, std::shared_ptr<Session>> sessions_;
    std::uint64_t aberturas_ = 0;
    std::uint64_t acceptCounter_ = 0;
    bool parado_ = false;
    bool warnedPendingBound_ = false;
    bool repassandoTransferencias_ = false;
    std::optional<TlsCredential> credentialIdentity_;  // built on first need, kept for life

    mutable std::mutex portMutex_;
    std::optional<std::uint16_t> port_;
    std::optional<SecIdentityFactory::Source> credentialSource_;
};

}  // namespace quorveline

#include <future>

#include <asio/post.hpp>

namespace quorveline {

template <typename Payload>
inline void ControlServer::sendMessage(Session& session, std::string_view type,
                                       const Payload& payload,
                                       const std::optional<std::string>& replyTo, bool thenClose) {
    Bytes bytes;
    try {
        bytes = ControlMessage::encode(type, payload, replyTo, deps_.clock->now());
    } catch (const std::exception&) {
        return;  // a message that cannot be written is not sent
    }
    session.channel->sendControl(bytes, thenClose);
}

template <typename F>
auto ControlServer::inspect(F probe) {
    using R = decltype(probe());
    std::promise<R> promise;
    auto future = promise.get_future();
    asio::post(strand_, [&] {
        if constexpr (std::is_void_v<R>) {
            probe();
            promise.set_value();
        } else {
            promise.set_value(probe());
        }
    });
    return future.get();
}

}  // namespace quorveline
