/*
 * Replaces the transfer coordinator in server tests. The test first registers tokens and picks the
 * write result; the server's calls are then answered from that setup and their arguments appended
 * to lists, which the test reads back through the accessors. One mutex guards the setup and the
 * records, so calls and checks may come from different threads. The FileWork arguments are
 * ignored, and no file is touched.
 */
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/session/transfer_coordinating.h"
#include "QuorvelineCore/transfer/transfer_error.h"

namespace quorveline::testing {

// Knows a fixed set of bulk tokens and records what the server tells it.
class FakeTransferCoordinator final : public TransferCoordinating {
  public:
    // Makes claimBulkChannel() answer this token with transferId; adding the same token again
    // replaces the id. No other method looks at the tokens, so ownerOf() still knows nothing of
    // the transfer.
    void addToken(const std::string& token, const std::string& transferId) {
        std::lock_guard lock(mutex_);
        tokens_[token] = transferId;
    }
    void setWriteResult(bool ok) {
        std::lock_guard lock(mutex_);
        writeResult_ = ok;
    }

    EventStream<TransferCoordinator::Event>& events() override { return events_; }

    std::optional<std::string> claimBulkChannel(const std::string& token,
                                                const std::string& deviceId,
                                                const TransferCoordinator::FileWork&) override {
        std::lock_guard lock(mutex_);
        // Recorded before the lookup, so claimedBy() also lists devices whose token was unknown.
        // The token is not used up: a second claim with it gets the same transfer id.
        claimedBy_.push_back(deviceId);
        auto it = tokens_.find(token);
        if (it == tokens_.end())
            return std::nullopt;
        return it->second;
    }
    bool writeChunk(const std::string& transferId, const std::string&,
                    const BulkChunkView& chunk) override {
        std::lock_guard lock(mutex_);
        // The chunk arrives as a view, so its bytes are copied into an owned BulkChunk; a stored
        // view could dangle once the caller reuses its buffer. The chunk is recorded even when the
        // configured result is false, so a test can see the write that was turned down.
        chunks_.emplace_back(transferId, BulkChunk{chunk.fileIndex, chunk.offset,
                                                   Bytes(chunk.bytes.begin(), chunk.bytes.end())});
        return writeResult_;
    }
    void fail(const std::string& transferId, const std::string& reason,
              const TransferCoordinator::FileWork&) override {
        std::lock_guard lock(mutex_);
        failures_.emplace_back(transferId, reason);
    }
    void bulkChannelClosed(const std::string& transferId, const std::string&,
                           const std::string& reason) override {
        std::lock_guard lock(mutex_);
        // Kept apart from failures_, so a test can tell a closed channel from a call to fail().
        // The unnamed middle argument is not recorded.
        closures_.emplace_back(transferId, reason);
    }
    void deviceDisconnected(const std::string& deviceId, const std::string& reason,
                            const TransferCoordinator::FileWork&) override {
        std::lock_guard lock(mutex_);
        disconnections_.emplace_back(deviceId, reason);
    }
    void suspendAll(const TransferCoordinator::FileWork&) override {
        std::lock_guard lock(mutex_);
        // Only the number of calls is kept; the recorded chunks and tokens stay as they are.
        ++suspensions_;
    }

    // The rest of the coordinator: nothing is known, nothing is prepared.
    TransferCoordinator::OfferAdmission handleOffer(const std::string&, const std::string&,
                                                    const std::string&,
                                                    std::vector<TransferCoordinator::IncomingFile>,
                                                    std::int64_t, std::optional<TransferPurpose>,
                                                    std::optional<std::string>) override {
        // Offers get this same answer whatever their files or purpose, and they leave no trace in
        // the records.
        return TransferCoordinator::OfferAdmission::ignored;
    }
    std::optional<TransferCoordinator::OfferResponse> respondToOffer(const std::string&,
                                                                     bool) override {
        return std::nullopt;
    }
    TransferCoordinator::Completion completeFile(const std::string&, std::int64_t,
                                                 const std::string&) override {
        return {};
    }
    std::size_t discardSuspended(const std::string&, const std::string&) override { return 0; }
    void cancel(const std::string&, const std::string&,
                const std::optional<std::string>&) override {}
    std::optional<std::string> ownerOf(const std::string&) const override { return std::nullopt; }
    bool awaitsAnswerFrom(const std::string&) const override { return false; }
    std::optional<std::int64_t> incomingFileSize(const std::string&, std::int64_t) const override {
        return std::nullopt;
    }
    std::size_t expireUnclaimed() override { return 0; }
    std::shared_ptr<FileSender> prepareUpload(const std::vector<std::filesystem::path>&,
                                              const std::string&, const std::string&) override {
        // Throws instead of returning null, so a test that reaches an upload through this fake has
        // to expect a TransferError.
        throw TransferError("sem arquivos");
    }
    bool acceptedUpload(const std::string&, const std::string&,
                        const std::map<std::string, std::int64_t>&) override {
        return false;
    }
    std::shared_ptr<FileSender> sender(const std::string&) const override { return nullptr; }
    void finishUpload(const std::string&) override {}
    std::optional<TransferCoordinator::TransferProgressSnapshot> reportUploadProgress(
        const std::string&) override {
        return std::nullopt;
    }

    // This accessor and those below return copies taken under the lock, so a test can examine them
    // while the server is still calling. Each copy is a snapshot: call again to see later entries.
    std::vector<std::pair<std::string, BulkChunk>> chunks() const {
        std::lock_guard lock(mutex_);
        return chunks_;
    }
    std::vector<std::pair<std::string, std::string>> failures() const {
        std::lock_guard lock(mutex_);
        return failures_;
    }
    std::vector<std::pair<std::string, std::string>> closures() const {
        std::lock_guard lock(mutex_);
        return closures_;
    }
    std::vector<std::pair<std::string, std::string>> disconnections() const {
        std::lock_guard lock(mutex_);
        return disconnections_;
    }
    std::vector<std::string> claimedBy() const {
        std::lock_guard lock(mutex_);
        return claimedBy_;
    }
    int suspensions() const {
        std::lock_guard lock(mutex_);
        return suspensions_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> tokens_;
    // Writes succeed unless the test calls setWriteResult(false), which then holds for every later
    // chunk until it is changed back.
    bool writeResult_ = true;
    std::vector<std::pair<std::string, BulkChunk>> chunks_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::vector<std::pair<std::string, std::string>> closures_;
    std::vector<std::pair<std::string, std::string>> disconnections_;
    std::vector<std::string> claimedBy_;
    int suspensions_ = 0;
    // Handed out by reference from events() without taking the mutex. No method here puts an event
    // on it.
    EventStream<TransferCoordinator::Event> events_;
};

}  // namespace quorveline::testing
