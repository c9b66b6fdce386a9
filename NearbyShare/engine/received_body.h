#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "NearbyShare/engine/frame_buffer.h"

namespace quorveline::nearby {

// The buffers large frames of one connection are received into, kept for
// the next frames once the disk is done with their bodies: a stream of
// chunks reuses memory already in place rather than fresh pages the kernel
// must clear for each. Any thread.
class ReceiveBuffers {
  public:
    // Buffers kept at most: as many as a receiver's disk backlog (8 MiB) holds
    // of 512 KiB chunks. Only buffers that were in use at once come back, and
    // the backlog counts each whole, so fewer are kept of larger frames.
    static constexpr std::size_t kept = 16;
    // The largest buffer kept: room for a chunk of the size senders send with
    // its frame around it. A larger frame's buffer is freed once the disk is
    // done with it, so one large frame leaves no large buffer behind.
    static constexpr std::size_t largestKept = 1024 * 1024;

    ReceiveBuffers() { free_.reserve(kept); }

    // An empty buffer, with the room of one used before when there is one.
    FrameBuffer take();
    // Keeps `buffer` (its contents are of no more use), unless enough are kept
    // or it is larger than largestKept.
    void give(FrameBuffer buffer) noexcept;

  private:
    std::mutex mutex_;
    std::vector<FrameBuffer> free_;
};

// A chunk's body where it was received, with the buffer that holds it, so
// that it reaches the disk without a copy. Copies share the buffer; it goes
// back to its ReceiveBuffers with the last of them.
class ReceivedBody {
  public:
    ReceivedBody(FrameBuffer buffer, std::size_t offset, std::size_t size,
                 std::shared_ptr<ReceiveBuffers> buffers);

    const std::uint8_t* data() const { return buffer_->data() + offset_; }
    std::size_t size() const { return size_; }
    // What it keeps in memory: the whole buffer, whatever else the frame
    // held beside the body.
    std::size_t capacity() const { return buffer_->capacity(); }

  private:
    std::shared_ptr<FrameBuffer> buffer_;
    std::size_t offset_;
    std::size_t size_;
};

}  // namespace quorveline::nearby
