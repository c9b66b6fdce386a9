#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/protocol/transfer_messages.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/completed_receptions.h"
#include "QuorvelineCore/transfer/file_receiver.h"
#include "QuorvelineCore/transfer/file_sender.h"

namespace quorveline {

// Owner of every file transfer of the control server, in both directions. The
// server decodes messages and frames and calls in here; results leave only
// through the event stream. Never touches the network.
//
// Every transfer belongs to one device (the offering device of an incoming
// transfer, the target of an outgoing one); the server asks ownerOf() before
// acting on that device's "transfer.response", "transfer.complete" or
// "transfer.cancel", and binds a bulk link only through claimBulkChannel(),
// which uses the token up.
//
// Each way a transfer ends emits exactly one event (transferCompleted or
// transferFailed), with two exceptions: the user's refusal of an offer (the
// caller knows) and suspendAll() when the server stops.
//
// Threads: every operation may be called from any thread. One lock guards the
// tables and is held only for bookkeeping; file work (writing, hashing,
// syncing, moving, re-reading resumed prefixes) runs outside it, under the
// receiver's or sender's own lock, and the file work of one incoming transfer
// is serialised by that transfer's own operation lock. Events are emitted with
// no lock held, so a consumer may call back in. The calls that end transfers
// for a caller that serves the network (a claim of a used token, fail,
// deviceDisconnected, suspendAll) take a FileWork: the ending is decided at
// once, and the file work it leaves runs where the caller says.
class TransferCoordinator {
  public:
    using IncomingFile = FileReceiver::IncomingFile;

    struct IncomingOffer {
        std::string transferId;
        std::string fromDeviceId;
        std::string fromDisplayName;
        std::vector<IncomingFile> files;
        std::int64_t totalBytes = 0;  // as announced, passed on unchanged
        std::optional<TransferPurpose> purpose;
        std::optional<std::string> dragId;
        friend bool operator==(const IncomingOffer&, const IncomingOffer&) = default;
    };

    struct TransferProgressSnapshot {
        std::string transferId;
        std::int64_t bytesTransferred = 0;  // resumed prefixes included
        std::int64_t totalBytes = 0;
        std::int64_t currentFileIndex = 0;  // always 0 when sending
        friend bool operator==(const TransferProgressSnapshot&,
                               const TransferProgressSnapshot&) = default;
    };

    struct FileCompleted {
        std::string transferId;
        std::filesystem::path url;
        std::string originalName;
        friend bool operator==(const FileCompleted&, const FileCompleted&) = default;
    };

    struct TransferCompleted {
        std::string transferId;
        friend bool operator==(const TransferCompleted&, const TransferCompleted&) = default;
    };

    struct TransferFailed {
        std::string transferId;
        std::string reason;  // readable text, or a wire reason such as "destinatario:io_error"
        friend bool operator==(const TransferFailed&, const TransferFailed&) = default;
    };

    using Event = std::variant<IncomingOffer, TransferProgressSnapshot, FileCompleted,
                               TransferCompleted, TransferFailed>;

    // The answer to an offer, for "transfer.response".
    struct OfferResponse {
        bool accept = false;
        std::map<std::string, std::int64_t> resume;  // file index in decimal -> bytes held
        std::string bulkToken;
        friend bool operator==(const OfferResponse&, const OfferResponse&) = default;
    };

    static constexpr std::chrono::seconds lateFailureBaseWindow{120};
    static constexpr std::chrono::seconds lateFailureMaxWindow{3600};
    // An accepted transfer whose bulk link has not arrived this long after the
    // acceptance fails (expireUnclaimed).
    static constexpr std::chrono::seconds bulkLinkDeadline{60};
    // Incoming transfers one device may hold without a bulk link (offers
    // waiting for an answer included); further offers are refused.
    static constexpr std::size_t maxUnboundPerDevice = 32;
    // Runs `work`, the file work of a transfer's end (syncing and closing its
    // part files, closing the files it sends, then its failure event), for
    // the transfer `transferId`: at once, or on that transfer's disk queue,
    // behind the file work it already has there. Whoever runs it later keeps
    // the coordinator alive until it ran.
    using FileWork = std::function<void(const std::string& transferId, std::function<void()> work)>;
    // The file work at once, on the caller's thread.
    static void inPlace(const std::string& transferId, std::function<void()> work);

    static constexpr std::array<std::string_view, 3> lateFailureReasons{
        "io_error", "checksum_mismatch", "antivirus"};
    static constexpr std::array<std::string_view, 3> receiverDetailCauses{
        "antivirus", "file_locked", "file_missing"};

    // Two minutes plus one second per 5 MiB, at most one hour.
    static std::chrono::duration<double> lateFailureWindow(std::int64_t bytes);
    // The time a receiver may need to check a finished file of that size.
    static std::chrono::duration<double> receiverFinishTime(std::int64_t bytes);
    static std::string receiverFailureReason(std::string_view cause);
    // "destinatario:" + cause for a cancel that says the receiver failed the
    // file; nothing for any other reason.
    static std::optional<std::string> lateFailureReason(std::string_view reason,
                                                        const std::optional<std::string>& detail);

