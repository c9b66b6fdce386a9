// The hello exchange of accepted links, bulk binding, and the end of a session.
#include <algorithm>
#include <asio/post.hpp>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/outgoing_tls_connection.h"

namespace quorveline {

namespace {
// The word is for log lines only; a direction other than download reads as "upload".
const char* directionWord(BulkDirection direction) {
    return direction == BulkDirection::download ? "download" : "upload";
}
}  // namespace

// Answers both kinds of accepted link: a control hello gets a fresh UUID as its session id, a bulk
// hello gets the transfer id. The trusted flag decides what a dialling peer does next;
// handleHelloAckDeSaida, for one, gives up a control link that is answered with false.
HelloAckPayload ControlServer::helloAck(std::string sessionId, bool trusted) const {
    HelloAckPayload ack;
    ack.version = QuorvelineProtocol::version;
    ack.sessionId = std::move(sessionId);
    ack.deviceId = deps_.identity.deviceId();
    ack.displayName = config_.displayName;
    // The protocol names desktop platforms only as "macos" and "windows"; peers
    // treat both as a computer, which is what this one is.
    ack.platform = Platform::macos;
    ack.appVersion = config_.appVersion;
    ack.capabilities = advertisedCapabilities();
    ack.trusted = trusted;
    return ack;
}

// Logs the refusal and sends it to the peer as an error that refers to no request. The session
// stays in sessions_ here, so a caller must return right afterwards and not go on with the message
// it refused.
void ControlServer::refuse(Session& session, ErrorCode code, const std::string& message,
                           bool retryable, std::chrono::nanoseconds drain) {
    // The message is part of the folding key, so each refusal text is folded apart. Keep these
    // texts fixed: one built from what a peer sent would make a new key each time.
    logFolded(logger_, "servidor.recusa." + message, "encerrando sessão: " + message,
              LogLevel::error, "recusas");
    sendMessage(session, MessageType::error, ErrorPayload{code, message, retryable}, std::nullopt,
                true, drain);
}

void ControlServer::refuseNotPaired(Session& session) {
    refuse(session, ErrorCode::notPaired, "aparelho não pareado", true);
}

// Nothing in the session changes until the hello is readable, shares a version and names the
// device its certificate belongs to. The role then picks the path: bulk goes to attachBulkChannel,
// screen is refused, the rest becomes a control session. An untrusted peer is not refused: it gets
// a hello_ack with trusted false and may ask to pair.
void ControlServer::handleHello(const ControlMessage::DecodedEnvelope& decoded,
                                const std::shared_ptr<Session>& session) {
    HelloPayload hello;
    try {
        hello = ControlMessage::payload<HelloPayload>(decoded);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "hello ilegível", true);
        return;
    }
    // One common entry is enough, so a peer may also list versions unknown here. An empty list
    // matches nothing and is refused.
    if (std::find(hello.versions.begin(), hello.versions.end(), QuorvelineProtocol::version) ==
        hello.versions.end()) {
        refuse(*session, ErrorCode::unsupportedVersion, "nenhuma versão em comum", false);
        return;
    }
    // Starts false and stays so when the link has no certificate fingerprint or the id cannot be
    // derived from it, so each of these ends in the refusal below. attachBulkChannel relies on
    // this check when it claims a token in the name of hello.deviceId.
    bool identityMatches = false;
    if (session->peerFingerprint) {
        try {
            identityMatches =
                DeviceIdentifier::deviceId(*session->peerFingerprint) == hello.deviceId;
        } catch (const std::exception&) {
            identityMatches = false;
        }
    }
    if (!identityMatches) {
        refuse(*session, ErrorCode::unauthorized, "deviceId não confere com o certificado", false);
        return;
    }
    // The hello came: its deadline is over, whatever the role (a bulk hello
    // may still wait for the acceptance that knows its token). A hello again
    // owes nothing and ends no later step's.
    if (session->step == HandshakeStep::hello)
        session->helloDeadline.reset();
    // Branches off before the identity fields are written. A bulk hello that has to wait, or is
    // refused, therefore does not give the session a device id, and endSession does not take it
    // for a device's session on its account.
    if (hello.role == ChannelRole::bulk) {
        attachBulkChannel(hello, decoded, session);
        return;
    }
    if (hello.role == ChannelRole::screen) {
        refuse(*session, ErrorCode::unsupportedType,
               "o canal screen precisa de uma conexão própria", false);
        return;
    }

