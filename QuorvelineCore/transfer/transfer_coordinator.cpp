/*
 * Tracks the running transfers of both directions from offer to end. An incoming offer is
 * answered, gets a receiver and a bulk token, is claimed by one link and then fed chunks and
 * completion notices; an upload is prepared, accepted with the device's token, claimed and
 * finished. The maps and the transfers' state are guarded by lock_, file work by each transfer's
 * operation mutex, which is taken before lock_ and never while holding it. Whoever removes a
 * transfer from the map settles how it ends, and events go out with neither lock held.
 */
#include "QuorvelineCore/transfer/transfer_coordinator.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/limit_log.h"
#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/common/unicode_text.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"
#include "QuorvelineCore/transfer/transfer_text.h"
#include "QuorvelineCore/transfer/work_folder.h"

namespace quorveline {

// State of one running transfer. An incoming one has an offer from the start and a receiver once
// accepted; an outgoing one has a sender and no offer, which is how the code tells the directions
// apart.
struct TransferCoordinator::ActiveTransfer {
    enum class Stage {
        offered,    // incoming: waiting for the user; outgoing: waiting for the device
        preparing,  // an acceptance is being applied outside the lock
        accepted,   // token known; waiting for or running on the bulk link
    };

    // The ids, offer and sender are set before the transfer enters the map and stay unchanged, so
    // they may be read without the lock by whoever holds the pointer.
    std::string transferId;
    std::string deviceId;
    std::optional<IncomingOffer> offer;
    std::shared_ptr<FileReceiver> receiver;
    std::shared_ptr<FileSender> sender;
    Stage stage = Stage::offered;
    // Set together with the accepted stage and the entry in byBulkToken_; removeLocked() takes
    // that entry out again.
    std::optional<std::string> bulkToken;
    bool bulkClaimed = false;
    std::optional<Clock::Uptime> acceptedAt;
    // Indices of finished files. Being a set, it counts a file once, so its size can be compared
    // with the number of offered files.
    std::set<std::int64_t> completedFiles;
    // Digests of "transfer.complete" notices that came before their file's
    // last byte.
    std::map<std::int64_t, std::string> pendingCompletions;
    std::optional<Clock::Uptime> lastReportAt;
    std::int64_t lastReportBytes = 0;
    // Serialises the file work of this transfer (writes and finishes), which
    // runs outside the coordinator's lock.
    std::mutex operation;
};

namespace {

// Each 5 MiB of a transfer adds one second to the times computed below.
constexpr double bytesPerExtraSecond = 5'242'880.0;

bool contains(const std::array<std::string_view, 3>& set, std::string_view value) {
    return std::find(set.begin(), set.end(), value) != set.end();
}

// Only errors of the system category are looked at, since the same number means something else in
// another category. A spent quota counts as a full disk.
bool isDiskFull(const std::exception& error) {
    const auto* system = dynamic_cast<const std::system_error*>(&error);
    if (!system || system->code().category() != std::system_category())
        return false;
    const int code = system->code().value();
    return code == ENOSPC || code == EDQUOT;
}

}  // namespace

// ---- vocabulary ------------------------------------------------------------

std::chrono::duration<double> TransferCoordinator::lateFailureWindow(std::int64_t bytes) {
    // The base window plus the size's share, capped at the maximum: 52,428,800 bytes add 10
    // seconds to the base. A negative size counts as zero and gives the base alone.
    const double seconds =
        static_cast<double>(std::max<std::int64_t>(bytes, 0)) / bytesPerExtraSecond +
        static_cast<double>(lateFailureBaseWindow.count());
    return std::chrono::duration<double>(
        std::min(seconds, static_cast<double>(lateFailureMaxWindow.count())));
}

std::chrono::duration<double> TransferCoordinator::receiverFinishTime(std::int64_t bytes) {
    // The size's share without the base window, under the same cap: 26,214,400 bytes give 5
    // seconds, zero bytes give none.
    const double seconds =
        static_cast<double>(std::max<std::int64_t>(bytes, 0)) / bytesPerExtraSecond;
    return std::chrono::duration<double>(
        std::min(seconds, static_cast<double>(lateFailureMaxWindow.count())));
}

std::string TransferCoordinator::receiverFailureReason(std::string_view cause) {
    return "destinatario:" + std::string(cause);
}

// Translates a cancel reason into a failure reported by the receiving side, or gives nothing when
// the reason does not say that the file failed. The prefix marks the cause as coming from the
// recipient.
std::optional<std::string> TransferCoordinator::lateFailureReason(
    std::string_view reason, const std::optional<std::string>& detail) {
    if (!contains(lateFailureReasons, reason))
        return std::nullopt;
    // A general I/O error may carry a more exact cause in front of the first colon of its detail.
    // The cause replaces "io_error" only when it is on the known list; a detail without a colon or
    // with another cause falls back to the general reason.
    if (reason == "io_error" && detail) {
        const auto colon = detail->find(':');
        if (colon != std::string::npos) {
            const std::string_view cause = std::string_view(*detail).substr(0, colon);
            if (contains(receiverDetailCauses, cause))
                return receiverFailureReason(cause);
        }
    }
    return receiverFailureReason(reason);
}

// ---- life --------------------------------------------------------------------

struct TransferCoordinator::StaleSweep {
    // Inputs are fixed at construction, so the sweep judges ages by the time the coordinator
    // started, even when it runs later.
    std::filesystem::path destination;
    Clock::WallTime now;
    Log logger = Log::core("transfer");
    std::once_flag once;

