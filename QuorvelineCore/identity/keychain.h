#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// Names one secret item: a service and an account within it.
struct KeychainQuery {
    std::string service;
    std::string account;
    bool operator==(const KeychainQuery&) const = default;
};

// A store of secrets outside the application's folder. No backend exists on
// this system yet; the identity store keeps its key in a 0600 file whenever it
// has none.
class Keychain {
  public:
    static constexpr int success = 0;

    virtual ~Keychain() = default;
    // The item's data, or nullopt when there is no such item. Any other failure
    // throws: a keychain that is locked for a moment must not look empty.
    virtual std::optional<Bytes> copyData(const KeychainQuery& query) = 0;
    // Adds an item; returns `success` or the backend's status.
    virtual int add(const KeychainQuery& query, std::span<const std::uint8_t> data) = 0;
    // Deletes the matching items; a missing item is not an error.
    virtual void remove(const KeychainQuery& query) = 0;
};

}  // namespace quorveline
