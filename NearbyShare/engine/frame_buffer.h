#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorveline::nearby {

// The bytes of a frame being received, in a buffer that grows without
// clearing the room it adds: the socket reads the rest of a frame straight
// into that room, and only the bytes it read count as held. Move-only.
class FrameBuffer {
  public:
    // Where its room lies. An untrusted peer's frame grows a step at a time
    // as its bytes arrive, and a crowd's many such buffers, each of its own
    // size, freed as its stranger leaves, would leave the heaps full of holes
    // between the connections' own small blocks, resident long after: mapped
    // apart, from a page up, each grows in place (its pages moved, not its
    // bytes) and goes back to the system whole as it is freed.
    enum class Storage { heap, mappedApart };

    FrameBuffer() = default;
    explicit FrameBuffer(Storage storage) : storage_(storage) {}
    ~FrameBuffer() { release(); }
    FrameBuffer(FrameBuffer&& other) noexcept;
    FrameBuffer& operator=(FrameBuffer&& other) noexcept;
    FrameBuffer(const FrameBuffer&) = delete;
    FrameBuffer& operator=(const FrameBuffer&) = delete;

    std::uint8_t* data() noexcept { return data_; }
    const std::uint8_t* data() const noexcept { return data_; }
    std::size_t size() const noexcept { return size_; }
    std::size_t capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }
    std::span<std::uint8_t> bytes() noexcept { return {data_, size_}; }
    std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

    // Room for `capacity` bytes in all, the bytes held kept (mapped apart, in
    // whole pages, of which only the room asked for is offered and counted).
    void reserve(std::size_t capacity);
    // The room past the bytes held, not cleared.
    std::span<std::uint8_t> room() noexcept { return {data_ + size_, capacity_ - size_}; }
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
    void release() noexcept;

    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    Storage storage_ = Storage::heap;
    std::size_t mappedBytes_ = 0;  // of data_'s own mapping; 0: none
};

}  // namespace quorveline::nearby