    // Both flags must be read before deviceId is assigned below. Later, firstHello would be false
    // every time, and the lookup could find this very session and take a first opening for a
    // reconnection.
    const bool reconnecting = session->isTrusted && sessaoDeControle(hello.deviceId) != nullptr;
    // Only a link's first hello moves its handshake on.
    const bool firstHello = !session->deviceId;
    session->deviceId = hello.deviceId;
    session->displayName = hello.displayName;
    session->platform = hello.platform;
    session->capabilities = hello.capabilities;
    session->appVersion = hello.appVersion;
    // A repeated hello takes a new rank too. With two links of one device ranked 4 and 5, a second
    // hello on the first one ranks it 6, and it becomes the newest.
    session->abertura = ++aberturas_;
    // An unpaired link still counts against the bound until it pairs.
    if (session->isTrusted)
        leaveAdmission(*session);

    // Sent before the event and the edge colour below, so the peer's answer is handed over ahead
    // of anything they cause to be sent. It carries the hello's envelope id as its reference.
    const HelloAckPayload ack = helloAck(newLowercaseUuid(), session->isTrusted);
    sendMessage(*session, MessageType::helloAck, ack, decoded.envelope.id);

    if (session->isTrusted) {
        // The fingerprint has a value here: without one the identity check has already refused the
        // hello.
        try {
            deps_.trustStore->touch(*session->peerFingerprint, deps_.clock->now());
        } catch (const std::exception&) {
            // a failed touch changes nothing for the session
        }
        const std::string line = "sessão aberta com " + escapePeerText(hello.deviceId);
        // A phone reconnecting over and over opens as many: folded.
        if (reconnecting)
            logFolded(logger_, "servidor.sessão-reaberta", line, LogLevel::notice,
                      "sessões reabertas");
        else
            logger_.notice(line);
        lembrarCapacidades(hello.deviceId);
        // Emitted once the session's identity, capabilities and rank are in place, so whoever
        // reacts to it finds them complete.
        emit(server_event::SessionOpened{hello.deviceId, hello.displayName});
        empurrarCor(*session);
    } else {
        // Any stranger with a certificate gets this far, as often as it likes.
        logFolded(logger_, "servidor.par-desconhecido",
                  "par desconhecido conectou; só pode pedir pareamento", LogLevel::notice,
                  "hellos de pares desconhecidos");
        // It owes its request to pair next, by a deadline of its own: its
        // pings and other messages are no progress.
        if (firstHello) {
            // Limited to the first hello, since otherwise a peer repeating its hello would start
            // the pairing deadline anew each time.
            progressed(*session, HandshakeStep::pairing);
            enterHandshakeStep(session, HandshakeStep::pairing);
        }
    }
}