    // What became of an offer.
    enum class OfferAdmission {
        registered,  // incomingOffer was emitted
        ignored,     // an id that is not a UUID, or one already registered
        overLimit,   // the device holds maxUnboundPerDevice transfers without a bulk link
    };

    // What became of a "transfer.complete"; true when the file was finished or
    // waits for its last bytes.
    struct Completion {
        enum class Outcome { done, refused, checksumMismatch };
        Outcome outcome = Outcome::refused;
        explicit operator bool() const { return outcome == Outcome::done; }
    };

    // Nothing is created on disk until an offer is accepted. Part files and
    // records of the receive folder untouched for WorkFolder::staleAfter are
    // deleted on a disk thread from here on, and before the first acceptance
    // or discard touches the work folder. Part files are synced with `sync`.
    explicit TransferCoordinator(std::filesystem::path destination,
                                 std::shared_ptr<const Clock> clock = SystemClock::shared(),
                                 FileReceiver::SyncFile sync = FileReceiver::syncToDisk);
    ~TransferCoordinator();

    TransferCoordinator(const TransferCoordinator&) = delete;
    TransferCoordinator& operator=(const TransferCoordinator&) = delete;

    EventStream<Event>& events() { return events_; }

    // ---- receiving ---------------------------------------------------------

    // Registers an offer and emits incomingOffer. A duplicate id, or an id that
    // is not a canonical UUID, is logged and dropped; a device already holding
    // maxUnboundPerDevice transfers without a bulk link is refused. Names that
    // are not valid UTF-8 are repaired (U+FFFD) rather than refused.
    OfferAdmission handleOffer(const std::string& transferId, const std::string& fromDeviceId,
                               const std::string& fromDisplayName, std::vector<IncomingFile> files,
                               std::int64_t totalBytes, std::optional<TransferPurpose> purpose,
                               std::optional<std::string> dragId);

    // Nothing for an id without a pending offer (unknown, outgoing, already
    // answered) and when the receiver cannot be prepared; in that last case the
    // transfer fails with the reason.
    std::optional<OfferResponse> respondToOffer(const std::string& transferId, bool accept);

    // The transfer whose bulk token this is, once: the token is used up. A
    // second claim of a used token fails its transfer and gives nothing.
    std::optional<std::string> claimBulkChannel(const std::string& token);
    // The same, refusing (without using the token up) a link of another device;
    // the file work of a transfer a second claim fails runs through `fileWork`.
    std::optional<std::string> claimBulkChannel(const std::string& token,
                                                const std::string& deviceId,
                                                const FileWork& fileWork = inPlace);

    // False when the transfer is unknown or not accepted, or when writing the
    // chunk or finishing its file failed (the transfer has then failed). A
    // write that finds the disk full deletes the transfer's part files and
    // record: they could only keep the disk full. True, with nothing written,
    // for the first chunk without bytes at the end of a file of a transfer
    // that just completed: that file's "transfer.complete" overtook it on
    // another link.
    bool writeChunk(const std::string& transferId, const BulkChunk& chunk);
    // The same for a chunk of the bulk link opened with `bulkToken`: false,
    // and nothing written, when the transfer is now another attempt.
    bool writeChunk(const std::string& transferId, const std::string& bulkToken,
                    const BulkChunkView& chunk);

    // "transfer.complete": finishes the file once all its bytes are in, else
    // keeps the digest until they are. Refused for a transfer that is not an
    // accepted incoming one, or when finishing failed (the transfer has then
    // failed; a checksum mismatch says so).
    Completion completeFile(const std::string& transferId, std::int64_t fileIndex,
                            const std::string& sha256);

    // ---- either direction --------------------------------------------------

    // Ends a transfer with a failure, keeping partial files for a resume.
    void fail(const std::string& transferId, const std::string& reason,
              const FileWork& fileWork = inPlace);
    void bulkChannelClosed(const std::string& transferId, const std::string& reason);
    // The same for the bulk link opened with `bulkToken`; nothing when the
    // transfer is now another attempt.
    void bulkChannelClosed(const std::string& transferId, const std::string& bulkToken,
                           const std::string& reason);
    // "transfer.cancel": a running transfer ends (its partial files deleted);
    // a finished upload fails only inside its late-failure window.
    void cancel(const std::string& transferId, const std::string& reason,
                const std::optional<std::string>& detail);
    // "transfer.cancel" of the device for a transfer that is not running (it
    // failed or was suspended, here or in an earlier run): deletes the part
    // files and record kept for a resume by that device. Answers how many
    // files went.
    std::size_t discardSuspended(const std::string& transferId, const std::string& deviceId);
    // Server stop: every transfer is dropped, partial files kept; no events.
    void suspendAll(const FileWork& fileWork = inPlace);
    std::vector<std::string> activeTransferIds() const;

