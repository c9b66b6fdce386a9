#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "QuorvelineCore/common/random.h"
#include "QuorvelineCore/protocol/frame.h"

namespace quorveline {

// Cuts a received byte stream into frames. One decoder belongs to one
// connection and is used from that connection's strand only.
class FrameDecoder {
  public:
    FrameDecoder() = default;

    // Takes the next received bytes (any length, also none) and returns the
    // frames they complete, in wire order. An announced length above the limit
    // fails as soon as the header is in; an unknown type once its whole frame
    // is in. On failure no frame of this call is returned and every byte
    // received so far stays buffered, so the next push fails the same way
    // until reset().
    std::vector<Frame> push(std::span<const std::uint8_t> bytes);

    // Bytes held that do not yet form a complete frame.
    std::size_t bufferedBytes() const { return buffer_.size(); }

    void reset() { buffer_.clear(); }

  private:
    Bytes buffer_;
};

}  // namespace quorveline
