// Links this computer opens itself: a dial of a paired computer and the bulk
// link of a transfer offered or accepted over such a dial.
#include <asio/post.hpp>
#include <future>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/outgoing_tls_connection.h"

namespace quorveline {

// Prefers the address and falls back to the host name when it is empty: host "mesa" with port 7000
// gives "mesa:7000".
std::string ControlServer::describe(const ServiceEndpoint& endpoint) {
    const std::string& host = endpoint.address.empty() ? endpoint.host : endpoint.address;
    return host + ":" + std::to_string(endpoint.port);
}

// Blocks the calling thread until the dial's end is reported. It must not run on the strand,
// because the work it waits for is posted there.
ControlServer::FimDaLigacao ControlServer::discar(const ServiceEndpoint& endpoint,
                                                  const Bytes& fingerprint, AoAbrir aoAbrir,
                                                  std::stop_token cancel) {
    inspect([this] { forwardTransferEvents(); });
    std::promise<FimDaLigacao> ended;
    auto result = ended.get_future();
    auto caixa = std::make_shared<CaixaDaDiscagem>();
    // The callback refers to the local promise, which lives here because this method waits for the
    // result. A promise takes one value, so the end must be delivered once.
    caixa->guardar([&ended](const FimDaLigacao& fim) { ended.set_value(fim); });
    // Registered before the dial is scheduled, so a stop that came first is
    // seen by the dial itself.
    std::stop_callback onCancel(cancel, [caixa] { caixa->cancelar(); });
    agendarDiscagem(endpoint, fingerprint, caixa, std::move(aoAbrir));
    return result.get();
}

// The non-blocking counterpart of discar: the end arrives through aoTerminar, and the returned
// object is the caller's means to cancel. The callback is stored before scheduling, so even an
// immediate failure finds it.
std::shared_ptr<ControlServer::CaixaDaDiscagem> ControlServer::iniciarDiscagem(
    const ServiceEndpoint& endpoint, const Bytes& fingerprint, AoAbrir aoAbrir,
    std::function<void(const FimDaLigacao&)> aoTerminar) {
    inspect([this] { forwardTransferEvents(); });
    auto caixa = std::make_shared<CaixaDaDiscagem>();
    caixa->guardar(std::move(aoTerminar));
    agendarDiscagem(endpoint, fingerprint, caixa, std::move(aoAbrir));
    return caixa;
}

void ControlServer::agendarDiscagem(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                                    const std::shared_ptr<CaixaDaDiscagem>& caixa,
                                    AoAbrir aoAbrir) {
    // The endpoint and fingerprint are copied because the caller's references may be gone when
    // this runs. The weak pointer keeps a queued dial from prolonging the server's life; if the
    // server is gone, the end is still reported, or discar would wait forever.
    asio::post(strand_, [weak = weak_from_this(), endpoint, fingerprint, caixa,
                         aoAbrir = std::move(aoAbrir)]() mutable {
        if (auto self = weak.lock())
            self->abrirLigacaoDeSaida(endpoint, fingerprint, caixa, std::move(aoAbrir));
        else
            caixa->retomar(FimDaLigacao::naoConectou("servidor descartado"));
    });
}

// Runs on the strand. Every early exit reports through caixa, since a caller may be blocked on it.
void ControlServer::abrirLigacaoDeSaida(const ServiceEndpoint& endpoint, const Bytes& fingerprint,
                                        const std::shared_ptr<CaixaDaDiscagem>& caixa,
                                        AoAbrir aoAbrir) {
    if (parado_) {
        caixa->retomar(FimDaLigacao::naoConectou("servidor parado"));
        return;
    }
    if (caixa->cancelada()) {
        caixa->retomar(FimDaLigacao::naoConectou("discagem cancelada"));
        return;
    }
    // Pairing is checked when the dial starts, not when it was requested, so a peer removed in
    // between is not dialled. Without a trust store no peer can be dialled.
    if (!deps_.trustStore || !deps_.trustStore->trustedPeer(fingerprint)) {
        caixa->retomar(FimDaLigacao::naoConectou("par não pareado"));
        return;
    }
    std::shared_ptr<Session> session;
    try {
        session = sessaoDeSaida(endpoint, fingerprint);
    } catch (const std::exception& error) {
        caixa->retomar(
            FimDaLigacao::naoConectou(std::string("credencial TLS indisponível: ") + error.what()));
        return;
    }
    // Both are set before iniciarSaida, so the first event of the link already finds them.
    session->fimDaDiscagem = caixa;
    session->aoAbrir = std::move(aoAbrir);
    // Cancelling may happen on another thread, so the handler only posts to the strand, where the
    // session may be touched. It holds the session weakly because the session itself holds caixa.
    caixa->instalarAoCancelar(
        [weak = weak_from_this(), weakSession = std::weak_ptr<Session>(session)] {
            auto self = weak.lock();
            if (!self || weakSession.expired())
                return;
            asio::post(self->strand_, [weak, weakSession] {
                auto self = weak.lock();
                auto session = weakSession.lock();
                if (!self || !session)
                    return;
                // A reason already recorded is kept, and a link that has opened is not labelled as
                // never connected. The channel is closed in all of these cases.
                if (!session->abriu && !session->fimDaLigacao)
                    session->fimDaLigacao = FimDaLigacao::naoConectou("discagem cancelada");
                session->channel->close();
            });
        });
    logger_.notice("discando para " + session->origin.value_or("?"));
    iniciarSaida(session);
}

// Builds and registers the session but does not start it; the caller fills in the remaining fields
// and then calls iniciarSaida. Throws if the TLS identity cannot be made.
std::shared_ptr<ControlServer::Session> ControlServer::sessaoDeSaida(
    const ServiceEndpoint& endpoint, const Bytes& fingerprint) {
    // The identity is made on first use and then shared by later dials and the loopback listener.
    if (!credentialIdentity_)
        credentialIdentity_ = SecIdentityFactory::makeIdentity(deps_.identity).identity;
    // The handshake is pinned to one fingerprint: another paired computer answering at this
    // address is rejected. The fingerprint is copied into the check, which outlives the argument.
    auto parameters = TLSConfiguration::clientParameters(
        *credentialIdentity_, [pinned = fingerprint](std::span<const std::uint8_t> presented) {
            return DeviceIdentifier::fingerprintsEqual(presented, pinned);
        });
    auto connection = OutgoingTlsConnection::create(ioExecutor_, endpoint, std::move(parameters));
    auto channel = ControlChannel::create(connection, config_.channelHeartbeat, deps_.clock,
                                          heartbeatOnTimer_);
    // A link this computer opens is not an unknown caller: it never takes a
    // place of the admission of links waiting for their hello.
    auto session = std::make_shared<Session>(channel);
    session->saida = endpoint;
    session->conexaoDeSaida = connection;
    // The host part may be a name the peer announced.
    session->origin = escapePeerText(describe(endpoint), peerTextLogLimit);
    sessions_[channel->id()] = session;
    return session;
}

// Attaches the consumer and arms the deadline before starting the channel, so no event or timeout
// can be missed.
void ControlServer::iniciarSaida(const std::shared_ptr<Session>& session) {
    std::weak_ptr<ControlServer> weak = weak_from_this();
    session->channel->events().attach(
        posterFor(strand_), [weak, session](ControlChannel::Event& event) {
            const bool final = std::holds_alternative<ControlChannel::Failed>(event) ||
                               std::holds_alternative<ControlChannel::Closed>(event);
            // With the server gone nobody handles events, so the channel is closed to bring on the
            // final event. The consumer holds the session strongly until then.
            if (auto self = weak.lock()) {
                self->handle(event, session);
            } else if (!final) {
                session->channel->close();
            }
            // The final event releases the consumer, and with it the session.
            if (final)
                session->channel->events().finish();
        });

    auto timer = std::make_shared<asio::steady_timer>(strand_);
    session->prazoDoHelloAck = timer;
    // The time runs from before the channel starts, so connecting and the TLS handshake count
    // against it too.
    timer->expires_after(config_.prazoDoHelloAck);
    timer->async_wait([weak, weakSession = std::weak_ptr<Session>(session),
                       timer](std::error_code error) {
        auto self = weak.lock();
        auto session = weakSession.lock();
        // A cancelled wait arrives with an error set. An opened link needs no deadline, even if
        // the timer had already fired.
        if (error || !self || !session || session->abriu)
            return;
        const auto seconds =
            std::chrono::duration_cast<std::chrono::seconds>(self->config_.prazoDoHelloAck).count();
        self->logger_.notice(session->origin.value_or("?") + " não respondeu ao hello em " +
                             std::to_string(seconds) + " s");
        // The first recorded reason wins, so a cancellation that came earlier is not overwritten
        // by the timeout.
        if (!session->fimDaLigacao)
            session->fimDaLigacao = FimDaLigacao::naoConectou("o par não respondeu ao hello em " +
                                                              std::to_string(seconds) + " s");
        session->channel->close();
    });
    session->channel->start();
}

// Opens the byte channel to the same peer as controlSession. No caller waits on a caixa here, so
// failures to set it up go to the transfer itself.
void ControlServer::discarBulk(const std::shared_ptr<Session>& controlSession,
                               const std::string& transferId, const std::string& token,
                               BulkDirection direcao) {
    // The resolved address is preferred, so the bulk link reaches the machine the control link
    // found; otherwise the dialled endpoint is used again.
    const auto endpoint = controlSession->enderecoResolvido ? controlSession->enderecoResolvido
                                                            : controlSession->saida;
    if (!endpoint || !controlSession->peerFingerprint) {
        if (deps_.transfers)
            deps_.transfers->fail(transferId, "sem endereço para o canal de bytes",
                                  onTransferQueue());
        return;
    }
    std::shared_ptr<Session> bulk;
    try {
        bulk = sessaoDeSaida(*endpoint, *controlSession->peerFingerprint);
    } catch (const std::exception& error) {
        if (deps_.transfers)
            deps_.transfers->fail(transferId,
                                  std::string("credencial TLS indisponível: ") + error.what(),
                                  onTransferQueue());
        return;
    }
    // The role, transfer and token must be in place before iniciarSaida, since event handling
    // depends on them. The device id and name are copied from the control session, whose
    // fingerprint this link is pinned to.
    bulk->channelRole = ChannelRole::bulk;
    bulk->bulkTransferId = transferId;
    bulk->bulkDirection = direcao;
    bulk->tokenDeSaida = token;
    bulk->deviceId = controlSession->deviceId;
    bulk->displayName = controlSession->displayName;
    // In a download the peer only sends, so it is marked as not reading; HeartbeatWatch::tick asks
    // for no ping when given that flag.
    bulk->channel->setPeerDoesNotRead(direcao == BulkDirection::download);
    logger_.notice("discando o canal bulk de " + transferId + " (" +
                   (direcao == BulkDirection::download ? "download" : "upload") + ")");
    iniciarSaida(bulk);
}

}  // namespace quorveline
