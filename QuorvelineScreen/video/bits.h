#pragma once

// Bit-level reading and writing of H.264 RBSPs (most significant bit first)
// and the emulation-prevention bytes that separate an RBSP from a NAL unit.

#include <cstdint>
#include <span>
#include <vector>

namespace quorveline {

// The reader ran out of bits, or an Exp-Golomb code had more than 31
// leading zeros.
struct FimDosBits {};

class LeitorBits {
  public:
    explicit LeitorBits(std::span<const std::uint8_t> b) : b_(b) {}
    // n bits as an unsigned number (n up to 64).
    std::uint64_t u(int n);
    std::uint64_t ue();
    std::int64_t se();
    std::size_t pos() const { return pos_; }

  private:
    std::span<const std::uint8_t> b_;
    std::size_t pos_ = 0;
};

class EscritorBits {
  public:
    // The low n bits of v, most significant first.
    void u(std::uint64_t v, int n);
    void ue(std::uint64_t v);
    void se(std::int64_t v);
    // Completes the last byte with zero bits (no stop bit) and returns all.
    std::vector<std::uint8_t> bytes();

  private:
    std::vector<std::uint8_t> o_;
    unsigned cur_ = 0;
    int n_ = 0;
};

// The RBSP of a NAL unit from position `desde` on (the bytes before it are
// left out), without its emulation-prevention bytes.
std::vector<std::uint8_t> desfazerPrevencao(std::span<const std::uint8_t> nal, std::size_t desde);
std::vector<std::uint8_t> refazerPrevencao(std::span<const std::uint8_t> rbsp);

}  // namespace quorveline