    // The device a transfer belongs to (also for a finished upload inside its
    // late-failure window), or nothing.
    std::optional<std::string> ownerOf(const std::string& transferId) const;
    // The announced size of a file of an incoming transfer (also of one that
    // just completed), or nothing.
    std::optional<std::int64_t> incomingFileSize(const std::string& transferId,
                                                 std::int64_t fileIndex) const;
    // Whether a transfer this computer offered to `deviceId` still waits for
    // the device's answer: its bulk link may then arrive ahead of the answer.
    bool awaitsAnswerFrom(const std::string& deviceId) const;
    // Fails every accepted transfer whose bulk link has not been claimed within
    // bulkLinkDeadline; answers how many. Meant for a periodic timer.
    std::size_t expireUnclaimed();
    // The device's control link is gone: fails each of its transfers that has
    // no bulk link (offers waiting for an answer included).
    void deviceDisconnected(const std::string& deviceId, const std::string& reason,
                            const FileWork& fileWork = inPlace);

    // ---- sending -----------------------------------------------------------

    // Captures the files (reading their attributes on the caller's thread) and
    // registers the transfer for `deviceId`. Throws the capture's error or
    // TransferError (no files, more than 1000, an id already registered).
    std::shared_ptr<FileSender> prepareUpload(const std::vector<std::filesystem::path>& files,
                                              const std::string& transferId,
                                              const std::string& deviceId);
    // Applies the device's resume offsets (re-reading those prefixes on the
    // caller's thread) and records its bulk token. False for an unknown or
    // already accepted transfer; an unusable token or resume map fails the
    // transfer.
    bool acceptedUpload(const std::string& transferId, const std::string& bulkToken,
                        const std::map<std::string, std::int64_t>& resume);
    std::shared_ptr<FileSender> sender(const std::string& transferId) const;
    // After the last "transfer.complete" was sent: emits transferCompleted and
    // opens the late-failure window.
    void finishUpload(const std::string& transferId);
    std::optional<TransferProgressSnapshot> reportUploadProgress(const std::string& transferId);

  private:
    struct ActiveTransfer;
    using TransferPtr = std::shared_ptr<ActiveTransfer>;
    struct Waiting {};
    struct Ended {};
    struct Failed {
        std::string reason;
        bool checksumMismatch = false;
        bool diskFull = false;
    };
    struct Completed {
        FileReceiver::CompletedFile file;
        bool isLast = false;
    };
    using Closure = std::variant<Waiting, Ended, Failed, Completed>;

    struct FinishedUpload {
        Clock::WallTime windowEnd;
        std::string deviceId;
    };

    std::optional<std::string> claim(const std::string& token,
                                     const std::optional<std::string>& deviceId,
                                     const FileWork& fileWork);
    TransferPtr find(const std::string& transferId) const;
    // The transfer, if the bulk link opened with the token (when given) is its own.
    TransferPtr findBound(const std::string& transferId,
                          const std::optional<std::string>& bulkToken) const;
    bool write(const std::string& transferId, const std::optional<std::string>& bulkToken,
               const BulkChunkView& chunk);
    bool isCurrent(const TransferPtr& transfer) const;
    void removeLocked(const ActiveTransfer& transfer);
    bool progressDue(ActiveTransfer& transfer, std::int64_t bytes);
    // With `deferred`, the failure event is added there instead of emitted, for
    // callers that still hold a transfer's operation lock.
    void failIfCurrent(const TransferPtr& transfer, const std::string& reason,
                       std::vector<Event>* deferred = nullptr);
    void endWithFailure(const ActiveTransfer& transfer, const std::string& reason,
                        std::vector<Event>* deferred = nullptr);
    // The same with the file work and the event handed to `fileWork`.
    void endWithFailure(const TransferPtr& transfer, const std::string& reason,
                        const FileWork& fileWork);
    static void closeFiles(const ActiveTransfer& transfer);
    bool writeLocked(const TransferPtr& transfer, const BulkChunkView& chunk,
                     std::vector<Event>& deferred);
    Completion completeLocked(const TransferPtr& transfer, std::int64_t fileIndex,
                              const std::string& sha256, std::vector<Event>& deferred);
    Closure closeFile(const TransferPtr& transfer, std::int64_t fileIndex);
    Completion announce(const TransferPtr& transfer, Closure outcome, std::vector<Event>& deferred);
    void emit(Event event) { events_.emit(std::move(event)); }

    // The start's deletion of stale work files, run once by whoever comes first.
    struct StaleSweep;

    Log logger_ = Log::core("transfer");
    mutable std::mutex lock_;
    std::filesystem::path destination_;
    std::shared_ptr<const Clock> clock_;
    FileReceiver::SyncFile sync_;
    std::shared_ptr<StaleSweep> staleSweep_;
    std::map<std::string, TransferPtr> transfers_;
    std::map<std::string, std::string> byBulkToken_;
    std::map<std::string, FinishedUpload> recentlyFinishedUploads_;
    CompletedReceptions completedReceptions_;
    // Device id -> the part files its receivers hold open together.
    std::map<std::string, std::shared_ptr<OpenFileBudget>> openFileBudgets_;
    EventStream<Event> events_;
};

}  // namespace quorveline
