#pragma once

#include <string>

#include "QuorvelineCore/common/error.h"

namespace quorveline {

// The one error the transfer code raises for its own checks. File-system
// failures are not wrapped in it: they travel as the system's own errors.
class TransferError : public Error {
  public:
    explicit TransferError(const std::string& message) : Error(message) {}

    std::string description() const { return message(); }
    std::string errorDescription() const { return message(); }

    bool operator==(const TransferError& other) const { return message() == other.message(); }
};

// A finished file whose bytes do not give the digest its sender announced.
class ChecksumMismatchError : public TransferError {
  public:
    using TransferError::TransferError;
};

}  // namespace quorveline