// Ties a trusted link to one transfer through its token. A token whose acceptance is still being
// applied queues the hello; otherwise the token is claimed, and a miss is either parked by
// parkEarlyBulkHello or refused. With mayWait false a miss is final.
void ControlServer::attachBulkChannel(const HelloPayload& hello,
                                      const ControlMessage::DecodedEnvelope& decoded,
                                      const std::shared_ptr<Session>& session, bool mayWait) {
    if (!session->isTrusted) {
        refuseNotPaired(*session);
        return;
    }
    // Must come before the claim, which would miss a token not yet recorded. The key's presence is
    // what marks an acceptance in flight, so it is tested with count: operator[] on an unknown
    // token would create the mark.
    if (hello.bulkToken && acceptancesInFlight_.count(*hello.bulkToken) != 0) {
        // The device's acceptance that records this token is still being
        // applied; the hello is taken up once it is.
        acceptancesInFlight_[*hello.bulkToken].push_back(
            [weak = weak_from_this(), hello, decoded, session] {
                // The callback keeps the session alive but not its link: endSession may have
                // removed it meanwhile, and then the hello is dropped. The server is held weakly
                // because it owns the map this callback sits in, and a strong reference would keep
                // it alive through itself.
                auto self = weak.lock();
                if (self && self->sessions_.count(session->channel->id()) != 0)
                    self->attachBulkChannel(hello, decoded, session);
            });
        return;
    }
    // The hello's device id was checked against the certificate: the token
    // binds only a link of the device the transfer belongs to, and only once.
    std::optional<std::string> transferId;
    if (hello.bulkToken && deps_.transfers)
        transferId =
            deps_.transfers->claimBulkChannel(*hello.bulkToken, hello.deviceId, onTransferQueue());
    // Parking is tried only after the claim has failed. When it returns true, the session is left
    // untouched, with no answer sent, until the hello is resumed.
    if (!transferId && mayWait && parkEarlyBulkHello(hello, decoded, session))
        return;
    if (!transferId) {
        refuse(*session, ErrorCode::unauthorized, "token de canal bulk inválido", true);
        return;
    }
    // A hello without a direction counts as upload, where the peer sends the chunks. Such a hello
    // is never parked, because parkEarlyBulkHello asks for an explicit download.
    const auto direction = hello.direction.value_or(BulkDirection::upload);
    session->channelRole = ChannelRole::bulk;
    session->bulkTransferId = transferId;
    session->bulkToken = hello.bulkToken;
    session->bulkDirection = direction;
    session->channel->setPeerDoesNotRead(direction == BulkDirection::upload);
    session->deviceId = hello.deviceId;
    session->displayName = hello.displayName;
    // Only a bound link gives up its admission place here; one still queued or parked has returned
    // earlier and goes on holding it.
    leaveAdmission(*session);
    logger_.notice("canal bulk vinculado a " + *transferId + " (" + directionWord(direction) + ")");

    // The answer goes out before pumpDownload starts, so the peer reads its hello_ack ahead of the
    // first chunk.
    const HelloAckPayload ack = helloAck(*transferId, true);
    sendMessage(*session, MessageType::helloAck, ack, decoded.envelope.id);
    if (direction == BulkDirection::download)
        pumpDownload(session, *transferId, 0);
}

// Returns true when the hello was kept, and the caller must then send nothing. False means nothing
// was stored and the caller refuses. A kept hello has a timer whose expiry makes the last attempt.
bool ControlServer::parkEarlyBulkHello(const HelloPayload& hello,
                                       const ControlMessage::DecodedEnvelope& decoded,
                                       const std::shared_ptr<Session>& session) {
    // Only a download link of a device that still owes an answer to one of our
    // offers may be early; anything else is refused at once.
    constexpr std::size_t maxEarlyHellos = 16;
    // The limit counts waiting hellos of all devices together: with 16 parked, the seventeenth is
    // turned away even if its own device owes an answer.
    if (!hello.bulkToken || hello.direction != BulkDirection::download || !deps_.transfers ||
        earlyBulkHellos_.size() >= maxEarlyHellos ||
        !deps_.transfers->awaitsAnswerFrom(hello.deviceId))
        return false;
    const std::string token = *hello.bulkToken;
    // Passes mayWait as false, so a resumed hello either claims its token or is refused and cannot
    // be parked for another round.
    auto resume = [weak = weak_from_this(), hello, decoded, session] {
        auto self = weak.lock();
        if (self && self->sessions_.count(session->channel->id()) != 0)
            self->attachBulkChannel(hello, decoded, session, false);
    };
    auto deadline = std::make_unique<asio::steady_timer>(strand_, earlyBulkHelloWait);
    // Taken before the unique_ptr moves into the map; the move changes the owner, not the timer's
    // place, so the pointer stays good for async_wait. Erasing the entry destroys the timer, and
    // its handler then gets an error and returns.
    auto* timer = deadline.get();
    // Several links may present the same token, so the token alone does not name an entry. The id
    // lets a timer find its own.
    const auto id = ++earlyBulkHelloCounter_;
    earlyBulkHellos_.emplace(token, EarlyBulkHello{id, resume, std::move(deadline)});
    timer->async_wait([weak = weak_from_this(), id, token](const std::error_code& error) {
        auto self = weak.lock();
        if (error || !self)
            return;
        // No answer came: the hello is taken up once more and refused.
        auto [first, last] = self->earlyBulkHellos_.equal_range(token);
        for (auto it = first; it != last; ++it) {
            if (it->second.id != id)
                continue;
            // Moved out first, so the callback and what it captured outlive the erase. The erased
            // iterator cannot be advanced, hence the return straight after resuming.
            auto waiting = std::move(it->second);
            self->earlyBulkHellos_.erase(it);
            waiting.resume();
            return;
        }
    });
    return true;
}

