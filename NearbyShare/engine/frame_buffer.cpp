#include "NearbyShare/engine/frame_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace quorveline::nearby {

FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : data_(std::move(other.data_)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
    data_ = std::move(other.data_);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    return *this;
}

void FrameBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_)
        return;
    auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
    if (size_ > 0)
        std::memcpy(grown.get(), data_.get(), size_);
    data_ = std::move(grown);
    capacity_ = capacity;
}

void FrameBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    if (bytes.data() == data_.get() + size_) {
        // Read into the room already.
        if (bytes.size() > capacity_ - size_)
            throw std::length_error("FrameBuffer: bytes past its room");
        size_ += bytes.size();
        return;
    }
    if (bytes.size() > capacity_ - size_)
        reserve(std::max(size_ + bytes.size(), capacity_ + capacity_ / 2));
    std::memcpy(data_.get() + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

}  // namespace quorveline::nearby
