#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/common/event_stream.h"
#include "QuorvelineCore/transfer/bulk_chunk.h"
#include "QuorvelineCore/transfer/transfer_coordinator.h"

namespace quorveline {

// What the control server asks of the file-transfer coordinator while it binds
// bulk links, feeds them and reports transfers. The coordinator guards itself;
// the server calls from its strand. The calls that end transfers take the
// FileWork that runs what the end leaves for the disk: the server hands it to
// the transfer's disk queue.
class TransferCoordinating {
  public:
    virtual ~TransferCoordinating() = default;

    // The coordinator's own reports, which the server passes on as its events.
    virtual EventStream<TransferCoordinator::Event>& events() = 0;

    // The transfer for which this bulk token was minted, when the link is the
    // token holder's device; nothing otherwise.
    virtual std::optional<std::string> claimBulkChannel(
        const std::string& token, const std::string& deviceId,
        const TransferCoordinator::FileWork& fileWork) = 0;

    // A chunk of the bulk link opened with `bulkToken`. False when the
    // transfer or its receiver is unknown, the transfer is now another attempt
    // than the link's, or the write failed (the transfer then fails).
    // The chunk's bytes are read during the call only.
    virtual bool writeChunk(const std::string& transferId, const std::string& bulkToken,
                            const BulkChunkView& chunk) = 0;

    virtual void fail(const std::string& transferId, const std::string& reason,
                      const TransferCoordinator::FileWork& fileWork) = 0;
    // Ends the transfer only while it is the attempt the link was opened for.
    virtual void bulkChannelClosed(const std::string& transferId, const std::string& bulkToken,
                                   const std::string& reason) = 0;
    // The device's last control link ended.
    virtual void deviceDisconnected(const std::string& deviceId, const std::string& reason,
                                    const TransferCoordinator::FileWork& fileWork) = 0;
    // Suspends every transfer, keeping partial files for a later resume.
    virtual void suspendAll(const TransferCoordinator::FileWork& fileWork) = 0;

    // ---- the dispatch of transfer messages and outgoing transfers ----------
    // File work (creating receivers, re-reading resumed prefixes, hashing) may
    // happen inside these calls, so the server makes the slow ones off its
    // strand.
    virtual TransferCoordinator::OfferAdmission handleOffer(
        const std::string& transferId, const std::string& fromDeviceId,
        const std::string& fromDisplayName, std::vector<TransferCoordinator::IncomingFile> files,
        std::int64_t totalBytes, std::optional<TransferPurpose> purpose,
        std::optional<std::string> dragId) = 0;
    virtual std::optional<TransferCoordinator::OfferResponse> respondToOffer(
        const std::string& transferId, bool accept) = 0;
    virtual TransferCoordinator::Completion completeFile(const std::string& transferId,
                                                         std::int64_t fileIndex,
                                                         const std::string& sha256) = 0;
    virtual void cancel(const std::string& transferId, const std::string& reason,
                        const std::optional<std::string>& detail) = 0;
    // A cancel of the device for a transfer no longer running: its kept part
    // files go.
    virtual std::size_t discardSuspended(const std::string& transferId,
                                         const std::string& deviceId) = 0;
    virtual std::optional<std::string> ownerOf(const std::string& transferId) const = 0;
    // Whether an offer of ours to the device still waits for its answer.
    virtual bool awaitsAnswerFrom(const std::string& deviceId) const = 0;
    // The announced size of a file of an incoming transfer, or nothing.
    virtual std::optional<std::int64_t> incomingFileSize(const std::string& transferId,
                                                         std::int64_t fileIndex) const = 0;
    virtual std::size_t expireUnclaimed() = 0;
    virtual std::shared_ptr<FileSender> prepareUpload(
        const std::vector<std::filesystem::path>& files, const std::string& transferId,
        const std::string& deviceId) = 0;
    virtual bool acceptedUpload(const std::string& transferId, const std::string& bulkToken,
                                const std::map<std::string, std::int64_t>& resume) = 0;
    virtual std::shared_ptr<FileSender> sender(const std::string& transferId) const = 0;
    virtual void finishUpload(const std::string& transferId) = 0;
    virtual std::optional<TransferCoordinator::TransferProgressSnapshot> reportUploadProgress(
        const std::string& transferId) = 0;
};

// The real coordinator behind the server's interface.
class CoordinatorTransfers final : public TransferCoordinating {
  public:
    explicit CoordinatorTransfers(std::shared_ptr<TransferCoordinator> coordinator)
        : coordinator_(std::move(coordinator)) {}