    // Returns once the sweep is done, whoever ran it.
    void run() {
        // A second caller blocks here until the first has finished. This lets the background task
        // and the receiving code both call run() without knowing which comes first.
        std::call_once(once, [this] {
            const std::size_t removed = WorkFolder::sweep(destination, now);
            if (removed > 0) {
                logger.notice(std::to_string(removed) +
                              " arquivo(s) de recepções interrompidas há mais de 7 dias "
                              "removido(s)");
            }
        });
    }
};

TransferCoordinator::TransferCoordinator(std::filesystem::path destination,
                                         std::shared_ptr<const Clock> clock,
                                         FileReceiver::SyncFile sync)
    : destination_(std::move(destination)), clock_(std::move(clock)), sync_(std::move(sync)) {
    // Held by a shared pointer that the posted task also keeps, so the sweep does not depend on
    // the coordinator living until the task runs.
    staleSweep_ = std::make_shared<StaleSweep>();
    staleSweep_->destination = destination_;
    staleSweep_->now = clock_->now();
    // Whoever constructs the coordinator (the application's main thread)
    // does not wait for the disk.
    disk_threads::post([sweep = staleSweep_] { sweep->run(); });
}

TransferCoordinator::~TransferCoordinator() = default;

// Needs lock_ held. The returned pointer keeps the transfer alive after the lock is released, but
// not in the map; later steps ask isCurrent() again.
TransferCoordinator::TransferPtr TransferCoordinator::find(const std::string& transferId) const {
    const auto found = transfers_.find(transferId);
    return found == transfers_.end() ? nullptr : found->second;
}

// Like find(), but a given token must also be that of the transfer. An id can be used again by a
// new attempt, and the token keeps a link of the earlier one from reaching it. Without a token the
// id alone decides.
TransferCoordinator::TransferPtr TransferCoordinator::findBound(
    const std::string& transferId, const std::optional<std::string>& bulkToken) const {
    auto transfer = find(transferId);
    if (transfer && bulkToken && transfer->bulkToken != bulkToken)
        return nullptr;
    return transfer;
}

// Compares the object and not just the id, because a new attempt may have been registered under
// the same id while the caller worked without lock_. Needs lock_ held.
bool TransferCoordinator::isCurrent(const TransferPtr& transfer) const {
    const auto found = transfers_.find(transfer->transferId);
    return found != transfers_.end() && found->second == transfer;
}

// Needs lock_ held. After this isCurrent() is false for the transfer, so work still under way
// elsewhere stops at its next check and reports nothing. The caller takes over closing files and
// telling the outcome.
void TransferCoordinator::removeLocked(const ActiveTransfer& transfer) {
    if (transfer.bulkToken)
        byBulkToken_.erase(*transfer.bulkToken);
    transfers_.erase(transfer.transferId);
}

// The FileWork for callers that have no thread of their own for disk work: it runs at once on the
// calling thread.
void TransferCoordinator::inPlace(const std::string&, std::function<void()> work) {
    work();
}

// Suspends the receiver instead of discarding it, so that a later attempt can resume from the
// partial files.
void TransferCoordinator::closeFiles(const ActiveTransfer& transfer) {
    if (transfer.receiver)
        transfer.receiver->suspend();
    if (transfer.sender)
        transfer.sender->close();
}

// For a transfer already removed from the map. Callers that hold the operation mutex pass
// `deferred` and emit after releasing it; without it the event goes out at once.
void TransferCoordinator::endWithFailure(const ActiveTransfer& transfer, const std::string& reason,
                                         std::vector<Event>* deferred) {
    closeFiles(transfer);
    logger_.error("transferência " + transfer.transferId +
                  " falhou: " + escapePeerText(reason, peerTextLogLimit));
    TransferFailed event{transfer.transferId, reason};
    if (deferred)
        deferred->push_back(std::move(event));
    else
        emit(std::move(event));
}

// The work captures the shared pointer, so the transfer lives until its files are closed, even if
// fileWork runs it later. It captures this as well, so the coordinator must still exist then.
void TransferCoordinator::endWithFailure(const TransferPtr& transfer, const std::string& reason,
                                         const FileWork& fileWork) {
    logger_.error("transferência " + transfer->transferId +
                  " falhou: " + escapePeerText(reason, peerTextLogLimit));
    // The failure is told once the files are closed: a new attempt under the
    // same id finds them synced and recorded.
    fileWork(transfer->transferId, [this, transfer, reason] {
        closeFiles(*transfer);
        emit(TransferFailed{transfer->transferId, reason});
    });
}

// Ends the transfer only if it is still registered. The check and the removal share one lock, so
// when two threads fail the same transfer, one of them reports it and the other returns.
void TransferCoordinator::failIfCurrent(const TransferPtr& transfer, const std::string& reason,
                                        std::vector<Event>* deferred) {
    {
        std::lock_guard guard(lock_);
        if (!isCurrent(transfer))
            return;  // it already ended, and said so
        removeLocked(*transfer);
    }
    endWithFailure(*transfer, reason, deferred);
}

// Needs lock_ held. It also records the report when it says yes, so a caller that gets true must
// send one.
bool TransferCoordinator::progressDue(ActiveTransfer& transfer, std::int64_t bytes) {
    const auto now = clock_->uptime();
    // The first call is due at once. After a report at 3,000,000 bytes the next comes after 0.2
    // seconds or at 4,048,576 bytes, whichever is first.
    const bool due = !transfer.lastReportAt ||
                     std::chrono::duration<double>(now - *transfer.lastReportAt) >=
                         TransferConstants::progressInterval ||
                     bytes - transfer.lastReportBytes >= TransferConstants::progressIntervalBytes;
    if (due) {
        transfer.lastReportAt = now;
        transfer.lastReportBytes = bytes;
    }
    return due;
}

// ---- receiving ---------------------------------------------------------------

TransferCoordinator::OfferAdmission TransferCoordinator::handleOffer(
    const std::string& transferId, const std::string& fromDeviceId,
    const std::string& fromDisplayName, std::vector<IncomingFile> files, std::int64_t totalBytes,
    std::optional<TransferPurpose> purpose, std::optional<std::string> dragId) {
    // ResumeRecord builds a file name straight from the id, and other disk work uses it too, so a
    // malformed one is turned away before anything is registered. It is escaped for the log
    // because it is the device's own text.
    if (!Uuid::isCanonical(transferId)) {
        logFolded(logger_, "transferência.identificador-inválido",
                  "oferta com identificador inválido: " +
                      escapePeerText(transferId, peerTextLogLimit) + "; ignorando",
                  LogLevel::error, "ofertas com identificador inválido");
        return OfferAdmission::ignored;
    }
    // Repaired before the transfer is shared, so that the receiver and the event both see the same
    // valid names.
    for (auto& file : files)
        file.originalName = unicode::replacingInvalidUtf8(file.originalName);
    auto transfer = std::make_shared<ActiveTransfer>();
    transfer->transferId = transferId;
    transfer->deviceId = fromDeviceId;
    transfer->offer = IncomingOffer{
        transferId,
        fromDeviceId,
        unicode::replacingInvalidUtf8(fromDisplayName),
        std::move(files),
        totalBytes,
        purpose,
        dragId ? std::optional(unicode::replacingInvalidUtf8(*dragId)) : std::nullopt,
    };
    {
        std::lock_guard guard(lock_);
        // Each transfer without its bulk link is a promise of disk work the
        // device has not started; a device may not pile them up.
        const auto unbound =
            std::count_if(transfers_.begin(), transfers_.end(), [&](const auto& entry) {
                // Counts this device's incoming transfers, answered or not, until a link claims
                // them. Outgoing ones have no offer and do not count.
                const auto& other = *entry.second;
                return other.offer && other.deviceId == fromDeviceId && !other.bulkClaimed;
            });
        // Counted and inserted under the same lock, so two offers arriving together cannot both
        // take the last place.
        if (static_cast<std::size_t>(unbound) >= maxUnboundPerDevice) {
            logFolded(logger_, "transferência.sem-canal",
                      "oferta " + transferId + " recusada: o aparelho já tem " +
                          std::to_string(unbound) + " transferências sem canal de bytes",
                      LogLevel::error, "ofertas além do limite");
            return OfferAdmission::overLimit;
        }
        // An id already running in either direction keeps its transfer; resetting the new one
        // marks the duplicate for the check after the lock.
        if (!transfers_.emplace(transferId, transfer).second) {
            transfer.reset();
        }
    }
    if (!transfer) {
        logFolded(logger_, "transferência.oferta-duplicada",
                  "oferta duplicada para " + transferId + "; ignorando", LogLevel::notice,
                  "ofertas duplicadas");
        return OfferAdmission::ignored;
    }
    // Emitted after the lock is released, so a listener may answer the offer from within the
    // event. The transfer is already registered by then.
    emit(*transfer->offer);
    return OfferAdmission::registered;
}

// Answers an offer in three steps: mark it under the lock, build the receiver without the lock,
// then publish the result under the lock if the transfer is still there. Nothing is returned when
// there is no offer waiting or the preparation did not end in an acceptance.
std::optional<TransferCoordinator::OfferResponse> TransferCoordinator::respondToOffer(
    const std::string& transferId, bool accept) {
    TransferPtr transfer;
    std::shared_ptr<OpenFileBudget> budget;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (!transfer || !transfer->offer || transfer->stage != ActiveTransfer::Stage::offered)
            return std::nullopt;
        // A declined offer has no receiver yet, so there are no files to close. No failure event
        // is emitted either; the response itself carries the refusal.
        if (!accept) {
            removeLocked(*transfer);
            return OfferResponse{false, {}, ""};
        }
        // Leaving the offered stage here makes a second answer fail the check above while this one
        // prepares outside the lock.
        transfer->stage = ActiveTransfer::Stage::preparing;
        // One budget per device, created with its first acceptance and shared by its later
        // transfers, so the limit covers them together.
        auto& shared = openFileBudgets_[transfer->deviceId];
        if (!shared)
            shared = std::make_shared<OpenFileBudget>();
        budget = shared;
    }

