#pragma once

#include <cstddef>
#include <cstdint>

#include "QuorvelineCore/common/random.h"

namespace quorveline::nearby {

// The bytes of a file's data frame that come before its body, exactly as the
// protobuf runtime writes OfflineFrame{V1, v1{PAYLOAD_TRANSFER,
// payload_transfer{DATA, payload_header{id, FILE, total_size, is_sensitive
// false}, payload_chunk{flags 0, offset, body}}}} with a body of `bodyLength`
// bytes. The body is the last field at every level, so the head followed by
// the body is the whole frame: a chunk can be sealed from the buffer it was
// read into, without serializing (copying) it into a message first.
Bytes fileChunkFrameHead(std::int64_t payloadId, std::int64_t totalSize, std::int64_t offset,
                         std::size_t bodyLength);

}  // namespace quorveline::nearby
