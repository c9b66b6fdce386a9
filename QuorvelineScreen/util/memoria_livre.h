#pragma once

#include <cstddef>

namespace quorveline {

// Blocks from this size up are mapped on their own and unmapped when freed.
inline constexpr std::size_t blocoGrandeEmBytes = 512 * 1024;

// Once per process, before a screen's first encoder or capture: pictures and
// the encoder's frames (megabytes each, the encoder's asking for huge pages)
// get mappings of their own that go back to the system when freed. Left to
// the allocator's moving threshold they land in the threads' heaps after the
// first screen, where freed pages stay resident and the kernel refills the
// holes of huge-page areas, so every session adds its frames to the process.
void manterBlocosGrandesForaDoHeap();

// Hands the allocator's free pages back to the system. Takes a few
// milliseconds: call it off the frame path, when a screen's encoder or
// capture has let go of its buffers.
void devolverMemoriaLivre();

}  // namespace quorveline
