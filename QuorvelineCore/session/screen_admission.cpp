// Admitting or refusing a connection whose first frame asked for a screen channel.
#include <asio/post.hpp>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/screen/screen_channel_policy.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/session/tls_connection.h"

namespace quorveline {

namespace {

// Writes one control message straight on a connection that has no channel any
// more; a message that cannot be written cancels the connection.
template <typename Payload>
void writeRaw(const std::shared_ptr<Connection>& connection, std::string_view type,
              const Payload& payload, const std::optional<std::string>& replyTo,
              Clock::WallTime now, Connection::CompletionHandler completion) {
    // An encoding failure is not thrown to the caller: the connection is cancelled and the
    // completion is dropped uncalled, so work that must happen either way cannot rely on it.
    std::shared_ptr<const Bytes> bytes;
    try {
        bytes = std::make_shared<const Bytes>(
            Frame::encode(FrameType::control, ControlMessage::encode(type, payload, replyTo, now)));
    } catch (const std::exception&) {
        connection->cancel();
        return;
    }
    connection->write(bytes, std::move(completion));
}

}  // namespace

// Judges the hello in stages: readable, a shared version, then the policy's decision on
// certificate, origin and token. A refusal answers with an error frame and then cancels;
// acceptance answers with helloAck and passes the stream on as a ScreenChannel event.
void ControlServer::handleScreenDetach(ControlChannel::ScreenDetach detach,
                                       const std::shared_ptr<Session>& session) {
    // The link stops being a control session before its hello is judged, so refusal and acceptance
    // alike leave no entry here.
    sessions_.erase(session->channel->id());
    if (session->deviceId)
        lembrarCapacidades(*session->deviceId);
    leaveAdmission(*session);
    const std::string origin = session->origin.value_or("desconhecido");
    const auto now = deps_.clock->now();
    auto connection = detach.connection;

    // Captures by reference, so it may be called only before this method returns. The write's
    // completion can run later and holds its own copy of the connection; cancelling there lets the
    // error frame go out first.
    auto refuseScreen = [&](ErrorCode code, const std::string& message,
                            const std::optional<std::string>& replyTo) {
        logFolded(logger_, "servidor.screen-recusado",
                  "canal screen de " + origin + " recusado: " + message, LogLevel::error,
                  "canais screen recusados");
        emit(server_event::ConnectionRejected{origin, "canal screen: " + message});
        writeRaw(connection, MessageType::error, ErrorPayload{code, message, false}, replyTo, now,
                 [connection](std::error_code) { connection->cancel(); });
    };

    ControlMessage::DecodedEnvelope decoded;
    HelloPayload hello;
    try {
        decoded = ControlMessage::peek(detach.hello.payload);
        hello = ControlMessage::payload<HelloPayload>(decoded);
    } catch (const std::exception&) {
        // No reply id: the envelope itself may be what failed to decode.
        refuseScreen(ErrorCode::malformed, "hello ilegível", std::nullopt);
        return;
    }
    // Both places must agree: a hello whose envelope carries our version but whose versions list
    // is empty is refused.
    const auto& versions = hello.versions;
    if (decoded.envelope.v != QuorvelineProtocol::version ||
        std::find(versions.begin(), versions.end(), QuorvelineProtocol::version) ==
            versions.end()) {
        refuseScreen(ErrorCode::unsupportedVersion, "nenhuma versão em comum", decoded.envelope.id);
        return;
    }

    // Looked up by the certificate's fingerprint, not by the deviceId the hello declares; the
    // policy receives both. Without a trust store there is no peer.
    const auto peer =
        deps_.trustStore ? deps_.trustStore->trustedPeer(detach.peerFingerprint) : std::nullopt;
    const auto& extras = config_.extraCapabilities;
    const bool hostsScreen =
        std::find(extras.begin(), extras.end(), Capability::screenHost) != extras.end();
    auto invites = deps_.screenInvites;
    // The token is consumed through a callback, so the policy decides whether and when an
    // invitation is spent.
    const auto decision = ScreenChannelPolicy::authorize(
        hello.deviceId, detach.peerFingerprint, peer, hostsScreen, hello.screenToken,
        session->listenerOrigin, [invites](std::string_view token, std::string_view deviceId) {
            return invites->consume(token, deviceId);
        });
    if (const auto* refusal = std::get_if<ScreenChannelPolicy::Refuse>(&decision)) {
        refuseScreen(refusal->code, refusal->message, decoded.envelope.id);
        return;
    }
    const auto authorization = std::get<ScreenChannelPolicy::Accept>(decision).authorization;
    auto tls = std::dynamic_pointer_cast<TlsConnection>(connection);
    // An accepted decision is not enough alone: the offer needs the stored peer, and the handover
    // needs TlsConnection's stream and strand. Lacking either, the connection is cancelled with no
    // answer.
    if (!peer || !tls) {
        connection->cancel();
        return;
    }

    try {
        // A peer was found, so the trust store exists and needs no check here.
        deps_.trustStore->touch(detach.peerFingerprint, now);
    } catch (const std::exception&) {
        // a failed touch changes nothing for the channel
    }
    const auto transport = ScreenTransport::from(session->listenerOrigin);
    logger_.notice("canal screen aceito de " + escapePeerText(peer->deviceId) + " (" +
                   escapePeerText(authorization.description(), peerTextLogLimit) + ", " +
                   transport.description() + ")");

    // The screen host takes the connection once the answer is on the wire, so
    // its own writes never overlap ours: the write's completion runs on the
    // link's strand, where the stream is handed over.
    writeRaw(connection, MessageType::helloAck, helloAck(newLowercaseUuid(), true),
             decoded.envelope.id, now,
             [weak = weak_from_this(), tls, peer = *peer, leftover = std::move(detach.leftover),
              transport, authorization, origin](std::error_code error) mutable {
                 auto self = weak.lock();
                 // Nobody will take the stream after a failed write or once the server is gone, so
                 // both cancel it; only the first is logged, since the logger goes with the
                 // server.
                 if (!self || error) {
                     if (self) {
                         logFolded(self->logger_, "servidor.screen-recusado",
                                   "canal screen de " + origin + " recusado: " + error.message(),
                                   LogLevel::error, "canais screen recusados");
                     }
                     tls->cancel();
                     return;
                 }
                 ScreenChannelOffer offer{peer,          tls->handOverStream(),
                                          tls->strand(), std::move(leftover),
                                          transport,     authorization};
                 // Back to the server's strand, since this completion runs on the link's. The
                 // strong self keeps the server alive until the event is emitted, and the offer is
                 // moved because it carries the live stream.
                 asio::post(self->strand_, [self, offer = std::move(offer)]() mutable {
                     self->emit(server_event::ScreenChannel{std::move(offer)});
                 });
             });
}

}  // namespace quorveline
