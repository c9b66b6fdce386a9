#pragma once

#include <cstddef>
#include <memory>

#include "QuorvelineCore/common/random.h"

namespace quorveline {

// Large frame buffers (a bulk chunk is 256 KiB) go back here once used and are
// handed out again, instead of being allocated for every frame: a fresh buffer
// is zero-filled and, at this size, its pages are faulted in anew each time.
// Shared by the whole process; safe from any thread.
class PayloadBuffers {
  public:
    // Only buffers this large are kept; smaller ones are cheap to allocate.
    static constexpr std::size_t minKeptCapacity = 64 * 1024;
    // Idle bytes kept at most while links are busy. A receiving bulk link may
    // hold up to 8 MiB of chunks waiting for the disk, several links at once:
    // a smaller store would free and reallocate the difference every time the
    // disk catches up. Past this a buffer given back is freed.
    static constexpr std::size_t maxIdleBytes = 40 * 1024 * 1024;
    // What trim() leaves: enough for a few frames of the next link.
    static constexpr std::size_t keptWhenTrimmed = 8;

    // A buffer of exactly `size` bytes whose contents are unspecified.
    static Bytes take(std::size_t size);
    // Gives a buffer back for later use; its contents are left as they are.
    static void give(Bytes&& buffer);
    // Owns `buffer` until the last holder lets go, then gives it back.
    static std::shared_ptr<const Bytes> share(Bytes&& buffer);

    // Frees idle buffers down to keptWhenTrimmed; a link that ends calls it.
    static void trim();

    // Idle buffers now held, and their bytes (tests).
    static std::size_t idleCount();
    static std::size_t idleBytes();
};

}  // namespace quorveline
