/*
 * Keeps the file sizes of recently completed transfers in a queue, oldest at the front, so that
 * one late closing chunk per file can be told apart from other late chunks. A transfer enters
 * through remember; excuseEndChunk later looks it up with find and compares the chunk's offset
 * with what fileSize reports. Lookups leave the order alone, so age counts from the last remember,
 * not the last use.
 */
#include "QuorvelineCore/transfer/completed_receptions.h"

#include <algorithm>

namespace quorveline {

void CompletedReceptions::remember(std::string transferId, std::optional<std::string> bulkToken,
                                   std::vector<std::int64_t> fileSizes) {
    // An id remembered again replaces its old entry and moves to the back with fresh end marks.
    // Erasing first also keeps a repeat from pushing out another transfer when 16 are held.
    std::erase_if(receptions_, [&](const Reception& r) { return r.transferId == transferId; });
    if (receptions_.size() >= maxRemembered)
        receptions_.pop_front();
    // Sized here because fileSizes is moved from just below.
    std::vector<bool> excused(fileSizes.size(), false);
    receptions_.push_back(
        {std::move(transferId), std::move(bulkToken), std::move(fileSizes), std::move(excused)});
}

const CompletedReceptions::Reception* CompletedReceptions::find(
    const std::string& transferId) const {
    const auto found = std::find_if(receptions_.begin(), receptions_.end(),
                                    [&](const Reception& r) { return r.transferId == transferId; });
    return found == receptions_.end() ? nullptr : &*found;
}

CompletedReceptions::Reception* CompletedReceptions::find(const std::string& transferId) {
    const auto found = std::find_if(receptions_.begin(), receptions_.end(),
                                    [&](const Reception& r) { return r.transferId == transferId; });
    return found == receptions_.end() ? nullptr : &*found;
}

std::optional<std::int64_t> CompletedReceptions::fileSize(const std::string& transferId,
                                                          std::int64_t fileIndex) const {
    const Reception* reception = find(transferId);
    if (!reception || fileIndex < 0 ||
        static_cast<std::uint64_t>(fileIndex) >= reception->fileSizes.size())
        return std::nullopt;
    return reception->fileSizes[static_cast<std::size_t>(fileIndex)];
}

bool CompletedReceptions::excuseEndChunk(const std::string& transferId,
                                         const std::optional<std::string>& bulkToken,
                                         const BulkChunkView& chunk) {
    Reception* reception = find(transferId);
    // For a file of 500 bytes only an empty chunk at offset 500 passes. An unknown index gives
    // nullopt, which equals no offset, so after this check the index is also in range for
    // endExcused.
    if (!reception || !chunk.bytes.empty() || (bulkToken && reception->bulkToken != bulkToken) ||
        fileSize(transferId, chunk.fileIndex) != chunk.offset)
        return false;
    auto excused = reception->endExcused.begin() + chunk.fileIndex;
    if (*excused)
        return false;
    *excused = true;
    return true;
}

}  // namespace quorveline
