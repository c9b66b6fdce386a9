/*
 * Keeps received bytes in one growing block, either a heap array or an anonymous private mapping.
 * mappedBytes_ tells which of the two data_ is, so release frees it the matching way and reserve
 * knows whether pages can be moved or bytes must be copied. append grows through reserve, unless
 * its bytes already lie in the free room.
 */
#include "NearbyShare/engine/frame_buffer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <utility>

namespace quorveline::nearby {

namespace {

std::size_t pageBytes() {
    static const std::size_t bytes = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    return bytes;
}

}  // namespace

// The source is left empty but keeps its storage mode, so it can be filled again.
FrameBuffer::FrameBuffer(FrameBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)),
      storage_(other.storage_),
      mappedBytes_(std::exchange(other.mappedBytes_, 0)) {}

FrameBuffer& FrameBuffer::operator=(FrameBuffer&& other) noexcept {
    if (this == &other)
        return *this;
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
    storage_ = other.storage_;
    mappedBytes_ = std::exchange(other.mappedBytes_, 0);
    return *this;
}

void FrameBuffer::release() noexcept {
    if (!data_)
        return;
    if (mappedBytes_ > 0)
        ::munmap(data_, mappedBytes_);
    else
        delete[] data_;
    data_ = nullptr;
    capacity_ = 0;
    mappedBytes_ = 0;
}

void FrameBuffer::reserve(std::size_t capacity) {
    if (capacity <= capacity_)
        return;
    // Below a page even a mappedApart buffer lives on the heap; it moves to a mapping once a page
    // or more is asked for.
    if (storage_ == Storage::mappedApart && capacity >= pageBytes()) {
        // With 4096-byte pages, a capacity of 5000 maps 8192 bytes, and a later 8000 only raises
        // capacity_.
        if (capacity > mappedBytes_) {
            const std::size_t pages = (capacity + pageBytes() - 1) / pageBytes() * pageBytes();
            const bool mapped = mappedBytes_ > 0;
            void* grown = mapped ? ::mremap(data_, mappedBytes_, pages, MREMAP_MAYMOVE)
                                 : ::mmap(nullptr, pages, PROT_READ | PROT_WRITE,
                                          MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            // No member has changed yet, so a failed growth leaves the held bytes as they were.
            if (grown == MAP_FAILED)
                throw std::bad_alloc();
            if (!mapped) {
                if (size_ > 0)
                    std::memcpy(grown, data_, size_);
                delete[] data_;
            }
            data_ = static_cast<std::uint8_t*>(grown);
            mappedBytes_ = pages;
        }
        capacity_ = capacity;
        return;
    }
    auto* grown = new std::uint8_t[capacity];
    if (size_ > 0)
        std::memcpy(grown, data_, size_);
    const std::size_t kept = size_;
    release();
    data_ = grown;
    size_ = kept;
    capacity_ = capacity;
}

void FrameBuffer::append(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return;
    if (bytes.data() == data_ + size_) {
        // Read into the room already.
        if (bytes.size() > capacity_ - size_)
            throw std::length_error("FrameBuffer: bytes past its room");
        size_ += bytes.size();
        return;
    }
    // Growing by at least half spares small appends a reallocation each time: with 900 of 1000
    // bytes held, adding 200 reserves 1500, not 1100.
    if (bytes.size() > capacity_ - size_)
        reserve(std::max(size_ + bytes.size(), capacity_ + capacity_ / 2));
    std::memcpy(data_ + size_, bytes.data(), bytes.size());
    size_ += bytes.size();
}

}  // namespace quorveline::nearby
