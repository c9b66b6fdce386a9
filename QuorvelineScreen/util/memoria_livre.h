#pragma once

namespace quorveline {

// Hands the allocator's free pages back to the system. A screen's encoder and
// capture free tens of megabytes spread over the heaps of the threads that
// used them; without this the process keeps them resident and every later
// session adds its own. Takes a few milliseconds: call it off the frame path.
void devolverMemoriaLivre();

}  // namespace quorveline