    std::shared_ptr<FileReceiver> receiver;
    std::map<std::string, std::int64_t> resume;
    std::string token;
    // The sweep of old partial files must be over before a receiver starts working in the same
    // folder. If the background task has not run yet, it happens here.
    staleSweep_->run();
    try {
        // Building the receiver and asking for the resume offsets may touch the disk, so lock_ is
        // free and other transfers go on.
        receiver = std::make_shared<FileReceiver>(transferId, destination_, transfer->offer->files,
                                                  transfer->deviceId, budget, sync_);
        resume = receiver->resumeOffsets();
        token = TransferText::encode(secureRandomBytes(32));
    } catch (const std::exception& e) {
        logger_.error(std::string("não foi possível preparar a recepção: ") + e.what());
        // A cancel may have ended the transfer meanwhile; in that case nothing more is reported.
        failIfCurrent(transfer, e.what());
        return std::nullopt;
    }

    {
        std::lock_guard guard(lock_);
        // Checked again because the transfer may have been cancelled, or replaced under the same
        // id, while the lock was free.
        if (isCurrent(transfer) && byBulkToken_.count(token) == 0) {
            // Receiver, token, stage and time appear together under the lock, so a link that can
            // find the token also finds the receiver. The deadline for opening the link starts
            // from this time.
            transfer->receiver = receiver;
            transfer->bulkToken = token;
            transfer->stage = ActiveTransfer::Stage::accepted;
            transfer->acceptedAt = clock_->uptime();
            byBulkToken_.emplace(token, transferId);
            return OfferResponse{true, std::move(resume), std::move(token)};
        }
    }
    // It ended (and said so) while the receiver was being prepared.
    receiver->suspend();
    return std::nullopt;
}

