/*
 * Finds a payload chunk inside a serialized frame by walking its nested messages one level at a
 * time, so the body can be used without being copied. Each level narrows the bytes for the next:
 * frame, v1, transfer, then header and chunk. A field outside the expected layout ends the walk
 * with nullopt, which leaves the frame to the protobuf parser. viewOf() gives such a parsed frame
 * the same shape, so callers handle both alike.
 */
#include "NearbyShare/engine/payload_chunk_view.h"

#include "NearbyShare/engine/wire_fields.h"

namespace quorveline::nearby {

namespace nc = location::nearby::connections;

namespace {

using Kind = WireField::Kind;

// A message field met a second time would be merged by the parser: not the
// plain layout read here.
bool takeOnce(const WireField& field, std::optional<std::span<std::uint8_t>>& into) {
    if (field.kind != Kind::delimited || into)
        return false;
    into = field.bytes;
    return true;
}

}  // namespace

std::optional<PayloadChunkView> readPayloadChunk(std::span<std::uint8_t> offlineFrame) {
    std::optional<std::span<std::uint8_t>> v1;
    if (!forEachWireField(offlineFrame,
                          [&](const WireField& f) {
                              if (f.number == 1)  // version: not examined
                                  return f.kind == Kind::varint;
                              // Any other field number returns false, which stops the walk and
                              // rejects the frame.
                              return f.number == 2 && takeOnce(f, v1);
                          }) ||
        !v1) {
        return std::nullopt;
    }

    std::optional<std::int32_t> type;
    std::optional<std::span<std::uint8_t>> transfer;
    if (!forEachWireField(*v1,
                          [&](const WireField& f) {
                              if (f.number == 1 && f.kind == Kind::varint) {
                                  // An enum keeps the low 32 bits of its varint; the last one
                                  // counts (an unknown value would not: then it is not ours).
                                  type = static_cast<std::int32_t>(
                                      static_cast<std::uint32_t>(f.varint));
                                  return true;
                              }
                              // A type that is not a varint ends up here too and is refused, since
                              // its number is 1. If no type was met, the optional is empty and the
                              // comparison below rejects the frame.
                              return f.number == 4 && takeOnce(f, transfer);
                          }) ||
        type != nc::V1Frame::PAYLOAD_TRANSFER || !transfer) {
        return std::nullopt;
    }

    std::optional<std::span<std::uint8_t>> header;
    std::optional<std::span<std::uint8_t>> chunk;
    if (!forEachWireField(*transfer, [&](const WireField& f) {
            if (f.number == 1)  // packet type: not examined
                return f.kind == Kind::varint;
            if (f.number == 2)
                return takeOnce(f, header);
            return f.number == 3 && takeOnce(f, chunk);
        })) {
        return std::nullopt;
    }

    PayloadChunkView view;
    // The header is small: the parser has it.
    if (header && header->size() <= maxPayloadHeaderBytes &&
        !view.header.ParseFromArray(header->data(), static_cast<int>(header->size()))) {
        return std::nullopt;
    }
    // A missing header or chunk does not reject the frame; the flags report it. A header of 5000
    // bytes is over the limit of 4096, so it gives hasHeader true and headerBytes 5000 but leaves
    // `header` empty: check the size before relying on its fields.
    view.hasHeader = header.has_value();
    view.headerBytes = header ? header->size() : 0;
    view.hasChunk = chunk.has_value();
    if (chunk && !forEachWireField(*chunk, [&](const WireField& f) {
            switch (f.number) {
                case 1:  // flags, an int32
                    if (f.kind != Kind::varint)
                        return false;
                    // A negative int32 travels sign-extended to 64 bits, so -1 arrives as a varint
                    // of all ones; its low 32 bits give -1 again.
                    view.flags = static_cast<std::int32_t>(static_cast<std::uint32_t>(f.varint));
                    return true;
                case 2:  // offset, an int64
                    if (f.kind != Kind::varint)
                        return false;
                    view.offset = static_cast<std::int64_t>(f.varint);
                    return true;
                case 3:  // body: the last one counts, as for any bytes field
                    if (f.kind != Kind::delimited)
                        return false;
                    view.body = f.bytes;
                    return true;
                case 4:  // index: not examined
                    return f.kind == Kind::varint;
                default:
                    return false;
            }
        })) {
        return std::nullopt;
    }
    return view;
}

PayloadChunkView viewOf(nc::PayloadTransferFrame& transfer) {
    PayloadChunkView view;
    view.header = transfer.payload_header();
    view.hasHeader = transfer.has_payload_header();
    // The size the header takes when serialized again, as the wire bytes are gone by now. Unlike
    // above, the header is copied whatever its size.
    view.headerBytes = transfer.has_payload_header() ? transfer.payload_header().ByteSizeLong() : 0;
    view.hasChunk = transfer.has_payload_chunk();
    // Asking for the mutable chunk creates one if there was none, so hasChunk has to be read
    // before this. The body then comes out empty.
    auto& chunk = *transfer.mutable_payload_chunk();
    if (chunk.has_flags())
        view.flags = chunk.flags();
    if (chunk.has_offset())
        view.offset = chunk.offset();
    std::string& body = *chunk.mutable_body();
    // Valid only while `transfer` lives and its body is not changed.
    view.body = {reinterpret_cast<std::uint8_t*>(body.data()), body.size()};
    return view;
}

}  // namespace quorveline::nearby