// Bytes are taken only once attachBulkChannel has bound the link. A chunk that arrives while the
// hello is still queued or parked finds the role unchanged and is refused.
void ControlServer::handleBulk(Bytes&& payload, const std::shared_ptr<Session>& session) {
    if (session->channelRole != ChannelRole::bulk || !session->bulkTransferId) {
        refuse(*session, ErrorCode::unauthorized, "bytes bulk num canal de controle", true);
        return;
    }
    if (!deps_.transfers) {
        refuse(*session, ErrorCode::internalError, "não foi possível gravar o arquivo recebido",
               true);
        return;
    }
    receiveChunk(std::move(payload), session);
}

// --- Links this computer dialled: it says hello and reads the peer's answer. ---

void ControlServer::enviarHelloDeSaida(Session& session) {
    const bool bulk = session.channelRole == ChannelRole::bulk;
    if (!bulk) {
        // Cleared first, so that when the connection cannot tell its remote end the field stays
        // empty and handleHelloAckDeSaida falls back to the dialled endpoint.
        session.enderecoResolvido.reset();
        if (session.conexaoDeSaida) {
            if (const auto remote = session.conexaoDeSaida->remoteEndpoint()) {
                // Starts from the dialled endpoint to keep its other fields; only family, address
                // and port are replaced by those actually reached.
                ServiceEndpoint reached = session.saida.value_or(ServiceEndpoint{});
                auto address = remote->address();
                // A dual-stack socket reports an IPv4 peer as an IPv6 address with the ::ffff:
                // prefix. Without unwrapping it, the endpoint would be recorded as ipv6.
                if (address.is_v6() && address.to_v6().is_v4_mapped())
                    address = asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
                reached.family = address.is_v6() ? AddressFamily::ipv6 : AddressFamily::ipv4;
                reached.address = address.to_string();
                reached.port = remote->port();
                session.enderecoResolvido = reached;
            }
        }
    }
    HelloPayload hello;
    hello.versions = {QuorvelineProtocol::version};
    hello.role = bulk ? ChannelRole::bulk : ChannelRole::control;
    hello.deviceId = deps_.identity.deviceId();
    hello.displayName = config_.displayName;
    hello.platform = Platform::macos;
    hello.appVersion = config_.appVersion;
    // A bulk hello carries the token and direction that tie it to its transfer; capabilities are
    // sent only on the control link.
    if (bulk) {
        hello.bulkToken = session.tokenDeSaida;
        hello.direction = session.bulkDirection;
    } else {
        hello.capabilities = advertisedCapabilities();
    }
    sendMessage(session, MessageType::hello, hello, std::nullopt);
}

// True means the message was dealt with here; false leaves it to the caller. Accepted links have
// no saida and pass straight through, and so does an error on a dialled bulk link.
bool ControlServer::handleDialledControl(const ControlMessage::DecodedEnvelope& decoded,
                                         const std::shared_ptr<Session>& session) {
    if (!session->saida)
        return false;
    const std::string& type = decoded.envelope.type;
    if (type == MessageType::hello) {
        refuse(*session, ErrorCode::unsupportedType, "o hello é de quem disca", false);
        return true;
    }
    if (type == MessageType::helloAck) {
        handleHelloAckDeSaida(decoded, session);
        return true;
    }
    if (type == MessageType::error && session->channelRole == ChannelRole::control) {
        // These stand in when the payload cannot be decoded, so the log still shows that an error
        // came, as "?: -".
        std::string code = "?";
        std::string message = "-";
        try {
            const auto error = ControlMessage::payload<ErrorPayload>(decoded);
            code = std::string(json::enumToString(error.code));
            message = escapePeerText(error.message, peerTextLogLimit);
        } catch (const std::exception&) {
        }
        const std::string who = session->displayName
                                    ? escapePeerText(*session->displayName, peerTextLogLimit)
                                    : session->origin.value_or("?");
        // The error is only logged: neither the link nor its recorded ending changes.
        logFolded(logger_, "servidor.erro-devolvido", who + " devolveu " + code + ": " + message,
                  LogLevel::notice, "erros devolvidos");
        return true;
    }
    return false;
}