// Checks the token alone, and does the file work of a refused second link on the calling thread.
std::optional<std::string> TransferCoordinator::claimBulkChannel(const std::string& token) {
    return claim(token, std::nullopt, inPlace);
}

std::optional<std::string> TransferCoordinator::claimBulkChannel(const std::string& token,
                                                                 const std::string& deviceId,
                                                                 const FileWork& fileWork) {
    return claim(token, deviceId, fileWork);
}

// Binds a link to the transfer its token names and returns the transfer's id. A token serves one
// link: the first claim succeeds, and a second one ends the transfer for both.
std::optional<std::string> TransferCoordinator::claim(const std::string& token,
                                                      const std::optional<std::string>& deviceId,
                                                      const FileWork& fileWork) {
    TransferPtr second;
    {
        std::lock_guard guard(lock_);
        const auto indexed = byBulkToken_.find(token);
        if (indexed == byBulkToken_.end())
            return std::nullopt;
        auto transfer = find(indexed->second);
        if (!transfer)
            return std::nullopt;
        // Refused without touching the transfer, so the token stays free for the device it belongs
        // to.
        if (deviceId && *deviceId != transfer->deviceId) {
            logger_.error("canal bulk de outro aparelho para " + transfer->transferId +
                          "; recusado");
            return std::nullopt;
        }
        if (!transfer->bulkClaimed) {
            transfer->bulkClaimed = true;
            return transfer->transferId;
        }
        // Removed under the lock, so chunks of the first link no longer find the transfer once
        // this block ends. The files are closed outside it, through fileWork.
        removeLocked(*transfer);
        second = transfer;
    }
    endWithFailure(second, "segundo canal de bytes para a mesma transferência", fileWork);
    return std::nullopt;
}

bool TransferCoordinator::writeChunk(const std::string& transferId, const BulkChunk& chunk) {
    return write(transferId, std::nullopt, chunk.view());
}

bool TransferCoordinator::writeChunk(const std::string& transferId, const std::string& bulkToken,
                                     const BulkChunkView& chunk) {
    return write(transferId, bulkToken, chunk);
}

// Common path of both writeChunk() forms. It finds the transfer under lock_, writes under the
// operation mutex, and emits what was collected once both are free.
bool TransferCoordinator::write(const std::string& transferId,
                                const std::optional<std::string>& bulkToken,
                                const BulkChunkView& chunk) {
    TransferPtr transfer;
    bool excused = false;
    {
        std::lock_guard guard(lock_);
        transfer = findBound(transferId, bulkToken);
        // After the last file completes, the transfer is gone from the map, yet its link may still
        // deliver an empty chunk at the end of a file. The memory of completed receptions
        // recognises that chunk, so it is accepted and not treated as an error.
        excused = !transfer && completedReceptions_.excuseEndChunk(transferId, bulkToken, chunk);
        // An upload is found here too but has no receiver, so chunks sent to it are refused.
        if (!excused && (!transfer || !transfer->receiver))
            return false;
    }
    if (excused) {
        logFolded(logger_, "transferência.chunk-tardio",
                  "chunk sem bytes no fim do arquivo " + std::to_string(chunk.fileIndex) + " de " +
                      transferId + " depois do fim da transferência; ignorado",
                  LogLevel::info, "chunks tardios");
        return true;
    }
    std::vector<Event> deferred;
    bool written = false;
    {
        // Chunks and completion notices of one transfer take turns here, while other transfers
        // write in parallel. A transfer removed while this waits is noticed by the checks further
        // down.
        std::lock_guard operation(transfer->operation);
        written = writeLocked(transfer, chunk, deferred);
    }
    // The operation mutex is free by now; a listener that came back into this transfer while it
    // was held would block on itself.
    for (auto& event : deferred)
        emit(std::move(event));
    return written;
}

