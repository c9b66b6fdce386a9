// Reading the envelope of every control frame and routing it by type.
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/protocol/clipboard_messages.h"
#include "QuorvelineCore/protocol/device_state_message.h"
#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/drag_messages.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/protocol/notification_messages.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/protocol/remote_control_messages.h"
#include "QuorvelineCore/screen/screen_invite_messages.h"
#include "QuorvelineCore/screen/screen_json.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/message_routes.h"

namespace quorveline {

// Checks run from cheapest to most specific: size, envelope, id length, version, then the type.
// Each failed check answers and returns, so later steps can rely on a readable envelope of the
// current version. The size limit binds only links that are not trusted, and a message of exactly
// the limit passes.
void ControlServer::handleControl(const Bytes& payload, const std::shared_ptr<Session>& session) {
    // A link whose certificate is not paired only says hello or asks to pair,
    // in a few hundred bytes: a larger message is refused unread, so that no
    // stranger's message costs the strand more than a moment.
    if (!session->isTrusted && payload.size() > maxUntrustedMessageBytes) {
        logFolded(logger_, "servidor.limite.mensagem-de-estranho",
                  "mensagem de " + std::to_string(payload.size()) + " bytes de " +
                      session->origin.value_or("?") + " sem pareamento (limite de " +
                      std::to_string(maxUntrustedMessageBytes) + "); encerrando");
        // The reply carries no message id, because the envelope that would hold it has
        // deliberately not been parsed.
        sendMessage(*session, MessageType::error,
                    ErrorPayload{ErrorCode::malformed, "mensagem grande demais", false},
                    std::nullopt, true);
        return;
    }
    ControlMessage::DecodedEnvelope decoded;
    try {
        // peek throws on an envelope it cannot read. Catching it here keeps a bad frame from one
        // peer from unwinding into whoever delivered the event.
        decoded = ControlMessage::peek(payload);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "envelope ilegível", true);
        return;
    }
    // Answers carry the id back: one far longer than any sender writes is
    // not echoed, the envelope is refused.
    if (decoded.envelope.id.size() > maxEnvelopeIdBytes) {
        refuse(*session, ErrorCode::malformed, "envelope ilegível", true);
        return;
    }
    // The match is exact: an older and a newer version are refused alike, before any type-specific
    // code sees the payload.
    if (decoded.envelope.v != QuorvelineProtocol::version) {
        refuse(*session, ErrorCode::unsupportedVersion,
               "este Mac fala a versão " + std::to_string(QuorvelineProtocol::version), false);
        return;
    }
    const std::string& type = decoded.envelope.type;
    // The handler for links this computer dialled looks first. When it returns true the message is
    // finished, and neither the hello branch nor the gate table is consulted.
    if (handleDialledControl(decoded, session))
        return;
    // hello has to leave here, because handleRouted has no branch for it even though the route
    // table lists a gate for session.hello.
    if (type == MessageType::hello) {
        handleHello(decoded, session);
        return;
    }
    // On a bulk channel an error means the peer turned the channel down, so it is logged and the
    // channel closed. An error on a channel of another role continues to handleRouted.
    if (type == MessageType::error && session->channelRole == ChannelRole::bulk) {
        // The dash stays in the log line when the error payload cannot be read; the channel is
        // closed either way. Text that does read comes from the peer, so it is escaped and cut to
        // peerTextLogLimit first.
        std::string message = "-";
        try {
            message = escapePeerText(ControlMessage::payload<ErrorPayload>(decoded).message,
                                     peerTextLogLimit);
        } catch (const std::exception&) {
        }
        logFolded(logger_, "servidor.canal-de-bytes-recusado",
                  "o destinatário recusou o canal de bytes de " +
                      session->bulkTransferId.value_or("?") + ": " + message,
                  LogLevel::notice, "canais de bytes recusados");
        session->channel->close();
        return;
    }
    handleRouted(decoded, session);
}

