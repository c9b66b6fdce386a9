// Pairing on an ordinary control link: a phone's request with the invitation's
// proof, another computer's invitation with a six-digit code, and the user's
// answer to either.
#include <asio/post.hpp>

#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_code.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/pairing_messages.h"
#include "QuorvelineCore/session/control_server.h"

namespace quorveline {

namespace {

// base64url without padding, as the protocol writes a proof; standard Base64
// letters are taken too. Padding is put back before decoding, so a text whose
// length cannot be Base64 fails.
std::optional<Bytes> decodeProof(std::string text) {
    for (auto& c : text) {
        if (c == '-')
            c = '+';
        else if (c == '_')
            c = '/';
    }
    while (text.size() % 4 != 0)
        text.push_back('=');
    return DeviceIdentifier::base64Decode(text);
}

}  // namespace

bool ControlServer::claimMatchesCertificate(const std::string& fingerprint,
                                            const std::string& deviceId,
                                            const Bytes& peerFingerprint) const {
    if (fingerprint != DeviceIdentifier::base64URLEncode(peerFingerprint))
        return false;
    try {
        return DeviceIdentifier::deviceId(peerFingerprint) == deviceId;
    } catch (const std::exception&) {
        return false;
    }
}

void ControlServer::refusePairing(Session& session, const ControlMessage::DecodedEnvelope& decoded,
                                  PairingWindow::Rejection reason) {
    sendMessage(session, MessageType::pairResult, PairResultPayload::failure(reason),
                decoded.envelope.id, true);
}

void ControlServer::handlePairRequest(const ControlMessage::DecodedEnvelope& decoded,
                                      const std::shared_ptr<Session>& session) {
    PairRequestPayload request;
    try {
        request = ControlMessage::payload<PairRequestPayload>(decoded);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "pedido de pareamento ilegível", true);
        return;
    }
    if (!session->peerFingerprint) {
        refuse(*session, ErrorCode::unauthorized, "identidade indisponível", true);
        return;
    }
    const Bytes& fingerprint = *session->peerFingerprint;
    if (!claimMatchesCertificate(request.fingerprint, request.deviceId, fingerprint)) {
        logFolded(logger_, "servidor.pareamento.identidade-difere",
                  "fingerprint ou deviceId declarado difere do certificado apresentado",
                  LogLevel::error, "identidades declaradas que diferem do certificado");
        refusePairing(*session, decoded, PairingWindow::Rejection::invalidProof);
        return;
    }
    const auto proof = decodeProof(request.proof);
    if (!proof) {
        refuse(*session, ErrorCode::malformed, "prova não é base64url", true);
        return;
    }
    const auto verification =
        deps_.pairingWindow
            ? deps_.pairingWindow->verify(*proof, fingerprint, decoded.envelope.v)
            : PairingWindow::Verification::rejected(PairingWindow::Rejection::windowClosed);
    if (!verification.isVerified()) {
        const auto reason = *verification.rejection();
        refusePairing(*session, decoded, reason);
        emit(server_event::PairingRejected{reason});
        return;
    }
    PendingPairing pending{request.deviceId, request.displayName,  request.platform,
                           fingerprint,      request.capabilities, std::nullopt};
    // It waits no longer than the invitation it proved lasts.
    std::optional<std::chrono::milliseconds> within;
    const auto window = deps_.pairingWindow->state();
    if (const auto* open = std::get_if<PairingWindow::Open>(&window))
        within = std::chrono::ceil<std::chrono::milliseconds>(open->expiresAt - deps_.clock->now());
    if (!awaitPerson(session, pending, decoded, within))
        return;
    logFolded(logger_, "servidor.pareamento.aguardando",
              "prova válida de " + escapePeerText(request.deviceId, peerTextLogLimit) +
                  "; aguardando confirmação",
              LogLevel::notice, "pedidos de pareamento aguardando confirmação");
    emit(server_event::PairingConfirmationNeeded{pending});
}

bool ControlServer::awaitPerson(const std::shared_ptr<Session>& session,
                                const PendingPairing& pending,
                                const ControlMessage::DecodedEnvelope& decoded,
                                std::optional<std::chrono::milliseconds> within) {
    // Waiting on the person never ages: one link of a certificate waits, and
    // no more in all than the person is asked at once (pairingsAwaitingPerson).
    std::shared_ptr<Session> older;
    std::size_t waiting = 0;
    for (const auto& [id, other] : sessions_) {
        if (other == session || !other->pending || other->endReason)
            continue;
        ++waiting;
        if (other->pending->fingerprint == pending.fingerprint ||
            other->pending->deviceId == pending.deviceId)
            older = other;
    }
    if (older) {
        // The device asks again on a newer link (its older one may have died
        // unseen): the newer takes its place, and the question on screen stays.
        older->pending.reset();
        older->pairRequestId.reset();
        older->endReason = "pedido de pareamento repetido noutra conexão";
        leaveAdmission(*older);
        older->channel->close();
    } else if (waiting >= pairingsAwaitingPerson) {
        logFolded(logger_, "servidor.pareamento.fila-cheia",
                  "pedido de pareamento recusado: " + std::to_string(pairingsAwaitingPerson) +
                      " já aguardam a pessoa",
                  LogLevel::notice, "pedidos de pareamento recusados com a fila cheia");
        refusePairing(*session, decoded, PairingWindow::Rejection::rejectedByUser);
        return false;
    }
    session->pending = pending;
    session->pairRequestId = decoded.envelope.id;
    // The link waits on the person now, not on its peer, until the answer or
    // the invitation's end.
    enterHandshakeStep(session, HandshakeStep::answer, within);
    if (session->admission)
        session->admission->awaitingUs();
    return true;
}

