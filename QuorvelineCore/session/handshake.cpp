// The hello exchange of accepted links, bulk binding, and the end of a session.
#include <asio/post.hpp>

#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

namespace {
const char* directionWord(BulkDirection direction) {
    return direction == BulkDirection::download ? "download" : "upload";
}
}  // namespace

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

void ControlServer::refuse(Session& session, ErrorCode code, const std::string& message,
                           bool retryable) {
    logger_.error("encerrando sessão: " + message);
    sendMessage(session, MessageType::error, ErrorPayload{code, message, retryable}, std::nullopt,
                true);
}

void ControlServer::refuseNotPaired(Session& session) {
    refuse(session, ErrorCode::notPaired, "aparelho não pareado", true);
}

void ControlServer::handleHello(const ControlMessage::DecodedEnvelope& decoded,
                                const std::shared_ptr<Session>& session) {
    HelloPayload hello;
    try {
        hello = ControlMessage::payload<HelloPayload>(decoded);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "hello ilegível", true);
        return;
    }
    if (std::find(hello.versions.begin(), hello.versions.end(), QuorvelineProtocol::version) ==
        hello.versions.end()) {
        refuse(*session, ErrorCode::unsupportedVersion, "nenhuma versão em comum", false);
        return;
    }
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
    if (hello.role == ChannelRole::bulk) {
        attachBulkChannel(hello, decoded, session);
        return;
    }
    if (hello.role == ChannelRole::screen) {
        refuse(*session, ErrorCode::unsupportedType,
               "o canal screen precisa de uma conexão própria", false);
        return;
    }

    session->deviceId = hello.deviceId;
    session->displayName = hello.displayName;
    session->platform = hello.platform;
    session->capabilities = hello.capabilities;
    session->appVersion = hello.appVersion;
    session->abertura = ++aberturas_;
    // The hello was accepted: the deadline is over. An unpaired link still
    // counts against the bound until it pairs.
    if (session->helloDeadline) {
        session->helloDeadline->cancel();
        session->helloDeadline.reset();
    }
    if (session->isTrusted)
        leaveAdmission(*session);

    const HelloAckPayload ack = helloAck(newLowercaseUuid(), session->isTrusted);
    sendMessage(*session, MessageType::helloAck, ack, decoded.envelope.id);

    if (session->isTrusted) {
        try {
            deps_.trustStore->touch(*session->peerFingerprint, deps_.clock->now());
        } catch (const std::exception&) {
            // a failed touch changes nothing for the session
        }
        logger_.notice("sessão aberta com " + hello.deviceId);
        emit(server_event::SessionOpened{hello.deviceId, hello.displayName});
        empurrarCor(*session);
    } else {
        logger_.notice("par desconhecido conectou; só pode pedir pareamento");
    }
}

void ControlServer::attachBulkChannel(const HelloPayload& hello,
                                      const ControlMessage::DecodedEnvelope& decoded,
                                      const std::shared_ptr<Session>& session) {
    if (!session->isTrusted) {
        refuseNotPaired(*session);
        return;
    }
    if (hello.bulkToken && acceptancesInFlight_.count(*hello.bulkToken) != 0) {
        // The device's acceptance that records this token is still being
        // applied; the hello is taken up once it is.
        acceptancesInFlight_[*hello.bulkToken].push_back(
            [weak = weak_from_this(), hello, decoded, session] {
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
        transferId = deps_.transfers->claimBulkChannel(*hello.bulkToken, hello.deviceId);
    if (!transferId) {
        refuse(*session, ErrorCode::unauthorized, "token de canal bulk inválido", true);
        return;
    }
    const auto direction = hello.direction.value_or(BulkDirection::upload);
    session->channelRole = ChannelRole::bulk;
    session->bulkTransferId = transferId;
    session->bulkDirection = direction;
    session->channel->setPeerDoesNotRead(direction == BulkDirection::upload);
    session->deviceId = hello.deviceId;
    session->displayName = hello.displayName;
    leaveAdmission(*session);
    logger_.notice("canal bulk vinculado a " + *transferId + " (" + directionWord(direction) + ")");

    const HelloAckPayload ack = helloAck(*transferId, true);
    sendMessage(*session, MessageType::helloAck, ack, decoded.envelope.id);
    if (direction == BulkDirection::download)
        pumpDownload(session, *transferId, 0);
}

void ControlServer::handleBulk(const Bytes& payload, const std::shared_ptr<Session>& session) {
    if (session->channelRole != ChannelRole::bulk || !session->bulkTransferId) {
        refuse(*session, ErrorCode::unauthorized, "bytes bulk num canal de controle", true);
        return;
    }
    if (!deps_.transfers) {
        refuse(*session, ErrorCode::internalError, "não foi possível gravar o arquivo recebido",
               true);
        return;
    }
    receiveChunk(payload, session);
}

void ControlServer::endSession(const std::shared_ptr<Session>& session, const std::string& reason) {
    sessions_.erase(session->channel->id());
    leaveAdmission(*session);
    if (session->channelRole == ChannelRole::bulk && session->bulkTransferId && deps_.transfers) {
        // Behind the chunks still waiting for the disk.
        transferWork_->post(*session->bulkTransferId,
                            [transfers = deps_.transfers, transferId = *session->bulkTransferId,
                             reason] { transfers->bulkChannelClosed(transferId, reason); });
    }

    if (session->isTrusted && session->deviceId) {
        bool stillConnected = false;
        for (const auto& [id, other] : sessions_) {
            if (other->deviceId == session->deviceId && other->isTrusted &&
                other->channelRole == ChannelRole::control) {
                stillConnected = true;
                break;
            }
        }
        logger_.notice(
            "sessão encerrada com " + *session->deviceId + ": " + reason + "             — " +
            (stillConnected ? "segue conectado por outra sessão" : "aparelho desconectado"));
        if (!stillConnected) {
            // Offers and accepted transfers without a bulk link cannot go on.
            if (deps_.transfers)
                deps_.transfers->deviceDisconnected(*session->deviceId, reason);
            emit(server_event::SessionClosed{*session->deviceId, reason});
        }
        return;
    }
    logger_.error("conexão de " + session->origin.value_or("?") +
                  " encerrada sem sessão: " + reason);
    emit(server_event::ConnectionRejected{session->origin.value_or("desconhecido"), reason});
}

}  // namespace quorveline
