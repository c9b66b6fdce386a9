// The transfer messages a device sends, the user's answer to its offers, and
// the sweep of accepted transfers whose bulk link never came.
#include <asio/post.hpp>

#include "QuorvelineCore/common/context_lifeline.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/protocol/message_types.h"
#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/session/control_server.h"
#include "QuorvelineCore/transfer/transfer_constants.h"

namespace quorveline {

namespace {

// The device a link's certificate speaks for, hello or not.
std::optional<std::string> certificateDeviceId(const ControlServerSession& session) {
    if (!session.peerFingerprint)
        return std::nullopt;
    // An absent fingerprint and one that DeviceIdentifier throws on both end as no identity.
    // Callers compare the result with a known device id, and an empty optional equals none, so
    // such a link never passes for a device.
    try {
        return DeviceIdentifier::deviceId(*session.peerFingerprint);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Sorts a transfer message by its type and lets each branch do its own checks of trust and of a
// configured coordinator. Work on a transfer's files is posted to transferWork_ under the transfer
// id, so a completion or a cancel takes effect after the jobs already queued for that transfer. A
// type that matches no branch gets the unsupported reply.
void ControlServer::handleTransferMessage(const ControlMessage::DecodedEnvelope& decoded,
                                          const std::shared_ptr<Session>& session) {
    const std::string& type = decoded.envelope.type;
    if (type == MessageType::transferOffer) {
        handleTransferOffer(decoded, session);
        return;
    }
    if (type == MessageType::transferResponse) {
        handleTransferResponse(decoded, session);
        return;
    }
    if (type == MessageType::transferComplete) {
        // An untrusted link is told that it is not paired, while a missing coordinator, an
        // unreadable payload or another device's transfer drops the completion without a reply.
        if (!session->isTrusted) {
            refuseNotPaired(*session);
            return;
        }
        if (!deps_.transfers)
            return;
        TransferCompletePayload complete;
        try {
            complete = ControlMessage::payload<TransferCompletePayload>(decoded);
        } catch (const std::exception&) {
            return;
        }
        // Must come before the job below is built: a true result means the certificate gave a
        // device id, which is what lets the capture dereference certificateDeviceId without a
        // check.
        if (!sentByOwner(*session, complete.transferId, type))
            return;
        // Finishing a file syncs and moves it; it waits behind the transfer's
        // queued chunk writes.
        transferWork_->post(complete.transferId, [weak = weak_from_this(),
                                                  lifeline = ContextLifeline::to(strand_),
                                                  transfers = deps_.transfers, complete,
                                                  deviceId = *certificateDeviceId(*session)] {
            const auto done =
                transfers->completeFile(complete.transferId, complete.fileIndex, complete.sha256);
            // The other outcomes send nothing from here; just a mismatch has to be told to the
            // device.
            if (done.outcome != TransferCoordinator::Completion::Outcome::checksumMismatch)
                return;
            // This job runs off the strand, while the sessions are walked on it, so the report
            // goes back there first. The weak pointer lets a server that has meanwhile been
            // destroyed drop it.
            lifeline->post([weak, deviceId, transferId = complete.transferId] {
                if (auto self = weak.lock())
                    self->tellChecksumMismatch(deviceId, transferId);
            });
        });
        return;
    }
    if (type == MessageType::transferCancel) {
        if (!session->isTrusted || !deps_.transfers)
            return;
        TransferCancelPayload cancel;
        try {
            cancel = ControlMessage::payload<TransferCancelPayload>(decoded);
        } catch (const std::exception&) {
            return;
        }
        // Asked before sentByOwner, which returns false for a transfer without an owner and would
        // so lose the cancel of a suspended one. The device id goes along to discardSuspended
        // because no running transfer is left to compare the sender with.
        if (!deps_.transfers->ownerOf(cancel.transferId)) {
            // Not running: what it left for a resume goes, if it was this
            // device's.
            if (const auto device = certificateDeviceId(*session)) {
                transferWork_->post(cancel.transferId,
                                    [transfers = deps_.transfers, cancel, device = *device] {
                                        transfers->discardSuspended(cancel.transferId, device);
                                    });
            }
            return;
        }
        if (!sentByOwner(*session, cancel.transferId, type))
            return;
        transferWork_->post(cancel.transferId, [transfers = deps_.transfers, cancel] {
            transfers->cancel(cancel.transferId, cancel.reason, cancel.detail);
        });
        return;
    }
    replyUnsupportedType(*session, decoded);
}

// Sends a cancel for the transfer to the device's trusted links: to each control link that has a
// device id, and to the bulk link carrying this very transfer. A device with one control link and
// two bulk links for transfers A and B gets two messages when A mismatches; the link of B is left
// alone.
void ControlServer::tellChecksumMismatch(const std::string& deviceId,
                                         const std::string& transferId) {
    const TransferCancelPayload cancel{transferId, "checksum_mismatch",
                                       "o arquivo chegou diferente do que foi enviado"};
    // Collected first and sent to afterwards: the shared pointers keep the sessions alive, and the
    // sending loop does not depend on sessions_ staying unchanged.
    std::vector<std::shared_ptr<Session>> links;
    for (const auto& [id, session] : sessions_) {
        if (session->isTrusted && certificateDeviceId(*session) == deviceId)
            links.push_back(session);
    }
    for (const auto& session : links) {
        if (session->channelRole == ChannelRole::control && session->deviceId) {
            sendMessage(*session, MessageType::transferCancel, cancel, std::nullopt);
        } else if (session->channelRole == ChannelRole::bulk &&
                   session->bulkTransferId == transferId) {
            // The backlog is marked failed before the cancel goes out on the same link.
            session->bulkBacklog->failed.store(true);
            sendMessage(*session, MessageType::transferCancel, cancel, std::nullopt, true);
        }
    }
    logger_.notice("hash divergente em " + transferId + "; transfer.cancel enviado ao aparelho");
}

bool ControlServer::sentByOwner(const Session& session, const std::string& transferId,
                                std::string_view type) {
    const auto owner = deps_.transfers->ownerOf(transferId);
    const auto sender = certificateDeviceId(session);
    if (owner && sender && *owner == *sender)
        return true;
    if (owner) {
        logFolded(logger_, "servidor.transferência-de-outro",
                  std::string(type) + " de " + sender.value_or("?") + " para a transferência " +
                      escapePeerText(transferId, peerTextLogLimit) + " de outro aparelho; ignorado",
                  LogLevel::error, "mensagens para transferências de outro aparelho");
    }
    return false;
}

// Checks an offer, notes on the session which link and envelope it came by, and hands it to the
// coordinator. Unless the offer is over the limit no response is sent here: that is left to
// answerOffer, which finds the link again through those notes.
void ControlServer::handleTransferOffer(const ControlMessage::DecodedEnvelope& decoded,
                                        const std::shared_ptr<Session>& session) {
    if (!session->isPaired()) {
        refuseNotPaired(*session);
        return;
    }
    const std::string& envelopeId = decoded.envelope.id;
    if (!deps_.transfers) {
        std::string transferId;
        // The offer is still answered when its payload cannot be read: the transfer id then stays
        // empty and the envelope id alone ties the response to the offer.
        try {
            transferId = ControlMessage::payload<TransferOfferPayload>(decoded).transferId;
        } catch (const std::exception&) {
        }
        sendMessage(*session, MessageType::transferResponse,
                    TransferResponsePayload::declined(transferId, "unsupported"), envelopeId);
        return;
    }
    TransferOfferPayload offer;
    try {
        offer = ControlMessage::payload<TransferOfferPayload>(decoded);
    } catch (const std::exception&) {
        refuse(*session, ErrorCode::malformed, "oferta ilegível", true);
        return;
    }
    // An offer of no files is declined with the same reason as one above the limit; exactly
    // maxFilesPerTransfer files still pass. This comes before the offer is noted on the session,
    // so a declined one leaves nothing behind.
    if (offer.files.empty() || offer.files.size() > TransferConstants::maxFilesPerTransfer) {
        sendMessage(*session, MessageType::transferResponse,
                    TransferResponsePayload::declined(offer.transferId, "too_many_files"),
                    envelopeId);
        return;
    }
    // Noted before handleOffer makes the offer known to the coordinator, so that an answer finds
    // its link from the start. A repeated offer of the same id on this link replaces the envelope
    // id, and the answer then replies to the latest one.
    session->pendingTransferIds.insert(offer.transferId);
    session->offerEnvelopeIds[offer.transferId] = envelopeId;
    std::vector<TransferCoordinator::IncomingFile> files;
    files.reserve(offer.files.size());
    for (const auto& file : offer.files)
        files.push_back({file.name, file.size, file.mimeType});
    const auto admission = deps_.transfers->handleOffer(
        offer.transferId, *session->deviceId, session->displayName.value_or(*session->deviceId),
        std::move(files), offer.totalBytes, offer.purpose, offer.dragId);
    if (admission != TransferCoordinator::OfferAdmission::overLimit)
        return;
    // Takes back the notes made above, so that a later answer does not pick this link for an offer
    // already declined.
    if (session->offerEnvelopeIds[offer.transferId] == envelopeId) {
        session->pendingTransferIds.erase(offer.transferId);
        session->offerEnvelopeIds.erase(offer.transferId);
    }
    // The device may offer again once its earlier transfers are under way.
    sendMessage(*session, MessageType::transferResponse,
                TransferResponsePayload::declined(
                    offer.transferId, std::string(json::enumToString(ErrorCode::rateLimited))),
                envelopeId);
}

void ControlServer::handleTransferResponse(const ControlMessage::DecodedEnvelope& decoded,
                                           const std::shared_ptr<Session>& session) {
    if (!session->isTrusted || !deps_.transfers)
        return;
    TransferResponsePayload response;
    try {
        response = ControlMessage::payload<TransferResponsePayload>(decoded);
    } catch (const std::exception&) {
        return;
    }
    if (!sentByOwner(*session, response.transferId, MessageType::transferResponse))
        return;
    const std::string transferId = response.transferId;
    // An acceptance without a bulk token counts as a refusal, because no bulk link could be
    // matched to the transfer. The coordinator is told to fail it, with the device's reason when
    // it gave one.
    if (!response.accept || !response.bulkToken) {
        deps_.transfers->fail(transferId, response.reason.value_or("recusada pelo aparelho"),
                              onTransferQueue());
        return;
    }
    // Applying the resume offsets re-reads the prefixes the device holds, which
    // may be large: that runs off the strand, and a bulk hello presenting this
    // token waits for it.
    const std::string token = *response.bulkToken;
    if (acceptancesInFlight_.count(token) != 0)
        return;  // the same acceptance again while the first is applied
    // Creating the entry, even with an empty list, is what marks the token as in flight, so it has
    // to happen before the job is posted.
    auto& waitingForAcceptance = acceptancesInFlight_[token];
    // A bulk link that came ahead of this answer now waits for the acceptance.
    for (auto [first, last] = earlyBulkHellos_.equal_range(token); first != last;) {
        // Several links may have come early with one token; each is taken over in turn. Its resume
        // callback is moved out before the erase destroys the entry, and erase returns the next
        // element of the range.
        first->second.deadline->cancel();
        waitingForAcceptance.push_back(std::move(first->second.resume));
        first = earlyBulkHellos_.erase(first);
    }
    transferWork_->post(
        transferId, [weak = weak_from_this(), lifeline = ContextLifeline::to(strand_),
                     transfers = deps_.transfers, transferId, token,
                     resume = response.resume.value_or(std::map<std::string, std::int64_t>{}),
                     weakSession = std::weak_ptr<Session>(session)] {
            const bool accepted = transfers->acceptedUpload(transferId, token, resume);
            lifeline->post([weak, accepted, token, transferId, weakSession] {
                auto self = weak.lock();
                if (!self)
                    return;
                if (!accepted)
                    logFolded(self->logger_, "servidor.aceite-desconhecido",
                              "aceite para transferência desconhecida", LogLevel::notice,
                              "aceites para transferências desconhecidas");
                // On a link this computer dialled, it also dials the bulk link.
                auto session = weakSession.lock();
                if (accepted && session && session->saida)
                    self->discarBulk(session, transferId, token, BulkDirection::upload);
                // The list is moved out and the token erased before any callback runs, so a
                // resumed hello no longer finds the acceptance in flight and does not wait again.
                // This happens after a failed acceptance too, or the waiting links would never go
                // on.
                auto waiting = std::move(self->acceptancesInFlight_[token]);
                self->acceptancesInFlight_.erase(token);
                for (auto& resumeHello : waiting)
                    resumeHello();
            });
        });
}

void ControlServer::respondToTransfer(const std::string& transferId, bool accept) {
    // Callers need not be on the strand; the answer is posted there because it reads and changes
    // the sessions.
    asio::post(strand_, [weak = weak_from_this(), transferId, accept] {
        if (auto self = weak.lock())
            self->answerOffer(transferId, accept);
    });
}

void ControlServer::answerOffer(const std::string& transferId, bool accept) {
    if (!deps_.transfers)
        return;
    // The offer is answered on a link of the device that made it, never on a
    // link of another device that offered the same id.
    const auto owner = deps_.transfers->ownerOf(transferId);
    std::shared_ptr<Session> session;
    for (const auto& [id, candidate] : sessions_) {
        if (candidate->pendingTransferIds.count(transferId) == 0)
            continue;
        // When the coordinator knows no owner, the first link holding the pending id is taken.
        if (owner && certificateDeviceId(*candidate) != owner)
            continue;
        session = candidate;
        break;
    }
    if (!session)
        return;
    // Removed before the slow work starts, so a second answer by the user while the first is being
    // applied does not find this link's offer again.
    session->pendingTransferIds.erase(transferId);
    std::optional<std::string> replyTo;
    if (auto found = session->offerEnvelopeIds.find(transferId);
        found != session->offerEnvelopeIds.end()) {
        replyTo = found->second;
        session->offerEnvelopeIds.erase(found);
    }
    // Accepting makes the receive folders and reads what an earlier attempt
    // left: on the transfer's disk queue. The answer goes out once that is
    // done, on the link that carried the offer.
    transferWork_->post(transferId, [weak = weak_from_this(),
                                     lifeline = ContextLifeline::to(strand_),
                                     transfers = deps_.transfers, transferId, accept, replyTo,
                                     weakSession = std::weak_ptr<Session>(session)] {
        const auto answer = transfers->respondToOffer(transferId, accept);
        lifeline->post([weak, answer, transferId, replyTo, weakSession] {
            auto self = weak.lock();
            auto session = weakSession.lock();
            // Other holders can keep a session object alive after its link has left sessions_, so
            // a successful lock alone does not prove that the link is still there.
            if (!self || !session || self->sessions_.count(session->channel->id()) == 0)
                return;  // gone: an accepted transfer expires without its bulk link
            TransferResponsePayload response;
            // No answer from the coordinator is reported as "unsupported", apart from the user's
            // own refusal, which is "declined".
            if (!answer)
                response = TransferResponsePayload::declined(transferId, "unsupported");
            else if (!answer->accept)
                response = TransferResponsePayload::declined(transferId, "declined");
            else
                response = TransferResponsePayload::accepted(transferId, answer->resume,
                                                             answer->bulkToken);
            self->sendMessage(*session, MessageType::transferResponse, response, replyTo);
            // On a link this computer dialled, the bulk link is dialled from here too.
            if (answer && answer->accept && session->saida)
                self->discarBulk(session, transferId, answer->bulkToken, BulkDirection::download);
        });
    });
}

// Drops what the server keeps for an ended transfer. All sessions are visited because links of
// different devices may hold the same id, and erasing an absent one does nothing.
void ControlServer::transferEnded(const std::string& transferId) {
    transferWork_->forget(transferId);
    // An offer that ended before the user answered cannot be answered any more.
    for (const auto& [id, session] : sessions_) {
        session->pendingTransferIds.erase(transferId);
        session->offerEnvelopeIds.erase(transferId);
    }
}

void ControlServer::scheduleTransferSweep() {
    if (!deps_.transfers || parado_)
        return;
    // Replacing the timer destroys the previous one, which cancels its wait.
    transferSweep_ = std::make_unique<asio::steady_timer>(strand_);
    transferSweep_->expires_after(config_.transferSweepInterval);
    transferSweep_->async_wait(
        [weak = weak_from_this(), timer = transferSweep_.get()](std::error_code error) {
            auto self = weak.lock();
            // A handler already queued when its timer was replaced can still arrive without an
            // error. The captured pointer is compared and never dereferenced, so such a handler
            // stops here instead of starting a second chain of sweeps.
            if (error || !self || self->transferSweep_.get() != timer || self->parado_)
                return;
            // Expiring runs on the disk queue rather than the strand. The sweeps share one key, so
            // a slow one is never overlapped by the next, and the timer is armed again without
            // waiting for it.
            self->transferWork_->post(
                "", [transfers = self->deps_.transfers] { transfers->expireUnclaimed(); });
            self->scheduleTransferSweep();
        });
}

}  // namespace quorveline
