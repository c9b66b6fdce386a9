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
    // It waits no longer than the invitation it proved lasts: until its
    // expiry, or until it closes sooner (invitationClosed).
    const PairingWindow::Open& proved = *verification.proved();
    const auto within =
        std::chrono::ceil<std::chrono::milliseconds>(proved.expiresAt - deps_.clock->now());
    if (!awaitPerson(session, pending, decoded, within))
        return;
    session->provedInvitation = proved.invitation;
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

void ControlServer::invitationClosed() {
    if (!deps_.pairingWindow)
        return;
    // The window is read here, not taken from the news: a request that
    // proved a newer invitation since keeps waiting.
    const auto window = deps_.pairingWindow->state();
    const auto* open = std::get_if<PairingWindow::Open>(&window);
    std::vector<std::shared_ptr<Session>> closed;
    for (const auto& [id, session] : sessions_) {
        // A pairing the person accepted already is only waiting on the disk.
        if (!session->pending || !session->provedInvitation || session->recording ||
            session->endReason)
            continue;
        if (!open || open->invitation != *session->provedInvitation)
            closed.push_back(session);
    }
    for (const auto& session : closed) {
        logger_.notice("pedido de pareamento de " +
                       escapePeerText(session->pending->deviceId, peerTextLogLimit) +
                       " encerrado: o convite fechou");
        endForClosedInvitation(*session, "convite fechado");
    }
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
            // A pairing whose record is on its way has its answer already.
            if (candidate->pending && candidate->pending->deviceId == deviceId &&
                !candidate->recording) {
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
        if (!self->deps_.trustStore) {
            session->recording =
                std::make_unique<Session::PairingRecord>(nullptr, 0, peer, replyTo);
            self->pairingRecorded(session, 0, "sem lista de pares");
            return;
        }
        // The phone hears "ok" only once its record is on the disk, which
        // the strand never waits for: the outcome comes back here, or the
        // wait's end asks the store what a start would find.
        const auto id = self->deps_.trustStore->record(
            peer, [weak, weakSession = std::weak_ptr<Session>(session),
                   strand = self->strand_](std::optional<std::string> failure) mutable {
                asio::post(strand, [weak, weakSession, failure = std::move(failure)]() mutable {
                    auto self = weak.lock();
                    auto session = weakSession.lock();
                    if (self && session && session->recording)
                        self->pairingRecorded(session, session->recording->id, std::move(failure));
                });
            });
        session->recording =
            std::make_unique<Session::PairingRecord>(self->deps_.trustStore, id, peer, replyTo);
        const auto wait = self->config_.pairingRecordWait;
        session->recording->deadline = std::make_unique<asio::steady_timer>(self->strand_, wait);
        session->recording->deadline->async_wait(
            [weak, weakSession = std::weak_ptr<Session>(session), id, wait](std::error_code error) {
                auto self = weak.lock();
                auto session = weakSession.lock();
                if (error || !self || !session || !session->recording ||
                    session->recording->id != id)
                    return;
                // The store decides once what a start finds, and the phone
                // hears the same: taken back before its rename, or in the
                // file already; otherwise the outcome is on its way here.
                switch (session->recording->store->withdraw(id)) {
                    case TrustStore::Withdrawal::takenBack:
                        session->recording->store.reset();
                        self->pairingRecorded(
                            session, id,
                            "o disco não respondeu em " + std::to_string(wait.count()) + " ms");
                        return;
                    case TrustStore::Withdrawal::kept:
                        session->recording->store.reset();
                        self->pairingRecorded(session, id, std::nullopt);
                        return;
                    case TrustStore::Withdrawal::decided:
                        return;
                }
            });
    });
}

void ControlServer::pairingRecorded(const std::shared_ptr<Session>& session,
                                    TrustStore::RecordId id, std::optional<std::string> failure) {
    if (!session->recording || session->recording->id != id || !session->pending)
        return;
    std::unique_ptr<Session::PairingRecord> done = std::move(session->recording);
    if (done->deadline)
        done->deadline->cancel();
    // Kept, or taken back already: nothing is left to withdraw.
    done->store.reset();
    const PendingPairing pending = *session->pending;
    if (failure) {
        logger_.error("não foi possível gravar o par: " + *failure);
        // The answer can come again: the request stays pending.
        session->pairRequestId = done->replyTo;
        sendMessage(*session, MessageType::error,
                    ErrorPayload{ErrorCode::internalError, "falha ao gravar o pareamento", true},
                    std::nullopt);
        return;
    }
    // Only the QR invitation's pairing uses the window up; a computer's
    // invitation (the one with a code) leaves a phone's open invitation
    // alone.
    if (!pending.code && deps_.pairingWindow)
        deps_.pairingWindow->consume();

    session->pending.reset();
    session->isTrusted = true;
    session->deviceId = pending.deviceId;
    session->displayName = pending.displayName;
    session->abertura = ++aberturas_;
    leaveAdmission(*session);

    const auto capabilities = advertisedCapabilities();
    sendMessage(*session, MessageType::pairResult,
                PairResultPayload::success(deps_.identity.deviceId(), config_.displayName,
                                           Platform::macos, config_.appVersion, capabilities),
                done->replyTo);
    logger_.notice("pareado com " + escapePeerText(pending.deviceId, peerTextLogLimit));
    emit(server_event::PairingCompleted{done->peer});
    lembrarCapacidades(pending.deviceId);
    emit(server_event::SessionOpened{pending.deviceId, pending.displayName});
    empurrarCor(*session);
}

}  // namespace quorveline
