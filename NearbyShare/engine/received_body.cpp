#include "NearbyShare/engine/received_body.h"

#include <utility>

namespace quorveline::nearby {

Bytes ReceiveBuffers::take() {
    std::lock_guard lock(mutex_);
    if (free_.empty())
        return {};
    Bytes buffer = std::move(free_.back());
    free_.pop_back();
    return buffer;
}

void ReceiveBuffers::give(Bytes buffer) noexcept {
    buffer.clear();  // keeps the capacity, and touches no byte
    std::lock_guard lock(mutex_);
    if (free_.size() < kept)
        free_.push_back(std::move(buffer));  // never allocates: reserved
}

ReceivedBody::ReceivedBody(Bytes buffer, std::size_t offset, std::size_t size,
                           std::shared_ptr<ReceiveBuffers> buffers)
    : buffer_(new Bytes(std::move(buffer)),
              [buffers = std::move(buffers)](Bytes* held) {
                  if (buffers)
                      buffers->give(std::move(*held));
                  delete held;
              }),
      offset_(offset),
      size_(size) {}

}  // namespace quorveline::nearby
