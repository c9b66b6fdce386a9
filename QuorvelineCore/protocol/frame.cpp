/*
 * Builds outgoing frames and recognises type bytes; both encode overloads end in the one that
 * checks the size and writes the header.
 */
#include "QuorvelineCore/protocol/frame.h"

#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline {

// Searches allFrameTypes, so a new enumerator stays unknown on the wire until it is added there
// too.
std::optional<FrameType> frameTypeFromByte(std::uint8_t byte) {
    for (const auto type : allFrameTypes) {
        if (static_cast<std::uint8_t>(type) == byte)
            return type;
    }
    return std::nullopt;
}

Bytes Frame::encode(FrameType type, std::span<const std::uint8_t> payload) {
    if (payload.size() > QuorvelineProtocol::maxFramePayload) {
        throw FramingError("payload de " + std::to_string(payload.size()) +
                           " bytes excede o máximo de " +
                           std::to_string(QuorvelineProtocol::maxFramePayload));
    }
    // Narrowed only after the limit was tested on the full size, so an oversized payload cannot
    // wrap to a small length.
    const auto length = static_cast<std::uint32_t>(payload.size());
    Bytes out;
    out.reserve(payload.size() + frameHeaderSize);
    // Most significant byte first: a length of 300 goes out as 00 00 01 2C.
    out.push_back(static_cast<std::uint8_t>(length >> 24));
    out.push_back(static_cast<std::uint8_t>(length >> 16));
    out.push_back(static_cast<std::uint8_t>(length >> 8));
    out.push_back(static_cast<std::uint8_t>(length));
    out.push_back(static_cast<std::uint8_t>(type));
    out.insert(out.end(), payload.begin(), payload.end());
    return out;
}

Bytes Frame::encode(FrameType type, std::string_view payload) {
    return encode(type,
                  std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
}

}  // namespace quorveline