// Applies the gate of the type and then picks its handler. Handlers below do not repeat the
// pairing checks, so a new caller that bypassed this method would also bypass them.
void ControlServer::handleRouted(const ControlMessage::DecodedEnvelope& decoded,
                                 const std::shared_ptr<Session>& session) {
    const std::string& type = decoded.envelope.type;
    const auto gate = gateForIncomingType(type);
    // The lookup precedes the trust checks, so an unpaired peer sending an unlisted type hears
    // "unsupported" and not "not paired".
    if (!gate) {
        replyUnsupportedType(*session, decoded);
        return;
    }
    // For example, from a link that is not trusted, transfer.offer is answered by refuseNotPaired,
    // transfer.response vanishes without a reply, and pair.request goes through to its handler.
    switch (*gate) {
        case MessageGate::none:
            break;
        case MessageGate::trustedLink:
            if (!session->isTrusted) {
                refuseNotPaired(*session);
                return;
            }
            break;
        // Silence is the only difference from trustedLink; both test the same flag.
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

    // A new message type needs a row in the route table and a branch here or in handleSimple. With
    // only the row, it passes its gate and still ends in the unsupported reply; with only the
    // branch, it is turned away before reaching it.
    if (type == MessageType::pairRequest) {
        handlePairRequest(decoded, session);
    } else if (type == MessageType::pairInvite) {
        handlePairInvite(decoded, session);
    } else if (type == MessageType::transferOffer || type == MessageType::transferResponse ||
               type == MessageType::transferComplete || type == MessageType::transferCancel) {
        handleTransferMessage(decoded, session);
    } else if (type == MessageType::clipboardPush) {
        handleClipboardPush(decoded, *session);
    } else if (DragMessage::isPerDragType(type)) {
        // The per-drag types are recognised as a group. Arrange and color have branches of their
        // own, since each depends on a different capability.
        handleDrag(decoded, *session);
    } else if (type == DragComputerMessageType::arrange) {
        handleDragArrange(decoded, *session);
    } else if (type == DragColorMessageType::color) {
        handleDragColor(decoded, *session);
    } else if (type == ScreenMessageType::inviteResponse || type == ScreenMessageType::cableHint) {
        handleScreenControl(decoded, *session);
    } else if (!handleSimple(decoded, *session)) {
        // handleSimple is the last resort: its false means that no branch anywhere claimed the
        // type.
        replyUnsupportedType(*session, decoded);
    }
}

// Handles the types that need nothing but a payload read and one event. The result tells whether
// the type was recognised, not whether an event was emitted: a known type with an unreadable
// payload still returns true, so handleRouted sends no unsupported reply for it.
bool ControlServer::handleSimple(const ControlMessage::DecodedEnvelope& decoded, Session& session) {
    const std::string& type = decoded.envelope.type;
    // The id and the name are optional on the session; the fallbacks let the events be built
    // without testing for them in each branch.
    const std::string deviceId = session.deviceId.value_or("");
    const std::string displayName = session.displayName.value_or("Aparelho");
    // A payload that does not read is dropped without a word.
    if (type == MessageType::clipboardResponse) {
        // Two conditions are needed here: the payload reads, and it contains text. A response
        // without text is valid but produces no event.
        if (auto p = ControlMessage::tryPayload<ClipboardResponsePayload>(decoded); p && p->text)
            emit(server_event::ClipboardReceived{deviceId, displayName, *p->text, p->truncated});
    } else if (type == MessageType::clipboardRequest) {
        if (auto p = ControlMessage::tryPayload<ClipboardRequestPayload>(decoded))
            emit(server_event::ClipboardRequested{deviceId, p->clipboardId});
    } else if (type == MessageType::clipboardAck) {
        if (auto p = ControlMessage::tryPayload<ClipboardAckPayload>(decoded))
            emit(server_event::ClipboardAck{deviceId, *p});
    } else if (type == NotificationMessageType::mirror) {
        if (auto p = ControlMessage::tryPayload<NotificationMirrorPayload>(decoded))
            emit(server_event::NotificationMirrored{deviceId, displayName, *p});
    } else if (type == NotificationMessageType::removed) {
        if (auto p = ControlMessage::tryPayload<NotificationRemovedPayload>(decoded))
            emit(server_event::NotificationRemoved{deviceId, p->key});
    } else if (type == MessageType::deviceState) {
        if (auto p = ControlMessage::tryPayload<DeviceStatePayload>(decoded))
            emit(server_event::DeviceStateReceived{deviceId, *p});
    } else if (type == MessageType::mirrorResponse) {
        if (auto p = ControlMessage::tryPayload<MirrorResponsePayload>(decoded))
            emit(server_event::MirrorResponse{deviceId, *p});
    } else if (type == MessageType::mirrorOffer) {
        if (auto p = ControlMessage::tryPayload<MirrorSdpPayload>(decoded))
            emit(server_event::MirrorOffer{deviceId, *p});
    } else if (type == MessageType::mirrorIce) {
        if (auto p = ControlMessage::tryPayload<MirrorIcePayload>(decoded))
            emit(server_event::MirrorIce{deviceId, *p});
    } else if (type == MessageType::mirrorStats) {
        if (auto p = ControlMessage::tryPayload<MirrorStatsPayload>(decoded))
            emit(server_event::MirrorStats{deviceId, *p});
    } else if (type == MessageType::mirrorStop) {
        if (auto p = ControlMessage::tryPayload<MirrorStopPayload>(decoded))
            emit(server_event::MirrorStopped{deviceId, *p});
    } else if (type == MessageType::controlResponse) {
        if (auto p = ControlMessage::tryPayload<ControlResponsePayload>(decoded))
            emit(server_event::ControlResponse{deviceId, *p});
    } else if (type == MessageType::controlStop) {
        if (auto p = ControlMessage::tryPayload<ControlStopPayload>(decoded))
            emit(server_event::ControlStopped{deviceId, *p});
    } else {
        // Reached only for a type none of the branches matched; the caller turns this into the
        // unsupported reply.
        return false;
    }
    return true;
}

// Unlike the clipboard types in handleSimple, an unreadable push leaves a log line. The peer gets
// no reply in either case.
void ControlServer::handleClipboardPush(const ControlMessage::DecodedEnvelope& decoded,
                                        Session& session) {
    const std::string deviceId = session.deviceId.value_or("");
    auto push = ControlMessage::tryPayload<ClipboardPushPayload>(decoded);
    if (!push) {
        logFolded(logger_, "servidor.clipboard-sem-texto",
                  "clipboard.push de " + deviceId + " sem texto — ignorado", LogLevel::notice,
                  "clipboard.push sem texto");
        return;
    }
    const std::string displayName = session.displayName.value_or("Aparelho");
    // The manual event needs both the peer's flag and this server's capability. If manual is true
    // but clipboardManual is not configured, the push is delivered as an ordinary
    // ClipboardReceived, which carries neither the clipboard id nor the sensitive mark.
    if (push->manual && hasExtra(Capability::clipboardManual)) {
        emit(server_event::ClipboardManualReceived{deviceId, displayName, push->clipboardId,
                                                   push->text, push->truncated, push->sensitive});
    } else {
        emit(server_event::ClipboardReceived{deviceId, displayName, push->text, push->truncated});
    }
}

// Filters a drag message in three steps: the capability, the schema, then the edge it uses. Only a
// message that passes all three becomes a Drag event.
void ControlServer::handleDrag(const ControlMessage::DecodedEnvelope& decoded, Session& session) {
    const std::string& type = decoded.envelope.type;
    const std::string deviceId = session.deviceId.value_or("");
    // Tested before parsing, so with drag switched off even a malformed drag message is answered
    // as unsupported.
    if (!hasExtra(Capability::drag)) {
        replyUnsupportedType(session, decoded);
        return;
    }
    std::optional<DragMessage> message;
    try {
        // An exception means the message is outside the schema and is logged below. An empty
        // result is a separate case, dropped further down without a log line.
        message = DragMessage::ler(decoded);
    } catch (const std::exception&) {
        logFolded(logger_, "servidor.fora-do-schema",
                  type + " de " + deviceId + " fora do schema — ignorado", LogLevel::notice,
                  "mensagens fora do schema");
        // Only start gets a reply when it is malformed; the other drag types end with the log
        // line.
        if (type == DragMessageType::start) {
            // The sender waits for an answer to its start: refuse it when the
            // drag id at least reads.
            try {
                // The typed reading has already failed, so the raw JSON is parsed again to recover
                // just the drag id. If the payload or the id is missing as well, this throws and
                // no refusal goes out, as there would be no drag to name in it.
                const auto message = ControlMessage::detail::parseObject(decoded.raw);
                const auto dragId = readDragId(message.at("payload"));
                sendMessage(session, DragMessageType::refuse,
                            DragRefusePayload{dragId, DragRefuseReason::failed},
                            decoded.envelope.id);
            } catch (const std::exception&) {
            }
        }
        return;
    }
    if (!message)
        return;
    // A message without a side, or with a side for which horizontal() is false, passes with plain
    // drag support. Only a horizontal side also requires dragEdges; lacking it, the message is
    // logged and dropped.
    if (const auto side = message->lado();
        side && horizontal(*side) && !hasExtra(Capability::dragEdges)) {
        logFolded(logger_, "servidor.borda-sem-drag-edges",
                  type + " de " + deviceId + " pela borda " +
                      std::string(json::enumToString(*side)) + " sem drag.edges — ignorado",
                  LogLevel::notice, "arrastos por bordas sem drag.edges");
        return;
    }
    emit(server_event::Drag{deviceId, *message});
}

// Requires dragComputer. A payload that does not read is logged and dropped without a reply,
// whereas a missing capability is answered.
void ControlServer::handleDragArrange(const ControlMessage::DecodedEnvelope& decoded,
                                      Session& session) {
    const std::string deviceId = session.deviceId.value_or("");
    if (!hasExtra(Capability::dragComputer)) {
        replyUnsupportedType(session, decoded);
        return;
    }
    auto arrangement = ControlMessage::tryPayload<DragArrangePayload>(decoded);
    if (!arrangement) {
        logFolded(logger_, "servidor.fora-do-schema",
                  decoded.envelope.type + " de " + deviceId + " fora do schema — ignorado",
                  LogLevel::notice, "mensagens fora do schema");
        return;
    }
    // Both ends must agree on colour: this server through its configuration, the peer through its
    // announced capabilities. If either lacks it, the event carries the semCor() form of the
    // arrangement, so receivers need not check capabilities themselves.
    const bool keepColour =
        hasExtra(Capability::dragColor) && espelhaCorDaBorda(session.capabilities);
    emit(server_event::DragArrange{deviceId, keepColour ? *arrangement : arrangement->semCor()});
}

// Records a colour on the session and emits no event. It takes effect only when dragColor is
// configured and dragComputer is not.
void ControlServer::handleDragColor(const ControlMessage::DecodedEnvelope& decoded,
                                    Session& session) {
    const std::string deviceId = session.deviceId.value_or("");
    if (!hasExtra(Capability::dragColor)) {
        replyUnsupportedType(session, decoded);
        return;
    }
    // With both capabilities on, the message is known but has no use here, so it is logged and
    // ignored; an unsupported reply would be wrong for a configured feature. The payload is not
    // read in this case.
    if (hasExtra(Capability::dragComputer)) {
        logFolded(logger_, "servidor.drag-color-ignorado",
                  "drag.color de " + deviceId + " ignorado: o computador não recebe cor de borda",
                  LogLevel::notice, "drag.color ignorados");
        return;
    }
    auto colour = ControlMessage::tryPayload<DragColorPayload>(decoded);
    if (!colour) {
        logFolded(logger_, "servidor.fora-do-schema",
                  decoded.envelope.type + " de " + deviceId + " fora do schema — ignorado",
                  LogLevel::notice, "mensagens fora do schema");
        return;
    }
    // Each valid message overwrites the previous colour, so the session holds the latest one.
    session.corRecebida = colour->color;
    logFolded(logger_, "servidor.drag-color",
              "drag.color de " + deviceId + ": " + std::string(json::enumToString(colour->color)),
              LogLevel::notice, "drag.color recebidos");
}

// Reads payloads through ScreenJSON, whose exceptions become a malformed reply carrying the
// message's id. The else branch takes every type other than inviteResponse as a cable hint, which
// holds because handleRouted sends only those two here.
void ControlServer::handleScreenControl(const ControlMessage::DecodedEnvelope& decoded,
                                        Session& session) {
    const std::string& type = decoded.envelope.type;
    const std::string deviceId = session.deviceId.value_or("");
    try {
        if (type == ScreenMessageType::inviteResponse) {
            const auto response = ScreenJSON::payload<ScreenInviteResponsePayload>(decoded);
            // A declined invite is revoked before the event goes out. If screenId does not parse
            // as a UUID there is nothing to revoke, but the response is still reported.
            if (!response.accepted) {
                if (const auto screenId = Uuid::parse(response.screenId))
                    deps_.screenInvites->revoke(*screenId, deviceId);
            }
            emit(server_event::ScreenInviteResponse{deviceId, response});
        } else {
            (void)ScreenJSON::payload<ScreenCableHintPayload>(decoded);
            // The payload was read just to validate it; nothing from it enters the event, which
            // names only the device.
            emit(server_event::ScreenCableHint{deviceId});
        }
    } catch (const std::exception&) {
        replyMalformed(session, decoded, type);
    }
}

// what goes into the reply without escaping. The call in handleScreenControl passes a type already
// matched against known constants; raw peer text would need escapePeerText first, as in
// replyUnsupportedType.
void ControlServer::replyMalformed(Session& session, const ControlMessage::DecodedEnvelope& decoded,
                                   const std::string& what) {
    sendMessage(session, MessageType::error,
                ErrorPayload{ErrorCode::malformed, what + " ilegível", false}, decoded.envelope.id);
}

// Looks at this server's own configuration, not at what the peer announced. The linear search
// expects a short list.
bool ControlServer::hasExtra(Capability capability) const {
    return std::find(config_.extraCapabilities.begin(), config_.extraCapabilities.end(),
                     capability) != config_.extraCapabilities.end();
}

// Serves both unknown types and known ones whose capability is switched off, so the peer gets the
// same answer in either case. The reply carries the message's id, letting the sender match it to
// its request.
void ControlServer::replyUnsupportedType(Session& session,
                                         const ControlMessage::DecodedEnvelope& decoded) {
    // The type is the peer's own text: only a short, escaped prefix goes back.
    sendMessage(session, MessageType::error,
                ErrorPayload{ErrorCode::unsupportedType,
                             "tipo desconhecido: " +
                                 escapePeerText(decoded.envelope.type, maxEchoedTypeBytes),
                             true},
                decoded.envelope.id);
}

}  // namespace quorveline
