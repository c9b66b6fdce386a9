/*
 * Lends out receive buffers and takes them back once the last ReceivedBody sharing one is gone.
 * The lock covers only the list of free buffers, whose last returned one is lent first.
 */
#include "NearbyShare/engine/received_body.h"

#include <utility>

namespace quorveline::nearby {

FrameBuffer ReceiveBuffers::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty())
        return {};
    FrameBuffer buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
}

void ReceiveBuffers::give(FrameBuffer buffer) noexcept {
    if (buffer.capacity() > largestKept)
        return;      // freed here
    buffer.clear();  // keeps the room, and touches no byte
    std::lock_guard lock(mutex_);
    if (free_.size() < kept)
        free_.push_back(std::move(buffer));  // never allocates: reserved
}

ReceivedBody::ReceivedBody(FrameBuffer buffer, std::size_t offset, std::size_t size,
                           std::shared_ptr<ReceiveBuffers> buffers)
    : buffer_(new FrameBuffer(std::move(buffer)),
              [buffers = std::move(buffers)](FrameBuffer* held) {
                  if (buffers)
                      buffers->give(std::move(*held));
                  delete held;
              }),
      offset_(offset),
      size_(size) {}

}  // namespace quorveline::nearby