void ControlServer::handlePairInvite(const ControlMessage::DecodedEnvelope& decoded,
                                     const std::shared_ptr<Session>& session) {
    PairInvitePayload invite;
    try {
        invite = ControlMessage::payload<PairInvitePayload>(decoded);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "convite de pareamento ilegível", true);
        return;
    }
    if (!session->peerFingerprint) {
        refuse(*session, ErrorCode::unauthorized, "identidade indisponível", true);
        return;
    }
    const Bytes& fingerprint = *session->peerFingerprint;
    if (!claimMatchesCertificate(invite.fingerprint, invite.deviceId, fingerprint)) {
        logFolded(logger_, "servidor.pareamento.identidade-difere",
                  "fingerprint ou deviceId declarado difere do certificado apresentado",
                  LogLevel::error, "identidades declaradas que diferem do certificado");
        refusePairing(*session, decoded, PairingWindow::Rejection::invalidProof);
        return;
    }
    // One question to the user at a time: an invitation never waits behind
    // another pairing.
    for (const auto& [id, other] : sessions_) {
        if (other->pending) {
            refusePairing(*session, decoded, PairingWindow::Rejection::rejectedByUser);
            return;
        }
    }
    PendingPairing pending{
        invite.deviceId,     invite.displayName,
        invite.platform,     fingerprint,
        invite.capabilities, PairingCode::compute(deps_.identity.fingerprint(), fingerprint)};
    if (!awaitPerson(session, pending, decoded, std::nullopt))
        return;
    logger_.notice("convite de " + escapePeerText(invite.deviceId, peerTextLogLimit) +
                   "; aguardando confirmação");
    emit(server_event::PairingConfirmationNeeded{pending});
}

void ControlServer::respondToPairing(const std::string& deviceId, bool accept) {
    asio::post(strand_, [weak = weak_from_this(), deviceId, accept] {
        auto self = weak.lock();
        if (!self)
            return;
        std::shared_ptr<Session> session;
        for (const auto& [id, candidate] : self->sessions_) {
            if (candidate->pending && candidate->pending->deviceId == deviceId) {
                session = candidate;
                break;
            }
        }
        if (!session) {
            self->logger_.notice("resposta de pareamento sem pedido correspondente");
            return;
        }
        const auto replyTo = std::exchange(session->pairRequestId, std::nullopt);
        const PendingPairing pending = *session->pending;
        if (!accept) {
            session->pending.reset();
            self->sendMessage(*session, MessageType::pairResult,
                              PairResultPayload::failure(PairingWindow::Rejection::rejectedByUser),
                              replyTo, true);
            self->emit(server_event::PairingRejected{PairingWindow::Rejection::rejectedByUser});
            return;
        }

        TrustedPeer peer;
        peer.deviceId = pending.deviceId;
        peer.displayName = pending.displayName;
        peer.platform = pending.platform;
        peer.fingerprint = DeviceIdentifier::base64URLEncode(pending.fingerprint);
        peer.pairedAt = epochMillis(self->deps_.clock->now());
        try {
            if (!self->deps_.trustStore)
                throw Error("sem lista de pares");
            self->deps_.trustStore->add(peer);
        } catch (const std::exception& error) {
            self->logger_.error(std::string("não foi possível gravar o par: ") + error.what());
            // The answer can come again: the request stays pending.
            session->pairRequestId = replyTo;
            self->sendMessage(
                *session, MessageType::error,
                ErrorPayload{ErrorCode::internalError, "falha ao gravar o pareamento", true},
                std::nullopt);
            return;
        }
        // Only the QR invitation's pairing uses the window up; a computer's
        // invitation (the one with a code) leaves a phone's open invitation
        // alone.
        if (!pending.code && self->deps_.pairingWindow)
            self->deps_.pairingWindow->consume();

        session->pending.reset();
        session->isTrusted = true;
        session->deviceId = pending.deviceId;
        session->displayName = pending.displayName;
        session->abertura = ++self->aberturas_;
        self->leaveAdmission(*session);

        const auto capabilities = self->advertisedCapabilities();
        self->sendMessage(
            *session, MessageType::pairResult,
            PairResultPayload::success(self->deps_.identity.deviceId(), self->config_.displayName,
                                       Platform::macos, self->config_.appVersion, capabilities),
            replyTo);
        self->logger_.notice("pareado com " + escapePeerText(pending.deviceId, peerTextLogLimit));
        self->emit(server_event::PairingCompleted{peer});
        self->lembrarCapacidades(pending.deviceId);
        self->emit(server_event::SessionOpened{pending.deviceId, pending.displayName});
        self->empurrarCor(*session);
    });
}

}  // namespace quorveline
