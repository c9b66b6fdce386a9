#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "QuorvelineCore/crypto/sha256_stream.h"

namespace quorveline::crypto {

// Feeds bytes to a SHA-256 stream on a helper thread while the caller does
// something else with the same bytes (writes them to a file): the two then
// take the longer of their times rather than the sum. Neither the bytes nor
// the stream may be touched until wait() returns; the destructor waits too.
class Sha256Alongside {
  public:
    // Smaller pieces are hashed at once on the caller's thread: handing them
    // over would cost more than it saves.
    static constexpr std::size_t minHandedOverBytes = 64 * 1024;
    // Helper threads of the whole process, started on first use and kept.
    static constexpr std::size_t helperThreads = 2;

    Sha256Alongside(Sha256Stream& stream, std::span<const std::uint8_t> bytes);
    ~Sha256Alongside();
    Sha256Alongside(const Sha256Alongside&) = delete;
    Sha256Alongside& operator=(const Sha256Alongside&) = delete;

    // Returns once the bytes are in the stream; rethrows a failure of the
    // update. Later calls return at once.
    void wait();

    struct Job;

  private:
    std::unique_ptr<Job> job_;
};

}  // namespace quorveline::crypto
