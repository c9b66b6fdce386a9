#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "NearbyShare/proto/offline_wire_formats.pb.h"

namespace quorveline::nearby {

// The largest payload header taken. Senders write four numbers in it; this
// leaves room for a name and a folder some may add, and none for a field
// that would make a one-byte chunk's frame megabytes long.
constexpr std::size_t maxPayloadHeaderBytes = 4096;

// A payload transfer frame read where it lies: the chunk's body is a part of
// the frame's bytes, not a copy.
struct PayloadChunkView {
    location::nearby::connections::PayloadTransferFrame::PayloadHeader header;
    bool hasHeader = false;
    // The header's size on the wire; past maxPayloadHeaderBytes it is not read.
    std::size_t headerBytes = 0;
    bool hasChunk = false;
    std::optional<std::int32_t> flags;
    std::optional<std::int64_t> offset;
    std::span<std::uint8_t> body;  // empty when absent
};

// The payload transfer of a serialized OfflineFrame laid out as senders write
// one: each message at most once, and only the fields of a payload transfer.
// Anything else (another kind of frame, unknown or repeated messages,
// malformed bytes) gives nullopt, and the protobuf parser has the frame: what
// this accepts, it reads as that parser would.
std::optional<PayloadChunkView> readPayloadChunk(std::span<std::uint8_t> offlineFrame);

// The same view of a frame the parser read; the body lies in `transfer`.
PayloadChunkView viewOf(location::nearby::connections::PayloadTransferFrame& transfer);

}  // namespace quorveline::nearby
