#include "QuorvelineCore/common/free_memory.h"

#include <malloc.h>

#include <mutex>

namespace quorveline {

void returnFreeMemoryToSystem() {
    // Trimming gives back the free pages of every heap's bins and the main
    // heap's top, never a thread's heap top. Small blocks freed into fast bins
    // stay apart from their free neighbours until a trim merges them, often
    // into such a top, which then stays resident however idle the process
    // (some 10 MB after a crowd of thousands). Without fast bins a block is
    // merged as it is freed, and a thread's heap gives its top back then.
    static std::once_flag noFastBins;
    std::call_once(noFastBins, [] { mallopt(M_MXFAST, 0); });
    malloc_trim(0);
}

void mapBlocksApartFrom(std::size_t bytes) {
    static std::mutex mutex;
    static std::size_t threshold = 0;  // none asked for yet
    const std::lock_guard lock(mutex);
    if (threshold != 0 && threshold <= bytes)
        return;
    threshold = bytes;
    mallopt(M_MMAP_THRESHOLD, static_cast<int>(bytes));
}

}  // namespace quorveline