void ControlServer::handleHelloAckDeSaida(const ControlMessage::DecodedEnvelope& decoded,
                                          const std::shared_ptr<Session>& session) {
    // The opening runs once per link. A second hello_ack would otherwise raise the rank and
    // announce the session again, or start another pump on a bulk link.
    if (session->abriu) {
        logFolded(logger_, "servidor.hello-ack-repetido",
                  "hello_ack repetido de " + session->origin.value_or("?") + " — ignorado",
                  LogLevel::notice, "hello_acks repetidos");
        return;
    }
    HelloAckPayload ack;
    try {
        ack = ControlMessage::payload<HelloAckPayload>(decoded);
    } catch (const std::exception&) {
        // Recorded before close, because retomarDiscagem prefers this ending to the reason the
        // channel gives. The same order holds for the other rejections below.
        session->fimDaLigacao = FimDaLigacao::naoConectou("hello_ack ilegível");
        session->channel->close();
        return;
    }
    // A readable hello_ack ends the wait even if it is rejected below, since each rejection closes
    // the link itself.
    if (session->prazoDoHelloAck)
        session->prazoDoHelloAck->cancel();

    if (session->channelRole == ChannelRole::bulk) {
        // Set before anything can close the link, so from here on a waiting dial is told caiu
        // rather than naoConectou, even when the missing transfer id ends the link at once.
        session->abriu = true;
        if (!session->bulkTransferId) {
            session->channel->close();
            return;
        }
        logger_.notice("canal bulk de saída vinculado a " + *session->bulkTransferId + " (" +
                       directionWord(session->bulkDirection) + ")");
        // With upload this computer sends the files; with download the peer's
        // chunks follow.
        if (session->bulkDirection == BulkDirection::upload)
            pumpDownload(session, *session->bulkTransferId, 0);
        return;
    }
    // Tested before the identity, so a peer that does not know this computer ends the dial as
    // naoReconhecido, which a waiting dial can tell apart from a failed connection.
    if (!ack.trusted) {
        logger_.error(escapePeerText(ack.displayName, peerTextLogLimit) +
                      " NÃO NOS CONHECE — é preciso parear de novo");
        session->fimDaLigacao = FimDaLigacao::naoReconhecido();
        session->channel->close();
        return;
    }
    // The same comparison handleHello makes, seen from the dialling side. A missing fingerprint
    // counts as a mismatch, which is also why touch can dereference it further down.
    bool identityMatches = false;
    if (session->peerFingerprint) {
        try {
            identityMatches = DeviceIdentifier::deviceId(*session->peerFingerprint) == ack.deviceId;
        } catch (const std::exception&) {
            identityMatches = false;
        }
    }
    if (!identityMatches) {
        logger_.error("hello_ack de " + session->origin.value_or("?") +
                      " com deviceId que não confere com o certificado");
        session->fimDaLigacao =
            FimDaLigacao::naoConectou("deviceId do hello_ack não confere com o certificado");
        session->channel->close();
        return;
    }
    // Written only after every check has passed; a rejected hello_ack leaves the session's
    // identity fields as they were.
    session->deviceId = ack.deviceId;
    session->displayName = ack.displayName;
    session->platform = ack.platform;
    session->capabilities = ack.capabilities;
    session->appVersion = ack.appVersion;
    session->abriu = true;
    // Dialled and accepted sessions draw on the same counter, so two links of one device compare
    // by opening order whichever side dialled.
    session->abertura = ++aberturas_;
    try {
        deps_.trustStore->touch(*session->peerFingerprint, deps_.clock->now());
    } catch (const std::exception&) {
        // a failed touch changes nothing for the link
    }
    logger_.notice("ligação de saída de pé com " + ack.deviceId);
    lembrarCapacidades(ack.deviceId);
    emit(server_event::SessionOpened{ack.deviceId, ack.displayName});
    empurrarCor(*session);
    if (session->aoAbrir) {
        // Called through a copy, so the function stays alive even if the callback replaces or
        // clears the session's own.
        auto aoAbrir = session->aoAbrir;
        aoAbrir(ack.deviceId,
                session->enderecoResolvido ? session->enderecoResolvido : session->saida);
    }
}

