#include "QuorvelineCore/protocol/payload_buffers.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <mutex>
#include <vector>

namespace quorveline {

namespace {

struct IdleBuffers {
    std::mutex mutex;
    std::vector<Bytes> buffers;
    std::size_t bytes = 0;  // the buffers' capacities
};

IdleBuffers& idleBuffers() {
    // Never torn down: buffers may come back from threads that outlive main().
    static auto* idle = new IdleBuffers;
    return *idle;
}

// Maps the pages of a fresh large buffer in one call, before they are first
// written. Faulted in one at a time by the fill, each of its 4 KiB pages
// costs a trip through the kernel; on a virtual machine that trip is several
// times the price of the page itself. Where the kernel cannot do it, the fill
// faults them in as before.
void populate(Bytes& buffer) {
    if (buffer.capacity() < PayloadBuffers::minKeptCapacity)
        return;
    const auto pageSize = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto begin = reinterpret_cast<std::uintptr_t>(buffer.data());
    const std::uintptr_t first = (begin + pageSize - 1) & ~(pageSize - 1);
    const std::uintptr_t last = (begin + buffer.capacity()) & ~(pageSize - 1);
    if (last > first)
        ::madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE);
}

}  // namespace

Bytes PayloadBuffers::take(std::size_t size) {
    Bytes buffer;
    if (size >= minKeptCapacity) {
        auto& idle = idleBuffers();
        std::lock_guard guard(idle.mutex);
        // The most recently given back that is large enough: a smaller one
        // would be reallocated and copied on the way.
        const auto fits = std::find_if(idle.buffers.rbegin(), idle.buffers.rend(),
                                       [size](const Bytes& b) { return b.capacity() >= size; });
        if (fits != idle.buffers.rend()) {
            buffer = std::move(*fits);
            idle.buffers.erase(std::next(fits).base());
            idle.bytes -= buffer.capacity();
        }
    }
    if (buffer.capacity() < size) {
        buffer.reserve(size);
        populate(buffer);
    }
    // Only bytes beyond the buffer's last size are filled; a buffer that held
    // a chunk of the same size is used as it is.
    buffer.resize(size);
    return buffer;
}

void PayloadBuffers::give(Bytes&& buffer) {
    if (buffer.capacity() < minKeptCapacity)
        return;
    Bytes kept = std::move(buffer);
    auto& idle = idleBuffers();
    std::lock_guard guard(idle.mutex);
    if (idle.bytes + kept.capacity() <= maxIdleBytes) {
        idle.bytes += kept.capacity();
        idle.buffers.push_back(std::move(kept));
    }
    // else `kept` is freed on the way out, after the lock is released
}

std::shared_ptr<const Bytes> PayloadBuffers::share(Bytes&& buffer) {
    return std::shared_ptr<const Bytes>(new Bytes(std::move(buffer)), [](const Bytes* held) {
        auto* owned = const_cast<Bytes*>(held);
        give(std::move(*owned));
        delete owned;
    });
}

void PayloadBuffers::trim() {
    std::vector<Bytes> freed;
    auto& idle = idleBuffers();
    {
        std::lock_guard guard(idle.mutex);
        // The most recently used stay: they are the ones still in the cache.
        const auto keep = std::min(idle.buffers.size(), keptWhenTrimmed);
        const auto first = idle.buffers.begin();
        const auto cut = first + static_cast<std::ptrdiff_t>(idle.buffers.size() - keep);
        freed.assign(std::make_move_iterator(first), std::make_move_iterator(cut));
        idle.buffers.erase(first, cut);
        for (const auto& buffer : freed)
            idle.bytes -= buffer.capacity();
    }
}

std::size_t PayloadBuffers::idleCount() {
    auto& idle = idleBuffers();
    std::lock_guard guard(idle.mutex);
    return idle.buffers.size();
}

std::size_t PayloadBuffers::idleBytes() {
    auto& idle = idleBuffers();
    std::lock_guard guard(idle.mutex);
    return idle.bytes;
}

}  // namespace quorveline
