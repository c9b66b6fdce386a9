// Reading the envelope of every control frame and routing it by type.
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/message_routes.h"

namespace quorveline {

void ControlServer::handleControl(const Bytes& payload, const std::shared_ptr<Session>& session) {
    ControlMessage::DecodedEnvelope decoded;
    try {
        decoded = ControlMessage::peek(payload);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "envelope ilegível", true);
        return;
    }
    if (decoded.envelope.v != QuorvelineProtocol::version) {
        refuse(*session, ErrorCode::unsupportedVersion,
               "este Mac fala a versão " + std::to_string(QuorvelineProtocol::version), false);
        return;
    }
    const std::string& type = decoded.envelope.type;
    if (handleDialledControl(decoded, session))
        return;
    if (type == MessageType::hello) {
        handleHello(decoded, session);
        return;
    }
    if (type == MessageType::error && session->channelRole == ChannelRole::bulk) {
        std::string message = "-";
        try {
            message = escapePeerText(ControlMessage::payload<ErrorPayload>(decoded).message);
        } catch (const std::exception&) {
        }
        logger_.notice("o destinatário recusou o canal de bytes de " +
                       session->bulkTransferId.value_or("?") + ": " + message);
        session->channel->close();
        return;
    }
    handleRouted(decoded, session);
}

void ControlServer::handleRouted(const ControlMessage::DecodedEnvelope& decoded,
                                 const std::shared_ptr<Session>& session) {
    const auto gate = gateForIncomingType(decoded.envelope.type);
    if (!gate) {
        replyUnsupportedType(*session, decoded);
        return;
    }
    switch (*gate) {
        case MessageGate::none:
            break;
        case MessageGate::trustedLink:
            if (!session->isTrusted) {
                refuseNotPaired(*session);
                return;
            }
            break;
        case MessageGate::trustedSilent:
            if (!session->isTrusted)
                return;
            break;
        case MessageGate::paired:
            if (!session->isPaired()) {
                refuseNotPaired(*session);
                return;
            }
            break;
    }
    // The handlers of pairing, transfers, clipboard, drags, mirroring, remote
    // control and screen messages plug in here; until a type has one, it is
    // answered like any type this computer does not read.
    replyUnsupportedType(*session, decoded);
}

void ControlServer::replyUnsupportedType(Session& session,
                                         const ControlMessage::DecodedEnvelope& decoded) {
    sendMessage(session, MessageType::error,
                ErrorPayload{ErrorCode::unsupportedType,
                             "tipo desconhecido: " + decoded.envelope.type, true},
                decoded.envelope.id);
}

}  // namespace quorveline
