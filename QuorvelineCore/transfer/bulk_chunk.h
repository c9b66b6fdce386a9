#pragma once

#include <cstdint>
#include <span>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// A received chunk read where it arrived: the bytes stay in the frame's
// payload, just after the chunk header.
struct BulkChunkView {
    std::int64_t fileIndex = 0;
    std::int64_t offset = 0;
    std::span<const std::uint8_t> bytes;
};

// One slice of one file of a transfer: the payload of one frame on a bulk link.
// Wire form: file index (u16 big-endian), offset (u64 big-endian, below 2^63),
// then the bytes; the byte count is what is left of the payload.
struct BulkChunk {
    std::int64_t fileIndex = 0;
    std::int64_t offset = 0;
    Bytes bytes;

    // Throws TransferError when the index does not fit 16 bits, the offset is
    // negative, or the chunk would end beyond the largest signed 64-bit offset.
    Bytes encoded() const;

    // Reads relative to the span's own start. Throws TransferError for a payload
    // shorter than the header, an offset of 2^63 or more, or a chunk whose end
    // (offset plus byte count) does not fit a signed 64-bit number.
    static BulkChunk decode(std::span<const std::uint8_t> payload);
    // The same, reusing the payload's memory for the bytes.
    static BulkChunk decode(Bytes&& payload);
    // The same checks, without copying or moving the bytes: the view points
    // into `payload`, which must outlive it.
    static BulkChunkView view(std::span<const std::uint8_t> payload);

    BulkChunkView view() const { return {fileIndex, offset, bytes}; }

    // The whole bulk frame (frame header, chunk header, bytes) in one buffer,
    // ready for the wire; throws as encoded() and Frame::encode do.
    Bytes encodedFrame() const;
    // The size of that frame, and the same frame written into `out`, which
    // holds exactly frameSize() bytes (a buffer used before, say).
    std::size_t frameSize() const;
    void encodeFrame(std::span<std::uint8_t> out) const;

    bool operator==(const BulkChunk&) const = default;
};

}  // namespace quorveline