// The session leaves sessions_ first, so the scans below see only other links and a waiting bulk
// hello finds it gone. The caller must hold its own pointer: a reference to the map's entry would
// dangle after the erase.
void ControlServer::endSession(const std::shared_ptr<Session>& session, const std::string& reason) {
    sessions_.erase(session->channel->id());
    scheduleMemoryRelease();
    if (session->deviceId)
        lembrarCapacidades(*session->deviceId);
    leaveAdmission(*session);
    if (session->prazoDoHelloAck)
        session->prazoDoHelloAck->cancel();
    // A record still on its way to the disk is taken back: nobody is left to
    // hear that it was kept.
    session->recording.reset();
    if (session->pending) {
        // Nobody is left to receive the answer: the request on screen goes away.
        // A newer request of the same device on another link stays.
        const std::string deviceId = session->pending->deviceId;
        // The device id was copied out above because this reset destroys the request that holds
        // it.
        session->pending.reset();
        const bool newer = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& entry) {
            return entry.second->pending && entry.second->pending->deviceId == deviceId;
        });
        // The event names only the device, not the link, so sending it while another link has a
        // request pending would withdraw that one too.
        if (!newer)
            emit(server_event::PairingWithdrawn{deviceId});
    }
    // The job may run after the session is gone, so it captures copies. The token tells which
    // attempt of the transfer ended: bulkToken on an accepted link, tokenDeSaida on a dialled one.
    if (session->channelRole == ChannelRole::bulk && session->bulkTransferId && deps_.transfers) {
        // Behind the chunks still waiting for the disk.
        transferWork_->post(
            *session->bulkTransferId,
            [transfers = deps_.transfers, transferId = *session->bulkTransferId,
             token = session->bulkToken.value_or(session->tokenDeSaida.value_or(std::string())),
             reason] { transfers->bulkChannelClosed(transferId, token, reason); });
    }

    if (session->isTrusted && session->deviceId) {
        bool stillConnected = false;
        // Only control links keep a device connected. With control links A and B and a bulk link
        // C, ending A leaves the device connected through B; ending B then leaves only C, and
        // SessionClosed goes out.
        for (const auto& [id, other] : sessions_) {
            if (other->deviceId == session->deviceId && other->isTrusted &&
                other->channelRole == ChannelRole::control) {
                stillConnected = true;
                break;
            }
        }
        const std::string line =
            "sessão encerrada com " + *session->deviceId + ": " + reason + " — " +
            (stillConnected ? "segue conectado por outra sessão" : "aparelho desconectado");
        // A device that stays connected may be ending a crowd of its own links.
        if (stillConnected)
            logFolded(logger_, "servidor.sessão-encerrada." + reason, line, LogLevel::notice,
                      "sessões encerradas");
        else
            logger_.notice(line);
        if (!stillConnected) {
            // Offers and accepted transfers without a bulk link cannot go on.
            if (deps_.transfers)
                deps_.transfers->deviceDisconnected(*session->deviceId, reason, onTransferQueue());
            emit(server_event::SessionClosed{*session->deviceId, reason});
        }
    } else if (session->saida) {
        // A dial that never became a session raises no ConnectionRejected; whoever waits for it
        // hears the ending from retomarDiscagem below.
        logger_.notice("ligação de saída para " + session->origin.value_or("?") +
                       " não virou sessão: " + reason);
    } else {
        logFolded(
            logger_, "servidor.sem-sessão." + reason,
            "conexão de " + session->origin.value_or("?") + " encerrada sem sessão: " + reason,
            LogLevel::error, "conexões encerradas sem sessão");
        // Reached by accepted links that ended without trust or without a device id, including a
        // peer that said hello but was not paired.
        emit(server_event::ConnectionRejected{session->origin.value_or("desconhecido"), reason});
    }
    // Comes last, so a resumed dial finds the session removed and its events sent. It also gives
    // the real reason before the destructor would report a discarded session. Accepted links have
    // no dial waiting, and nothing happens.
    session->retomarDiscagem(reason);
}

}  // namespace quorveline
