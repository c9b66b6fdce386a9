#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace quorveline {

// SHA-256 of bytes that arrive piece by piece: a file being received or read
// for sending is hashed as it passes, never read a second time for its digest.
// Copies are independent states, so a digest can be taken while hashing goes on.
class RunningDigest {
  public:
    static constexpr std::size_t size = 32;

    RunningDigest();
    RunningDigest(const RunningDigest& other);
    RunningDigest& operator=(const RunningDigest& other);
    RunningDigest(RunningDigest&&) noexcept;
    RunningDigest& operator=(RunningDigest&&) noexcept;
    ~RunningDigest();

    void update(std::span<const std::uint8_t> bytes);
    // The digest of everything fed so far; the state itself goes on unchanged.
    std::array<std::uint8_t, size> bytes() const;
    // The same in the text form "transfer.complete" carries (43 characters).
    std::string text() const;

  private:
    struct Context;
    std::unique_ptr<Context> context_;
};

}  // namespace quorveline
