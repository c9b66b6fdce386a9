#include "NearbyShare/sender/file_chunk_frame.h"

namespace quorveline::nearby {

namespace {

void appendVarint(Bytes& out, std::uint64_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<std::uint8_t>(value | 0x80));
        value >>= 7;
    }
    out.push_back(static_cast<std::uint8_t>(value));
}

// An int64 field's varint: negative values as their two's complement.
std::uint64_t asVarint(std::int64_t value) {
    return static_cast<std::uint64_t>(value);
}

// One length-delimited field: tag, the length of `content` plus the body bytes
// that will follow it, then `content`.
Bytes nested(std::uint8_t tag, const Bytes& content, std::size_t bodyLength) {
    Bytes out{tag};
    appendVarint(out, content.size() + bodyLength);
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

}  // namespace

Bytes fileChunkFrameHead(std::int64_t payloadId, std::int64_t totalSize, std::int64_t offset,
                         std::size_t bodyLength) {
    // PayloadHeader{id = 1, type = 2 (FILE), total_size = 3, is_sensitive = 4}
    Bytes header{0x08};
    appendVarint(header, asVarint(payloadId));
    header.insert(header.end(), {0x10, 0x02, 0x18});
    appendVarint(header, asVarint(totalSize));
    header.insert(header.end(), {0x20, 0x00});

    // PayloadChunk{flags = 1 (0), offset = 2, body = 3}, up to the body.
    Bytes chunk{0x08, 0x00, 0x10};
    appendVarint(chunk, asVarint(offset));
    chunk.push_back(0x1A);
    appendVarint(chunk, bodyLength);

    // PayloadTransferFrame{packet_type = 1 (DATA), payload_header = 2, payload_chunk = 3}
    Bytes transfer{0x08, 0x01};
    const Bytes headerField = nested(0x12, header, 0);
    transfer.insert(transfer.end(), headerField.begin(), headerField.end());
    const Bytes chunkField = nested(0x1A, chunk, bodyLength);
    transfer.insert(transfer.end(), chunkField.begin(), chunkField.end());

    // V1Frame{type = 1 (PAYLOAD_TRANSFER), payload_transfer = 4}
    Bytes v1{0x08, 0x03};
    const Bytes transferField = nested(0x22, transfer, bodyLength);
    v1.insert(v1.end(), transferField.begin(), transferField.end());

    // OfflineFrame{version = 1 (V1), v1 = 2}
    Bytes frame{0x08, 0x01};
    const Bytes v1Field = nested(0x12, v1, bodyLength);
    frame.insert(frame.end(), v1Field.begin(), v1Field.end());
    return frame;
}

}  // namespace quorveline::nearby
