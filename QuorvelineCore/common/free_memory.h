#pragma once

namespace quorveline {

// Hands the allocator's free pages, in every thread's heap, back to the
// system. glibc keeps what a burst of work freed resident otherwise. Takes a
// few milliseconds: call it off any latency-sensitive path.
void returnFreeMemoryToSystem();

}  // namespace quorveline
