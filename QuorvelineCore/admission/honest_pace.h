#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>

namespace quorveline {

// A stall clock moved on by bytes that arrived: each byte is worth
// 1/bytesPerSecond s, and the clock never passes the present. A message
// arriving at any real link's pace keeps its clock at the present; a trickle
// barely moves it, so the gap to the present is how long the peer has stalled.
inline std::chrono::steady_clock::time_point movedOnByBytes(
    std::chrono::steady_clock::time_point clock, std::size_t bytes, std::size_t bytesPerSecond,
    std::chrono::steady_clock::time_point now) {
    if (clock >= now)
        return clock;
    const auto credit = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(
            static_cast<double>(bytes) /
            static_cast<double>(std::max<std::size_t>(bytesPerSecond, 1))));
    return std::min(now, clock + credit);
}

}  // namespace quorveline
