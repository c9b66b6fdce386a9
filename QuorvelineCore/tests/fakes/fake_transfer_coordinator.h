#pragma once

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineCore/session/transfer_coordinating.h"

namespace quorveline::testing {

// Knows a fixed set of bulk tokens and records what the server tells it.
class FakeTransferCoordinator final : public TransferCoordinating {
  public:
    void addToken(const std::string& token, const std::string& transferId) {
        std::lock_guard lock(mutex_);
        tokens_[token] = transferId;
    }
    void setWriteResult(bool ok) {
        std::lock_guard lock(mutex_);
        writeResult_ = ok;
    }

    std::optional<std::string> claimBulkChannel(const std::string& token) override {
        std::lock_guard lock(mutex_);
        auto it = tokens_.find(token);
        if (it == tokens_.end())
            return std::nullopt;
        return it->second;
    }
    bool writeChunk(const std::string& transferId, const BulkChunk& chunk) override {
        std::lock_guard lock(mutex_);
        chunks_.emplace_back(transferId, chunk);
        return writeResult_;
    }
    void fail(const std::string& transferId, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        failures_.emplace_back(transferId, reason);
    }
    void bulkChannelClosed(const std::string& transferId, const std::string& reason) override {
        std::lock_guard lock(mutex_);
        closures_.emplace_back(transferId, reason);
    }
    void suspendAll() override {
        std::lock_guard lock(mutex_);
        ++suspensions_;
    }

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
    int suspensions() const {
        std::lock_guard lock(mutex_);
        return suspensions_;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::string> tokens_;
    bool writeResult_ = true;
    std::vector<std::pair<std::string, BulkChunk>> chunks_;
    std::vector<std::pair<std::string, std::string>> failures_;
    std::vector<std::pair<std::string, std::string>> closures_;
    int suspensions_ = 0;
};

}  // namespace quorveline::testing
