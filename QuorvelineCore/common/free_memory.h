#pragma once

#include <cstddef>

namespace quorveline {

// Hands the allocator's free pages, in every thread's heap, back to the
// system. glibc keeps what a burst of work freed resident otherwise. Takes a
// few milliseconds: call it off any latency-sensitive path.
void returnFreeMemoryToSystem();

// Blocks of `bytes` or more get mappings of their own, unmapped as they are
// freed, for the rest of the process. Left to glibc's moving threshold, which
// rises to the largest block freed so far, a crowd's buffers land in the
// threads' heaps instead, whose holes stay resident between trims. Each caller
// asks for what its buffers need: the smallest asked for holds.
void mapBlocksApartFrom(std::size_t bytes);

}  // namespace quorveline