// Needs the operation mutex held and lock_ free. Events are put into `deferred`, not emitted.
bool TransferCoordinator::writeLocked(const TransferPtr& transfer, const BulkChunkView& chunk,
                                      std::vector<Event>& deferred) {
    const auto& receiver = transfer->receiver;
    try {
        receiver->write(chunk);
    } catch (const std::exception& e) {
        logger_.error(std::string("falha ao gravar chunk: ") + e.what());
        failIfCurrent(transfer, e.what(), &deferred);
        // A failure normally keeps the partial files for a resume. On a full disk they are given
        // up, so that they do not hold the space.
        if (isDiskFull(e))
            receiver->discard();
        return false;
    }

    const std::int64_t held = receiver->bytesReceived();
    {
        std::lock_guard guard(lock_);
        // The transfer ended while the chunk was being written, so there is no progress to report
        // and no file to close.
        if (!isCurrent(transfer))
            return false;
        if (progressDue(*transfer, held)) {
            deferred.push_back(TransferProgressSnapshot{transfer->transferId, held,
                                                        receiver->totalBytes(), chunk.fileIndex});
        }
    }
    // This chunk may have been the last one missing for a file whose completion notice came
    // earlier, so each write tries to close its file.
    return static_cast<bool>(announce(transfer, closeFile(transfer, chunk.fileIndex), deferred));
}

// Takes the sender's notice that a file is complete, with its digest. An empty Completion means
// that there was no such incoming transfer, that it ended meanwhile, or that the index was
// invalid.
TransferCoordinator::Completion TransferCoordinator::completeFile(const std::string& transferId,
                                                                  std::int64_t fileIndex,
                                                                  const std::string& sha256) {
    TransferPtr transfer;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (!transfer || !transfer->receiver || !transfer->offer)
            return {};
    }
    const auto fileCount = transfer->offer->files.size();
    // Valid indices run from 0 to one below the count: with 3 files, index 3 or -1 ends the whole
    // transfer. It is checked before the operation mutex is taken, so the failure can be emitted
    // directly.
    if (fileIndex < 0 || static_cast<std::uint64_t>(fileIndex) >= fileCount) {
        failIfCurrent(transfer, "índice de arquivo desconhecido: " + std::to_string(fileIndex));
        return {};
    }
    std::vector<Event> deferred;
    Completion finished;
    {
        std::lock_guard operation(transfer->operation);
        finished = completeLocked(transfer, fileIndex, sha256, deferred);
    }
    for (auto& event : deferred)
        emit(std::move(event));
    return finished;
}

TransferCoordinator::Completion TransferCoordinator::completeLocked(const TransferPtr& transfer,
                                                                    std::int64_t fileIndex,
                                                                    const std::string& sha256,
                                                                    std::vector<Event>& deferred) {
    {
        std::lock_guard guard(lock_);
        if (!isCurrent(transfer))
            return {};
        // The file was already finished and its digest consumed; answering done again makes a
        // repeated notice harmless.
        if (transfer->completedFiles.count(fileIndex) != 0) {
            logFolded(logger_, "transferência.complete-repetido",
                      "transfer.complete repetido para o arquivo " + std::to_string(fileIndex) +
                          " de " + transfer->transferId + "; ignorado",
                      LogLevel::notice, "transfer.complete repetidos");
            return {Completion::Outcome::done};
        }
        // Stored first and closed second. If bytes are still missing, the digest stays here and
        // the write that brings the last of them closes the file. A second notice before that
        // replaces the digest.
        transfer->pendingCompletions[fileIndex] = sha256;
    }
    return announce(transfer, closeFile(transfer, fileIndex), deferred);
}

// Runs with the transfer's operation lock held and the coordinator's lock free.
TransferCoordinator::Closure TransferCoordinator::closeFile(const TransferPtr& transfer,
                                                            std::int64_t fileIndex) {
    {
        // Asked first because it is cheap and usually settles the matter: while no completion
        // notice is waiting, a chunk needs nothing more.
        std::lock_guard guard(lock_);
        if (!isCurrent(transfer))
            return Ended{};
        if (transfer->pendingCompletions.count(fileIndex) == 0)
            return Waiting{};
    }
    // Asked without lock_; the operation mutex keeps writes of this transfer from changing the
    // answer.
    if (!transfer->receiver->hasAllBytes(fileIndex))
        return Waiting{};
    std::string expected;
    {
        std::lock_guard guard(lock_);
        if (!isCurrent(transfer))
            return Ended{};
        // The digest is taken out of the map, so the file is finished once, and the copy stays
        // valid after the lock is released.
        auto pending = transfer->pendingCompletions.find(fileIndex);
        if (pending == transfer->pendingCompletions.end())
            return Waiting{};
        expected = std::move(pending->second);
        transfer->pendingCompletions.erase(pending);
    }

    FileReceiver::CompletedFile file;
    try {
        // The check against the digest and the finishing of the file run without lock_, so that
        // other transfers are not held up by them.
        file = transfer->receiver->finish(fileIndex, expected);
    } catch (const ChecksumMismatchError& e) {
        return Failed{e.what(), true, false};
    } catch (const std::exception& e) {
        return Failed{e.what(), false, isDiskFull(e)};
    }

    std::lock_guard guard(lock_);
    // A transfer that ended during finish() is not counted as completed here, since its end has
    // already been told.
    if (!isCurrent(transfer))
        return Ended{};
    transfer->completedFiles.insert(fileIndex);
    // With 3 files, finishing 0 and 2 gives 2 of 3; finishing 1 afterwards gives 3 and makes it
    // the last, whatever the order.
    const bool isLast = transfer->completedFiles.size() == transfer->offer->files.size();
    if (isLast) {
        // Removal and the entry in completedReceptions_ share one lock, so a late chunk finds
        // either the running transfer or the memory of it. The sizes are kept to recognise the end
        // of each file and to answer incomingFileSize() later.
        removeLocked(*transfer);
        std::vector<std::int64_t> sizes;
        sizes.reserve(transfer->offer->files.size());
        for (const auto& offered : transfer->offer->files)
            sizes.push_back(offered.size);
        completedReceptions_.remember(transfer->transferId, transfer->bulkToken, std::move(sizes));
    }
    return Completed{std::move(file), isLast};
}

