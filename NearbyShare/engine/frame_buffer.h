#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

namespace quorveline::nearby {

// The bytes of a frame being received, in a buffer that grows without
// clearing the room it adds: the socket reads the rest of a frame straight
// into that room, and only the bytes it read count as held. Move-only.
class FrameBuffer {
  public:
    FrameBuffer() = default;
    FrameBuffer(FrameBuffer&& other) noexcept;
    FrameBuffer& operator=(FrameBuffer&& other) noexcept;

    std::uint8_t* data() noexcept { return data_.get(); }
    const std::uint8_t* data() const noexcept { return data_.get(); }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<std::uint8_t> bytes() noexcept { return {data_.get(), size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_.get(), size_}; }

    // Room for `capacity` bytes in all, the bytes held kept.
    void reserve(std::size_t capacity);
    // The room past the bytes held, not cleared.
    std::span<std::uint8_t> room() noexcept { return {data_.get() + size_, capacity_ - size_}; }
    // Adds `bytes` after those held, growing as needed. Bytes written into
    // the room already, starting right after those held, are only counted.
    void append(std::span<const std::uint8_t> bytes);
    void assign(std::span<const std::uint8_t> bytes) {
        size_ = 0;
        append(bytes);
    }
    // Holds nothing; the room stays.
    void clear() noexcept { size_ = 0; }

  private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
};

}  // namespace quorveline::nearby
