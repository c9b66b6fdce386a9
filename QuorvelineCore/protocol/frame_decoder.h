#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/frame.h"

namespace quorveline {

// Cuts a received byte stream into frames. One decoder belongs to one
// connection and is used from that connection's strand only.
//
// Two ways to feed it: push() copies the caller's bytes in and answers every
// frame they complete; or the reader asks prepare() for room, reads into it,
// commit()s what it read and takes frames with next(). The second way never
// copies a large frame's payload: once its header is in, prepare() hands out
// the payload's own memory, so the network reads straight into the frame.
class FrameDecoder {
  public:
    // Payloads from this size up are read in place.
    static constexpr std::size_t inPlaceThreshold = 64 * 1024;

    FrameDecoder() = default;

    // Takes the next received bytes (any length, also none) and returns the
    // frames they complete, in wire order. An announced length above the limit
    // fails as soon as the header is in; an unknown type once its whole frame
    // is in. On failure no frame of this call is returned and every byte
    // received so far stays buffered, so the next push fails the same way
    // until reset().
    std::vector<Frame> push(std::span<const std::uint8_t> bytes);

    // Room for at most `size` next bytes (less while a large frame's payload
    // is being filled: exactly what it still lacks). Valid until the next call
    // of any other method.
    std::span<std::uint8_t> prepare(std::size_t size);
    // The first `count` bytes of the last prepare() now hold received bytes.
    void commit(std::size_t count);
    // The next complete frame, if any. Throws FramingError for an announced
    // length above the limit (once its header is in) and for an unknown type
    // (once its frame is in); the decoder is then unusable until reset().
    std::optional<Frame> next();

    // The payload size of the frame that the next call of next() will start
    // reading in place, before any memory is set aside for it; 0 when next()
    // would not start one.
    std::size_t largePayloadAhead() const;

    // Lets its buffer go when it holds nothing and the buffer is larger
    // than `keep`.
    void shrinkIfEmpty(std::size_t keep);

    // The type byte of the frame under way, once its header is in.
    std::optional<std::uint8_t> typeAhead() const;

    // Bytes held that do not yet form a complete frame.
    std::size_t bufferedBytes() const { return (end_ - begin_) + pendingFill_; }

    void reset();

  private:
    std::span<const std::uint8_t> held() const {
        return std::span<const std::uint8_t>(storage_.data() + begin_, end_ - begin_);
    }
    void append(std::span<const std::uint8_t> bytes);

    Bytes storage_;
    std::size_t begin_ = 0;  // first byte not yet taken
    std::size_t end_ = 0;    // one past the last byte received
    // A large frame whose payload is being read in place.
    std::optional<Frame> pending_;
    std::uint8_t pendingType_ = 0;
    std::size_t pendingFill_ = 0;
};

}  // namespace quorveline