// Turns the result of closeFile() into events and into the answer for the caller. Needs the
// operation mutex held and lock_ free, as failIfCurrent() takes lock_.
TransferCoordinator::Completion TransferCoordinator::announce(const TransferPtr& transfer,
                                                              Closure outcome,
                                                              std::vector<Event>& deferred) {
    // Waiting also answers done: the chunk or notice was accepted, and the file closes when its
    // other half arrives.
    if (std::holds_alternative<Waiting>(outcome))
        return {Completion::Outcome::done};
    if (std::holds_alternative<Ended>(outcome))
        return {};
    if (auto* failed = std::get_if<Failed>(&outcome)) {
        // Ends the whole transfer, not only this file. A wrong digest is told apart from other
        // failures in the answer, so the caller can treat it differently.
        failIfCurrent(transfer, failed->reason, &deferred);
        if (failed->diskFull)
            transfer->receiver->discard();
        return {failed->checksumMismatch ? Completion::Outcome::checksumMismatch
                                         : Completion::Outcome::refused};
    }
    auto& completed = std::get<Completed>(outcome);
    // The last file's own event comes before the one for the whole transfer.
    deferred.push_back(
        FileCompleted{transfer->transferId, completed.file.url, completed.file.originalName});
    if (completed.isLast)
        deferred.push_back(TransferCompleted{transfer->transferId});
    return {Completion::Outcome::done};
}

// ---- either direction ----------------------------------------------------------

void TransferCoordinator::fail(const std::string& transferId, const std::string& reason,
                               const FileWork& fileWork) {
    TransferPtr transfer;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (!transfer)
            return;
        // Removing it here makes this call the one that reports; an id that is not registered is
        // ignored.
        removeLocked(*transfer);
    }
    endWithFailure(transfer, reason, fileWork);
}

// Without a token this ends whatever transfer now runs under the id; the form with a token spares
// a newer attempt.
void TransferCoordinator::bulkChannelClosed(const std::string& transferId,
                                            const std::string& reason) {
    fail(transferId, "o canal de bytes fechou antes do fim da transferência (" + reason + ")");
}

void TransferCoordinator::bulkChannelClosed(const std::string& transferId,
                                            const std::string& bulkToken,
                                            const std::string& reason) {
    // Looks the transfer up by id and token together and removes it under the same lock, so no new
    // attempt can slip in between.
    TransferPtr transfer;
    {
        std::lock_guard guard(lock_);
        transfer = findBound(transferId, bulkToken);
        if (!transfer)
            return;  // a link of an earlier attempt: the current one goes on
        removeLocked(*transfer);
    }
    endWithFailure(*transfer,
                   "o canal de bytes fechou antes do fim da transferência (" + reason + ")");
}

std::size_t TransferCoordinator::discardSuspended(const std::string& transferId,
                                                  const std::string& deviceId) {
    // The id selects the files to delete, so it must be well-formed before it reaches the folder.
    if (!Uuid::isCanonical(transferId))
        return 0;
    {
        std::lock_guard guard(lock_);
        if (find(transferId))
            return 0;  // running: cancel() ends it
    }
    // Waits for the sweep of old files, so that the two do not delete in the folder at the same
    // time.
    staleSweep_->run();
    const std::size_t removed = WorkFolder::discard(destination_, deviceId, transferId);
    if (removed > 0) {
        logger_.notice("transfer.cancel para a transferência suspensa " + transferId + ": " +
                       std::to_string(removed) + " arquivo(s) parcial(is) removido(s)");
    }
    return removed;
}

