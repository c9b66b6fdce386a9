/*
 * Cuts a byte stream into frames. Unread bytes lie in storage_ between begin_ and end_, while a
 * large unfinished frame moves to pending_ and has the rest of its payload written straight into
 * its own buffer. Callers either hand bytes to push(), or call prepare(), fill the span, commit()
 * the count and then call next() until it yields nothing.
 */
#include "QuorvelineCore/protocol/frame_decoder.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "QuorvelineCore/protocol/payload_buffers.h"
#include "QuorvelineCore/protocol/quorveline_protocol.h"

namespace quorveline {

namespace {

// Each byte is widened to unsigned 32 bits before its shift; as a plain int, a first byte of 0x80
// or more would run into the sign bit.
std::uint32_t readLength(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::string hexByte(std::uint8_t byte) {
    // Room for two hex digits and the terminator, the longest text a byte can give.
    char text[3];
    std::snprintf(text, sizeof text, "%x", static_cast<unsigned>(byte));
    return text;
}

void checkLength(std::uint32_t length) {
    if (length > QuorvelineProtocol::maxFramePayload) {
        throw FramingError("frame anuncia " + std::to_string(length) +
                           " bytes, acima do máximo de " +
                           std::to_string(QuorvelineProtocol::maxFramePayload));
    }
}

FrameType checkedType(std::uint8_t byte) {
    const auto type = frameTypeFromByte(byte);
    if (!type)
        throw FramingError("tipo de frame desconhecido: 0x" + hexByte(byte));
    return *type;
}

}  // namespace

// Takes every complete frame and leaves an unfinished tail for later. With 12 buffered bytes and a
// first payload of 3, one frame uses 8 and the other 4 wait, being shorter than a header.
std::vector<Frame> FrameDecoder::push(std::span<const std::uint8_t> bytes) {
    append(bytes);
    const std::size_t begin = begin_;
    std::vector<Frame> frames;
    try {
        // Only the buffered path: a frame read in place never starts here.
        while (end_ - begin_ >= frameHeaderSize) {
            const std::uint8_t* header = storage_.data() + begin_;
            const std::uint32_t length = readLength(header);
            // Tested as soon as the header is there, so an excessive length fails without waiting
            // for its payload.
            checkLength(length);
            if (end_ - begin_ - frameHeaderSize < length)
                break;
            const FrameType type = checkedType(header[4]);
            const std::uint8_t* body = header + frameHeaderSize;
            frames.push_back(Frame{type, Bytes(body, body + length)});
            begin_ += frameHeaderSize + length;
        }
    } catch (const FramingError&) {
        // Puts back the frames already cut by this call, since the exception discards the list
        // that held them.
        begin_ = begin;
        throw;
    }
    return frames;
}

void FrameDecoder::append(std::span<const std::uint8_t> bytes) {
    auto room = prepare(bytes.size());
    std::memcpy(room.data(), bytes.data(), bytes.size());
    end_ += bytes.size();
}

std::span<std::uint8_t> FrameDecoder::prepare(std::size_t size) {
    // During an in-place read the span is the unfilled rest of that payload, whatever size was
    // asked for, so it cannot run into the next frame.
    if (pending_) {
        auto& payload = pending_->payload;
        return std::span<std::uint8_t>(payload.data() + pendingFill_,
                                       payload.size() - pendingFill_);
    }
    if (begin_ == end_)
        begin_ = end_ = 0;
    if (storage_.size() - end_ < size) {
        // Move the unfinished tail to the front once, rather than per frame.
        if (begin_ > 0) {
            // With 100 bytes of storage, begin_ 60, end_ 90 and 30 wanted, only 10 are free at the
            // back; moving the 30 unread bytes to the front frees 70 and avoids growing. Source
            // and target may overlap, hence memmove.
            std::memmove(storage_.data(), storage_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (storage_.size() - end_ < size)
            storage_.resize(end_ + size);
    }
    return std::span<std::uint8_t>(storage_.data() + end_, size);
}

// Counts bytes already written into the span from prepare(). No next() or reset() may come between
// the two, as either can change which buffer the count belongs to.
void FrameDecoder::commit(std::size_t count) {
    if (pending_)
        pendingFill_ += count;
    else
        end_ += count;
}

std::optional<Frame> FrameDecoder::next() {
    if (pending_) {
        if (pendingFill_ < pending_->payload.size())
            return std::nullopt;
        // The type is judged only once the payload is complete, as for buffered frames.
        pending_->type = checkedType(pendingType_);
        auto frame = std::move(pending_);
        // Moving from an optional leaves it engaged, so without this the decoder would still
        // believe a frame is pending.
        pending_.reset();
        pendingFill_ = 0;
        return frame;
    }
    if (end_ - begin_ < frameHeaderSize)
        return std::nullopt;
    const std::uint8_t* header = storage_.data() + begin_;
    const std::uint32_t length = readLength(header);
    checkLength(length);
    const std::size_t available = end_ - begin_ - frameHeaderSize;
    const std::uint8_t* body = header + frameHeaderSize;
    if (available < length) {
        if (length < inPlaceThreshold)
            return std::nullopt;
        // A large frame: the rest of its payload is read in place, into a
        // buffer used before when there is one.
        pendingType_ = header[4];
        // The control type is a placeholder until the payload is full. The buffer's size must
        // equal length, because it decides when the frame is complete.
        pending_ = Frame{FrameType::control, PayloadBuffers::take(length)};
        std::memcpy(pending_->payload.data(), body, available);
        pendingFill_ = available;
        // Drops nothing: the payload is still short, so all bytes after the header belonged to it
        // and have just been copied.
        begin_ = end_ = 0;
        return std::nullopt;
    }
    const FrameType type = checkedType(header[4]);
    Frame frame{type, Bytes(body, body + length)};
    begin_ += frameHeaderSize + length;
    return frame;
}

// Gives the payload length when the following next() would switch to reading in place, otherwise
// 0. An excessive length also gives 0 and is left for next() to throw on.
std::size_t FrameDecoder::largePayloadAhead() const {
    if (pending_ || end_ - begin_ < frameHeaderSize)
        return 0;
    const std::uint32_t length = readLength(storage_.data() + begin_);
    if (length < inPlaceThreshold || length > QuorvelineProtocol::maxFramePayload ||
        end_ - begin_ - frameHeaderSize >= length)
        return 0;
    return length;
}

void FrameDecoder::shrinkIfEmpty(std::size_t keep) {
    if (pending_ || begin_ != end_ || storage_.capacity() <= keep)
        return;
    // Swapping with an empty buffer gives the memory back; clear() would keep the capacity.
    Bytes().swap(storage_);
    begin_ = end_ = 0;
}

// Returns the raw type byte, not yet checked against the known types.
std::optional<std::uint8_t> FrameDecoder::typeAhead() const {
    if (pending_)
        return pendingType_;
    if (end_ - begin_ < frameHeaderSize)
        return std::nullopt;
    return storage_[begin_ + 4];
}

// Forgets all unread input but keeps the storage for reuse. pendingType_ may stay stale, as it is
// read only while pending_ is set.
void FrameDecoder::reset() {
    begin_ = end_ = 0;
    pending_.reset();
    pendingFill_ = 0;
}

}  // namespace quorveline
