#include "NearbyShare/engine/payload_chunk_view.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/wire_format_lite.h>

namespace quorveline::nearby {

namespace nc = location::nearby::connections;

namespace {

using google::protobuf::internal::WireFormatLite;

struct Field {
    std::uint32_t number = 0;
    bool delimited = false;         // else a varint
    std::uint64_t varint = 0;       // a varint's value
    std::span<std::uint8_t> bytes;  // a length-delimited field's contents
};

// Hands each field of one message level to `take` in order. False when the
// bytes are malformed, when a field is neither a varint nor length-delimited,
// or when `take` refuses one.
template <typename Take>
bool forEachField(std::span<std::uint8_t> data, Take&& take) {
    google::protobuf::io::CodedInputStream in(data.data(), static_cast<int>(data.size()));
    while (static_cast<std::size_t>(in.CurrentPosition()) != data.size()) {
        const std::uint32_t tag = in.ReadTag();
        if (tag == 0)
            return false;
        Field field;
        field.number = WireFormatLite::GetTagFieldNumber(tag);
        switch (WireFormatLite::GetTagWireType(tag)) {
            case WireFormatLite::WIRETYPE_VARINT:
                if (!in.ReadVarint64(&field.varint))
                    return false;
                break;
            case WireFormatLite::WIRETYPE_LENGTH_DELIMITED: {
                std::uint32_t length = 0;
                if (!in.ReadVarint32(&length))
                    return false;
                const auto position = static_cast<std::size_t>(in.CurrentPosition());
                if (length > data.size() - position || !in.Skip(static_cast<int>(length)))
                    return false;
                field.delimited = true;
                field.bytes = data.subspan(position, length);
                break;
            }
            default:
                return false;
        }
        if (!take(field))
            return false;
    }
    return true;
}

// A message field met a second time would be merged by the parser: not the
// plain layout read here.
bool takeOnce(const Field& field, std::optional<std::span<std::uint8_t>>& into) {
    if (!field.delimited || into)
        return false;
    into = field.bytes;
    return true;
}

}  // namespace

std::optional<PayloadChunkView> readPayloadChunk(std::span<std::uint8_t> offlineFrame) {
    std::optional<std::span<std::uint8_t>> v1;
    if (!forEachField(offlineFrame,
                      [&](const Field& f) {
                          if (f.number == 1)  // version: not examined
                              return !f.delimited;
                          return f.number == 2 && takeOnce(f, v1);
                      }) ||
        !v1) {
        return std::nullopt;
    }

    std::optional<std::int32_t> type;
    std::optional<std::span<std::uint8_t>> transfer;
    if (!forEachField(*v1,
                      [&](const Field& f) {
                          if (f.number == 1 && !f.delimited) {
                              // An enum keeps the low 32 bits of its varint; the last one
                              // counts (an unknown value would not: then it is not ours).
                              type =
                                  static_cast<std::int32_t>(static_cast<std::uint32_t>(f.varint));
                              return true;
                          }
                          return f.number == 4 && takeOnce(f, transfer);
                      }) ||
        type != nc::V1Frame::PAYLOAD_TRANSFER || !transfer) {
        return std::nullopt;
    }

    std::optional<std::span<std::uint8_t>> header;
    std::optional<std::span<std::uint8_t>> chunk;
    if (!forEachField(*transfer, [&](const Field& f) {
            if (f.number == 1)  // packet type: not examined
                return !f.delimited;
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
    view.hasHeader = header.has_value();
    view.headerBytes = header ? header->size() : 0;
    view.hasChunk = chunk.has_value();
    if (chunk && !forEachField(*chunk, [&](const Field& f) {
            switch (f.number) {
                case 1:  // flags, an int32
                    if (f.delimited)
                        return false;
                    view.flags = static_cast<std::int32_t>(static_cast<std::uint32_t>(f.varint));
                    return true;
                case 2:  // offset, an int64
                    if (f.delimited)
                        return false;
                    view.offset = static_cast<std::int64_t>(f.varint);
                    return true;
                case 3:  // body: the last one counts, as for any bytes field
                    if (!f.delimited)
                        return false;
                    view.body = f.bytes;
                    return true;
                case 4:  // index: not examined
                    return !f.delimited;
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
    view.headerBytes = transfer.has_payload_header() ? transfer.payload_header().ByteSizeLong() : 0;
    view.hasChunk = transfer.has_payload_chunk();
    auto& chunk = *transfer.mutable_payload_chunk();
    if (chunk.has_flags())
        view.flags = chunk.flags();
    if (chunk.has_offset())
        view.offset = chunk.offset();
    std::string& body = *chunk.mutable_body();
    view.body = {reinterpret_cast<std::uint8_t*>(body.data()), body.size()};
    return view;
}

}  // namespace quorveline::nearby