// Handles a cancel for a running transfer, or for an upload that finished a short while ago. In
// the second case the device may be saying that it could not keep the file after the last byte,
// which turns the success already told into a failure.
void TransferCoordinator::cancel(const std::string& transferId, const std::string& reason,
                                 const std::optional<std::string>& detail) {
    const auto late = lateFailureReason(reason, detail);
    TransferPtr transfer;
    enum class Late { none, failure, notAFailure, afterWindow } lateCase = Late::none;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (transfer) {
            removeLocked(*transfer);
        } else {
            const auto finished = recentlyFinishedUploads_.find(transferId);
            if (finished == recentlyFinishedUploads_.end())
                return;
            // The window's last instant still counts. An entry past it is erased, so a further
            // cancel for the same id is ignored without a log line.
            if (clock_->now() > finished->second.windowEnd) {
                recentlyFinishedUploads_.erase(finished);
                lateCase = Late::afterWindow;
            } else if (late) {
                // Erased so that the late failure is reported once.
                recentlyFinishedUploads_.erase(finished);
                lateCase = Late::failure;
            } else {
                // The entry stays, so a real failure that follows within the window is still
                // heard.
                lateCase = Late::notAFailure;
            }
        }
    }

    if (transfer) {
        // A cancel gives the transfer up, so the partial files are discarded; the failure paths
        // suspend them for a later attempt.
        if (transfer->receiver)
            transfer->receiver->discard();
        if (transfer->sender)
            transfer->sender->close();
        // For an upload a known failure reason is reported as the recipient's; an incoming
        // transfer, or another reason, passes on the text as it came.
        emit(TransferFailed{transferId, transfer->sender && late ? *late : reason});
        return;
    }
    const std::string peerReason = escapePeerText(reason, peerTextLogLimit);
    switch (lateCase) {
        case Late::failure:
            logger_.error("o destinatário derrubou o envio " + transferId +
                          " depois do último byte: " + peerReason + " — " +
                          (detail ? escapePeerText(*detail, peerTextLogLimit) : std::string("-")));
            emit(TransferFailed{transferId, *late});
            break;
        case Late::notAFailure:
            logFolded(logger_, "transferência.cancel-tardio",
                      "transfer.cancel (" + peerReason + ") depois do fim do envio " + transferId +
                          ": não diz que o arquivo falhou; ignorado",
                      LogLevel::notice, "transfer.cancel tardios");
            break;
        case Late::afterWindow:
            logFolded(logger_, "transferência.cancel-fora-da-janela",
                      "transfer.cancel (" + peerReason + ") para o envio " + transferId +
                          " depois da janela de falha tardia; ignorado",
                      LogLevel::notice, "transfer.cancel tardios");
            break;
        case Late::none:
            break;
    }
}

// Stops all transfers without emitting failures. Swapping the map out makes each of them no longer
// current at once, so running work stops reporting; each closure then holds its transfer until the
// files are closed.
void TransferCoordinator::suspendAll(const FileWork& fileWork) {
    std::map<std::string, TransferPtr> all;
    {
        std::lock_guard guard(lock_);
        all.swap(transfers_);
        byBulkToken_.clear();
    }
    for (const auto& [id, transfer] : all)
        fileWork(id, [transfer] { closeFiles(*transfer); });
}

std::vector<std::string> TransferCoordinator::activeTransferIds() const {
    std::lock_guard guard(lock_);
    std::vector<std::string> ids;
    ids.reserve(transfers_.size());
    for (const auto& [id, transfer] : transfers_)
        ids.push_back(id);
    return ids;
}

// Also knows uploads that have finished, so a late cancel can be matched to its device. An entry
// past its window still answers until a cancel or the next finished upload clears it.
std::optional<std::string> TransferCoordinator::ownerOf(const std::string& transferId) const {
    std::lock_guard guard(lock_);
    if (const auto transfer = find(transferId))
        return transfer->deviceId;
    if (const auto finished = recentlyFinishedUploads_.find(transferId);
        finished != recentlyFinishedUploads_.end())
        return finished->second.deviceId;
    return std::nullopt;
}

std::optional<std::int64_t> TransferCoordinator::incomingFileSize(const std::string& transferId,
                                                                  std::int64_t fileIndex) const {
    std::lock_guard guard(lock_);
    const auto transfer = find(transferId);
    // A finished reception has left the map, but its sizes are still remembered for chunks that
    // arrive late.
    if (!transfer)
        return completedReceptions_.fileSize(transferId, fileIndex);
    if (!transfer->offer || fileIndex < 0 ||
        static_cast<std::uint64_t>(fileIndex) >= transfer->offer->files.size())
        return std::nullopt;
    return transfer->offer->files[static_cast<std::size_t>(fileIndex)].size;
}

// True only while an upload to the device is still in the offered stage; incoming offers waiting
// for the user do not count.
bool TransferCoordinator::awaitsAnswerFrom(const std::string& deviceId) const {
    std::lock_guard guard(lock_);
    for (const auto& [id, transfer] : transfers_) {
        if (transfer->sender && transfer->deviceId == deviceId &&
            transfer->stage == ActiveTransfer::Stage::offered)
            return true;
    }
    return false;
}

// Ends accepted transfers whose link was not opened in time, in both directions, and returns how
// many. It acts only when called. Offers still unanswered have no acceptance time and do not
// expire here.
std::size_t TransferCoordinator::expireUnclaimed() {
    std::vector<TransferPtr> expired;
    {
        std::lock_guard guard(lock_);
        // Uses the uptime clock, so a change of the wall clock does not shorten or extend the
        // deadline.
        const auto now = clock_->uptime();
        for (const auto& [id, transfer] : transfers_) {
            if (transfer->acceptedAt && !transfer->bulkClaimed &&
                now - *transfer->acceptedAt >= bulkLinkDeadline)
                expired.push_back(transfer);
        }
        // Removed in a second pass, because erasing from the map inside the loop above would
        // invalidate its iterator.
        for (const auto& transfer : expired)
            removeLocked(*transfer);
    }
    for (const auto& transfer : expired)
        endWithFailure(*transfer, "o canal de bytes não foi aberto a tempo");
    return expired.size();
}

// Ends only the device's transfers that no link has claimed. Those with a link go on, and the
// closing of that link ends them through bulkChannelClosed().
void TransferCoordinator::deviceDisconnected(const std::string& deviceId, const std::string& reason,
                                             const FileWork& fileWork) {
    std::vector<TransferPtr> gone;
    {
        std::lock_guard guard(lock_);
        for (const auto& [id, transfer] : transfers_) {
            if (transfer->deviceId == deviceId && !transfer->bulkClaimed)
                gone.push_back(transfer);
        }
        for (const auto& transfer : gone)
            removeLocked(*transfer);
    }
    for (const auto& transfer : gone)
        endWithFailure(transfer, reason, fileWork);
}

