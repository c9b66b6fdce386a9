#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvelineCore/transfer/bulk_chunk.h"

namespace quorveline {

// What the control server asks of the file-transfer coordinator while it binds
// bulk links and feeds them. The coordinator guards itself; every call comes
// from the server's strand.
class TransferCoordinating {
  public:
    virtual ~TransferCoordinating() = default;

    // The transfer for which this bulk token was minted, or nothing; the token
    // stays valid.
    virtual std::optional<std::string> claimBulkChannel(const std::string& token) = 0;

    // False when the transfer or its receiver is unknown or the write failed
    // (the transfer then fails).
    virtual bool writeChunk(const std::string& transferId, const BulkChunk& chunk) = 0;

    virtual void fail(const std::string& transferId, const std::string& reason) = 0;
    virtual void bulkChannelClosed(const std::string& transferId, const std::string& reason) = 0;
    // Suspends every transfer, keeping partial files for a later resume.
    virtual void suspendAll() = 0;
};

}  // namespace quorveline