    EventStream<TransferCoordinator::Event>& events() override { return coordinator_->events(); }
    std::optional<std::string> claimBulkChannel(
        const std::string& token, const std::string& deviceId,
        const TransferCoordinator::FileWork& fileWork) override {
        return coordinator_->claimBulkChannel(token, deviceId, fileWork);
    }
    bool writeChunk(const std::string& transferId, const std::string& bulkToken,
                    const BulkChunkView& chunk) override {
        return coordinator_->writeChunk(transferId, bulkToken, chunk);
    }
    void fail(const std::string& transferId, const std::string& reason,
              const TransferCoordinator::FileWork& fileWork) override {
        coordinator_->fail(transferId, reason, fileWork);
    }
    void bulkChannelClosed(const std::string& transferId, const std::string& bulkToken,
                           const std::string& reason) override {
        coordinator_->bulkChannelClosed(transferId, bulkToken, reason);
    }
    void deviceDisconnected(const std::string& deviceId, const std::string& reason,
                            const TransferCoordinator::FileWork& fileWork) override {
        coordinator_->deviceDisconnected(deviceId, reason, fileWork);
    }
    void suspendAll(const TransferCoordinator::FileWork& fileWork) override {
        coordinator_->suspendAll(fileWork);
    }

    TransferCoordinator::OfferAdmission handleOffer(
        const std::string& transferId, const std::string& fromDeviceId,
        const std::string& fromDisplayName, std::vector<TransferCoordinator::IncomingFile> files,
        std::int64_t totalBytes, std::optional<TransferPurpose> purpose,
        std::optional<std::string> dragId) override {
        return coordinator_->handleOffer(transferId, fromDeviceId, fromDisplayName,
                                         std::move(files), totalBytes, purpose, std::move(dragId));
    }
    std::optional<TransferCoordinator::OfferResponse> respondToOffer(const std::string& transferId,
                                                                     bool accept) override {
        return coordinator_->respondToOffer(transferId, accept);
    }
    TransferCoordinator::Completion completeFile(const std::string& transferId,
                                                 std::int64_t fileIndex,
                                                 const std::string& sha256) override {
        return coordinator_->completeFile(transferId, fileIndex, sha256);
    }
    std::size_t discardSuspended(const std::string& transferId,
                                 const std::string& deviceId) override {
        return coordinator_->discardSuspended(transferId, deviceId);
    }
    void cancel(const std::string& transferId, const std::string& reason,
                const std::optional<std::string>& detail) override {
        coordinator_->cancel(transferId, reason, detail);
    }
    std::optional<std::string> ownerOf(const std::string& transferId) const override {
        return coordinator_->ownerOf(transferId);
    }
    bool awaitsAnswerFrom(const std::string& deviceId) const override {
        return coordinator_->awaitsAnswerFrom(deviceId);
    }
    std::optional<std::int64_t> incomingFileSize(const std::string& transferId,
                                                 std::int64_t fileIndex) const override {
        return coordinator_->incomingFileSize(transferId, fileIndex);
    }
    std::size_t expireUnclaimed() override { return coordinator_->expireUnclaimed(); }
    std::shared_ptr<FileSender> prepareUpload(const std::vector<std::filesystem::path>& files,
                                              const std::string& transferId,
                                              const std::string& deviceId) override {
        return coordinator_->prepareUpload(files, transferId, deviceId);
    }
    bool acceptedUpload(const std::string& transferId, const std::string& bulkToken,
                        const std::map<std::string, std::int64_t>& resume) override {
        return coordinator_->acceptedUpload(transferId, bulkToken, resume);
    }
    std::shared_ptr<FileSender> sender(const std::string& transferId) const override {
        return coordinator_->sender(transferId);
    }
    void finishUpload(const std::string& transferId) override {
        coordinator_->finishUpload(transferId);
    }
    std::optional<TransferCoordinator::TransferProgressSnapshot> reportUploadProgress(
        const std::string& transferId) override {
        return coordinator_->reportUploadProgress(transferId);
    }

    TransferCoordinator& coordinator() { return *coordinator_; }

  private:
    std::shared_ptr<TransferCoordinator> coordinator_;
};

// The server's transfers for a receive folder; none without one, and the
// server then answers no transfer.
inline std::shared_ptr<TransferCoordinating> makeTransfers(
    const std::optional<std::filesystem::path>& downloadDirectory,
    std::shared_ptr<const Clock> clock = SystemClock::shared(),
    FileReceiver::SyncFile sync = FileReceiver::syncToDisk) {
    if (!downloadDirectory)
        return nullptr;
    return std::make_shared<CoordinatorTransfers>(std::make_shared<TransferCoordinator>(
        *downloadDirectory, std::move(clock), std::move(sync)));
}

}  // namespace quorveline
