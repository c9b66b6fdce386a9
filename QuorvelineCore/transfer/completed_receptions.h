#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/transfer/bulk_chunk.h"

namespace quorveline {

// The last few incoming transfers that ended whole. A device may send a file's
// "transfer.complete" on its control link, where it can overtake the chunk
// without bytes that ends an empty (or already whole) last file on the bulk
// link; that chunk then comes after the transfer is gone. Remembering each
// file's size and whether its end was already excused lets that one chunk pass
// quietly, while anything else for the transfer is still refused.
//
// Not thread-safe: the owner guards it.
class CompletedReceptions {
  public:
    // Transfers remembered at once; the oldest is forgotten first. A late end
    // chunk trails its transfer by the time a link takes to deliver it, so
    // only the most recent completions matter.
    static constexpr std::size_t maxRemembered = 16;

    void remember(std::string transferId, std::optional<std::string> bulkToken,
                  std::vector<std::int64_t> fileSizes);
    std::optional<std::int64_t> fileSize(const std::string& transferId,
                                         std::int64_t fileIndex) const;
    // Whether the chunk is the first one, for its file, without bytes at the
    // file's end on the transfer's own bulk link (`bulkToken`, when given).
    // Such a chunk is used up: a second one is not excused.
    bool excuseEndChunk(const std::string& transferId, const std::optional<std::string>& bulkToken,
                        const BulkChunkView& chunk);

  private:
    struct Reception {
        std::string transferId;
        std::optional<std::string> bulkToken;
        std::vector<std::int64_t> fileSizes;
        std::vector<bool> endExcused;
    };
    Reception* find(const std::string& transferId);
    const Reception* find(const std::string& transferId) const;

    std::deque<Reception> receptions_;
};

}  // namespace quorveline
