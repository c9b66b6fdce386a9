/*
 * Packs pieces of files into bulk payloads and unpacks them again. A payload is two bytes of file
 * index, eight bytes of offset, both with the highest byte first, then the content. encodeFrame
 * writes the frame's length and type in front of that, into space the caller provides. Both decode
 * overloads and view share decodeHeader, so they refuse the same malformed input by throwing
 * TransferError.
 */
#include "QuorvelineCore/transfer/bulk_chunk.h"

#include <cstring>
#include <limits>
#include <string>

#include "QuorvelineCore/protocol/frame.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"
#include "QuorvelineCore/transfer/transfer_constants.h"
#include "QuorvelineCore/transfer/transfer_error.h"

namespace quorveline {

namespace {

constexpr std::int64_t maxOffset = std::numeric_limits<std::int64_t>::max();

// Receivers add the byte count to the offset to know where a chunk ends; a
// chunk whose end cannot be represented is refused on both sides so that sum
// never overflows.
void checkEnd(std::uint64_t offset, std::size_t count) {
    // Subtracting avoids the overflow that adding could cause. It needs an offset no larger than
    // maxOffset, so callers rule out negative values or a set top bit first.
    if (count > static_cast<std::uint64_t>(maxOffset) - offset) {
        throw TransferError("chunk excede o representável: offset " + std::to_string(offset) +
                            " mais " + std::to_string(count) + " bytes");
    }
}

}  // namespace

Bytes BulkChunk::encoded() const {
    if (fileIndex < 0 || fileIndex > 65535)
        throw TransferError("índice de arquivo fora da faixa: " + std::to_string(fileIndex));
    if (offset < 0)
        throw TransferError("offset inválido: " + std::to_string(offset));
    checkEnd(static_cast<std::uint64_t>(offset), bytes.size());

    Bytes out;
    out.reserve(TransferConstants::bulkHeaderSize + bytes.size());
    // Index 258 becomes the bytes 1 and 2; the range check above ensures that two bytes are
    // enough.
    out.push_back(static_cast<std::uint8_t>(fileIndex >> 8));
    out.push_back(static_cast<std::uint8_t>(fileIndex));
    const auto o = static_cast<std::uint64_t>(offset);
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(o >> shift));
    out.insert(out.end(), bytes.begin(), bytes.end());
    return out;
}

namespace {

// Reads and checks the chunk header; answers the file index and the offset.
std::pair<std::int64_t, std::int64_t> decodeHeader(std::span<const std::uint8_t> payload) {
    const std::size_t n = payload.size();
    if (n < TransferConstants::bulkHeaderSize) {
        throw TransferError("payload bulk de " + std::to_string(n) +
                            " bytes é menor que o cabeçalho de " +
                            std::to_string(TransferConstants::bulkHeaderSize));
    }
    const std::int64_t index = payload[0] << 8 | payload[1];
    std::uint64_t offset = 0;
    for (std::size_t i = 2; i < 10; ++i)
        offset = offset << 8 | payload[i];
    // A set top bit would turn negative in the signed result.
    if (offset >> 63) {
        throw TransferError("offset " + std::to_string(offset) + " excede o representável");
    }
    checkEnd(offset, n - TransferConstants::bulkHeaderSize);
    return {index, static_cast<std::int64_t>(offset)};
}

}  // namespace

// Takes over the caller's buffer and reuses it for the content. The header must be read before the
// erase overwrites it.
BulkChunk BulkChunk::decode(Bytes&& payload) {
    const auto [index, offset] = decodeHeader(payload);
    // Sliding the bytes over the header stays within one buffer the cache
    // already holds; a fresh buffer would be a second copy and fresh pages.
    payload.erase(payload.begin(),
                  payload.begin() + static_cast<std::ptrdiff_t>(TransferConstants::bulkHeaderSize));
    return BulkChunk{index, offset, std::move(payload)};
}

// Copies nothing: the returned bytes point into the payload and are valid only while it lives
// unchanged.
BulkChunkView BulkChunk::view(std::span<const std::uint8_t> payload) {
    const auto [index, offset] = decodeHeader(payload);
    return BulkChunkView{index, offset, payload.subspan(TransferConstants::bulkHeaderSize)};
}

std::size_t BulkChunk::frameSize() const {
    return frameHeaderSize + TransferConstants::bulkHeaderSize + bytes.size();
}

Bytes BulkChunk::encodedFrame() const {
    Bytes out(frameSize());
    encodeFrame(out);
    return out;
}

// All checks precede the first write, so a throw leaves the caller's space untouched.
void BulkChunk::encodeFrame(std::span<std::uint8_t> out) const {
    if (fileIndex < 0 || fileIndex > 65535)
        throw TransferError("índice de arquivo fora da faixa: " + std::to_string(fileIndex));
    if (offset < 0)
        throw TransferError("offset inválido: " + std::to_string(offset));
    checkEnd(static_cast<std::uint64_t>(offset), bytes.size());
    const std::size_t payloadSize = TransferConstants::bulkHeaderSize + bytes.size();
    if (payloadSize > QuorvelineProtocol::maxFramePayload) {
        throw FramingError("payload de " + std::to_string(payloadSize) +
                           " bytes excede o máximo de " +
                           std::to_string(QuorvelineProtocol::maxFramePayload));
    }
    // The writes below go through a raw pointer without bounds checks, so the size must match
    // exactly.
    if (out.size() != frameSize())
        throw TransferError("espaço errado para o frame do chunk");
    std::uint8_t* p = out.data();
    // The length counts chunk header and content but not the frame header: three content bytes
    // give 13.
    const auto length = static_cast<std::uint32_t>(payloadSize);
    for (int shift = 24; shift >= 0; shift -= 8)
        *p++ = static_cast<std::uint8_t>(length >> shift);
    *p++ = static_cast<std::uint8_t>(FrameType::bulk);
    *p++ = static_cast<std::uint8_t>(fileIndex >> 8);
    *p++ = static_cast<std::uint8_t>(fileIndex);
    const auto o = static_cast<std::uint64_t>(offset);
    for (int shift = 56; shift >= 0; shift -= 8)
        *p++ = static_cast<std::uint8_t>(o >> shift);
    // An empty vector may hand out a null pointer, which memcpy must not receive even for zero
    // bytes.
    if (!bytes.empty())
        std::memcpy(p, bytes.data(), bytes.size());
}

// Copies the content, so the chunk outlives the payload it came from.
BulkChunk BulkChunk::decode(std::span<const std::uint8_t> payload) {
    const auto chunk = view(payload);
    return BulkChunk{chunk.fileIndex, chunk.offset, Bytes(chunk.bytes.begin(), chunk.bytes.end())};
}

}  // namespace quorveline
