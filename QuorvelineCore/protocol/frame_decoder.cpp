#include "QuorvelineCore/protocol/frame_decoder.h"

#include <cstdio>
#include <string>

#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline {

namespace {

std::uint32_t readLength(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::string hexByte(std::uint8_t byte) {
    char text[3];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(byte));
    return text;
}

// Appends every complete frame at the front of `data` to `frames` and returns
// the number of bytes they took.
std::size_t takeFrames(std::span<const std::uint8_t> data, std::vector<Frame>& frames) {
    std::size_t pos = 0;
    while (data.size() - pos >= frameHeaderSize) {
        const std::uint8_t* header = data.data() + pos;
        const std::uint32_t length = readLength(header);
        if (length > QuorvelineProtocol::maxFramePayload) {
            throw FramingError("frame anuncia " + std::to_string(length) +
                               " bytes, acima do máximo de " +
                               std::to_string(QuorvelineProtocol::maxFramePayload));
        }
        if (data.size() - pos - frameHeaderSize < length)
            break;
        const auto type = frameTypeFromByte(header[4]);
        if (!type)
            throw FramingError("tipo de frame desconhecido: 0x" + hexByte(header[4]));
        const std::uint8_t* body = header + frameHeaderSize;
        frames.push_back(Frame{*type, Bytes(body, body + length)});
        pos += frameHeaderSize + length;
    }
    return pos;
}

}  // namespace

std::vector<Frame> FrameDecoder::push(std::span<const std::uint8_t> bytes) {
    std::vector<Frame> frames;
    if (buffer_.empty()) {
        // Nothing held back: read the frames straight from the caller's bytes
        // and keep only the tail of an unfinished one.
        std::size_t used = 0;
        try {
            used = takeFrames(bytes, frames);
        } catch (const FramingError&) {
            buffer_.assign(bytes.begin(), bytes.end());
            throw;
        }
        buffer_.assign(bytes.begin() + static_cast<std::ptrdiff_t>(used), bytes.end());
        return frames;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    const std::size_t used = takeFrames(buffer_, frames);
    // One compaction per call, however many frames it took; erase keeps the
    // buffer's capacity for the next frame.
    if (used > 0)
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(used));
    return frames;
}

}  // namespace quorveline