// ---- sending -----------------------------------------------------------------

std::shared_ptr<FileSender> TransferCoordinator::prepareUpload(
    const std::vector<std::filesystem::path>& files, const std::string& transferId,
    const std::string& deviceId) {
    // The files are captured before anything is registered, so a file that cannot be captured
    // throws and leaves no transfer behind.
    std::vector<FileSender::OutgoingFile> captured;
    captured.reserve(files.size());
    for (const auto& url : files)
        captured.emplace_back(url);
    auto sender = std::make_shared<FileSender>(transferId, std::move(captured));

    auto transfer = std::make_shared<ActiveTransfer>();
    transfer->transferId = transferId;
    transfer->deviceId = deviceId;
    transfer->sender = sender;
    std::lock_guard guard(lock_);
    // Here a duplicate id is an error of the caller and throws, unlike a duplicate offer from a
    // device, which is ignored.
    if (!transfers_.emplace(transferId, transfer).second)
        throw TransferError("transferência já registrada: " + transferId);
    return sender;
}

// The sending side's counterpart of respondToOffer(): marks the upload under the lock, applies the
// resume offsets without it, and publishes the token if the upload is still there.
bool TransferCoordinator::acceptedUpload(const std::string& transferId,
                                         const std::string& bulkToken,
                                         const std::map<std::string, std::int64_t>& resume) {
    TransferPtr transfer;
    bool tokenUsable = false;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (!transfer || !transfer->sender || transfer->stage != ActiveTransfer::Stage::offered)
            return false;
        // The device picks this token; it must not shadow another transfer's.
        tokenUsable = !bulkToken.empty() && byBulkToken_.count(bulkToken) == 0;
        // Set even when the token is unusable, so a second acceptance is refused while this one
        // ends the transfer.
        transfer->stage = ActiveTransfer::Stage::preparing;
    }
    if (!tokenUsable) {
        failIfCurrent(transfer, "token de canal bulk inválido");
        return false;
    }
    try {
        // The offsets come from the device and may not fit the files; an exception ends the
        // upload.
        transfer->sender->applyResume(resume);
    } catch (const std::exception& e) {
        logger_.error(std::string("retomada inválida: ") + e.what());
        failIfCurrent(transfer, e.what());
        return false;
    }
    {
        std::lock_guard guard(lock_);
        if (!isCurrent(transfer))
            return false;
        // Checked a second time because another transfer may have registered the same token while
        // the offsets were applied.
        if (byBulkToken_.count(bulkToken) == 0) {
            transfer->bulkToken = bulkToken;
            transfer->stage = ActiveTransfer::Stage::accepted;
            transfer->acceptedAt = clock_->uptime();
            byBulkToken_.emplace(bulkToken, transferId);
            return true;
        }
    }
    failIfCurrent(transfer, "token de canal bulk inválido");
    return false;
}

std::shared_ptr<FileSender> TransferCoordinator::sender(const std::string& transferId) const {
    std::lock_guard guard(lock_);
    const auto transfer = find(transferId);
    return transfer ? transfer->sender : nullptr;
}

// Called when the bytes have been sent. The upload is reported complete, but stays remembered for
// a while in case the device says afterwards that it could not keep the file.
void TransferCoordinator::finishUpload(const std::string& transferId) {
    TransferPtr transfer;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (!transfer || !transfer->sender)
            return;
        removeLocked(*transfer);
        const auto now = clock_->now();
        // Expired entries are dropped with each finished upload, which keeps the map from growing
        // without a timer.
        std::erase_if(recentlyFinishedUploads_,
                      [&](const auto& entry) { return entry.second.windowEnd < now; });
        const auto window = std::chrono::duration_cast<Clock::WallTime::duration>(
            lateFailureWindow(transfer->sender->totalBytes()));
        // Stored under the same lock as the removal, so a cancel arriving now finds either the
        // running upload or this entry. A reused id replaces the older entry.
        recentlyFinishedUploads_.insert_or_assign(transferId,
                                                  FinishedUpload{now + window, transfer->deviceId});
    }
    transfer->sender->close();
    emit(TransferCompleted{transferId});
}

std::optional<TransferCoordinator::TransferProgressSnapshot>
TransferCoordinator::reportUploadProgress(const std::string& transferId) {
    // Returns a snapshot only when a report is due, and leaves sending it to the caller.
    std::shared_ptr<FileSender> sender;
    TransferPtr transfer;
    {
        std::lock_guard guard(lock_);
        transfer = find(transferId);
        if (!transfer || !transfer->sender)
            return std::nullopt;
        sender = transfer->sender;
    }
    // Read without lock_, so the transfer is checked again before its report state is touched.
    const std::int64_t sent = sender->bytesSent();
    std::lock_guard guard(lock_);
    if (!isCurrent(transfer) || !progressDue(*transfer, sent))
        return std::nullopt;
    // The file index is 0 for uploads, whichever file is being sent; only the byte counts carry
    // information.
    return TransferProgressSnapshot{transferId, sent, sender->totalBytes(), 0};
}

}  // namespace quorveline
