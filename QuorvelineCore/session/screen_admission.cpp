// Admitting or refusing a connection whose first frame asked for a screen channel.
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

namespace {

// Writes one control message straight on a connection that has no channel any
// more; a message that cannot be written cancels the connection.
template <typename Payload>
void writeRaw(const std::shared_ptr<Connection>& connection, std::string_view type,
              const Payload& payload, const std::optional<std::string>& replyTo,
              Clock::WallTime now, bool thenClose) {
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(
            Frame::encode(FrameType::control, ControlMessage::encode(type, payload, replyTo, now)));
    } catch (const std::exception&) {
        connection->cancel();
        return;
    }
    Connection::CompletionHandler completion;
    if (thenClose)
        completion = [connection](std::error_code) { connection->cancel(); };
    connection->write(bytes, std::move(completion));
}

}  // namespace

void ControlServer::handleScreenDetach(ControlChannel::ScreenDetach detach,
                                       const std::shared_ptr<Session>& session) {
    sessions_.erase(session->channel->id());
    leaveAdmission(*session);
    const std::string origin = session->origin.value_or("desconhecido");
    const auto now = deps_.clock->now();

    auto refuseScreen = [&](ErrorCode code, const std::string& message,
                            const std::optional<std::string>& replyTo) {
        logger_.error("canal screen de " + origin + " recusado: " + message);
        emit(server_event::ConnectionRejected{origin, "canal screen: " + message});
        writeRaw(detach.connection, MessageType::error, ErrorPayload{code, message, false}, replyTo,
                 now, true);
    };

    ControlMessage::DecodedEnvelope decoded;
    HelloPayload hello;
    try {
        decoded = ControlMessage::peek(detach.hello.payload);
        hello = ControlMessage::payload<HelloPayload>(decoded);
    } catch (const std::exception&) {
        refuseScreen(ErrorCode::malformed, "hello ilegível", std::nullopt);
        return;
    }
    const auto& versions = hello.versions;
    if (decoded.envelope.v != QuorvelineProtocol::version ||
        std::find(versions.begin(), versions.end(), QuorvelineProtocol::version) ==
            versions.end()) {
        refuseScreen(ErrorCode::unsupportedVersion, "nenhuma versão em comum", decoded.envelope.id);
        return;
    }

    ScreenChannelRequest request;
    request.declaredDeviceId = hello.deviceId;
    request.fingerprint = detach.peerFingerprint;
    if (deps_.trustStore)
        request.peer = deps_.trustStore->trustedPeer(detach.peerFingerprint);
    const auto& extras = config_.extraCapabilities;
    request.hostsScreen =
        std::find(extras.begin(), extras.end(), Capability::screenHost) != extras.end();
    request.screenToken = hello.screenToken;
    request.origin = session->listenerOrigin;

    const ScreenChannelDecision decision =
        deps_.screenPolicy ? deps_.screenPolicy->authorize(request)
                           : ScreenChannelDecision::refuse(ErrorCode::unsupportedType,
                                                           "este computador não é monitor");
    if (!decision.accepted || !request.peer) {
        refuseScreen(decision.code,
                     decision.accepted ? std::string("aparelho não pareado") : decision.message,
                     decoded.envelope.id);
        return;
    }

    const HelloAckPayload ack = helloAck(newLowercaseUuid(), true);
    writeRaw(detach.connection, MessageType::helloAck, ack, decoded.envelope.id, now, false);
    try {
        deps_.trustStore->touch(detach.peerFingerprint, now);
    } catch (const std::exception&) {
    }

    ScreenTransport transport;
    transport.usbLoopbackRemotePort = session->listenerOrigin.loopbackRemotePort;
    logger_.notice("canal screen aceito de " + request.peer->deviceId + " (" +
                   decision.accepted->description() + ", " + transport.description() + ")");
    emit(server_event::ScreenChannel{ScreenChannelOffer{*request.peer, detach.connection,
                                                        detach.executor, std::move(detach.leftover),
                                                        transport, *decision.accepted}});
}

}  // namespace quorveline
