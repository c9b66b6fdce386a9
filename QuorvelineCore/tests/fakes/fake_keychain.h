/*
 * Keeps secrets in a map instead of the system keychain, so tests can store, read and remove them
 * and inject failures. Every method takes the same mutex, and the two public switches affect only
 * add() and copyData(); remove() and size() ignore them.
 */
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

#include "QuorvelineCore/identity/keychain.h"

namespace quorveline::testing {

// An in-memory keychain. `addStatus` makes every add fail with that status;
// `failReads` makes every read throw, as a locked keychain would.
class FakeKeychain final : public Keychain {
  public:
    std::optional<Bytes> copyData(const KeychainQuery& query) override {
        std::lock_guard lock(mutex_);
        if (failReads)
            throw std::runtime_error("keychain bloqueado");
        // Service and account together form the key; nothing else in the query is looked at.
        const auto found = items_.find({query.service, query.account});
        if (found == items_.end())
            return std::nullopt;
        return found->second;
    }
    int add(const KeychainQuery& query, std::span<const std::uint8_t> data) override {
        std::lock_guard lock(mutex_);
        if (addStatus != success)
            return addStatus;
        // A second add under the same key leaves the first bytes untouched and returns -25299, so
        // replacing a value takes a remove() first.
        auto [it, inserted] =
            items_.try_emplace({query.service, query.account}, Bytes(data.begin(), data.end()));
        return inserted ? success : -25299;
    }
    void remove(const KeychainQuery& query) override {
        std::lock_guard lock(mutex_);
        items_.erase({query.service, query.account});
    }

    std::size_t size() const {
        std::lock_guard lock(mutex_);
        return items_.size();
    }

    int addStatus = success;
    bool failReads = false;

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Bytes> items_;
};

}  // namespace quorveline::testing
