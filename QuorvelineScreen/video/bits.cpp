/*
 * Reads and writes H.264 bit fields and strips or restores the emulation-prevention bytes around
 * them. In the reader, ue() and se() are built on u(), so exhausted input surfaces as FimDosBits
 * from any of the three. The writer mirrors these codes and keeps an unfinished byte aside until
 * bytes() pads it out.
 */
#include "QuorvelineScreen/video/bits.h"

namespace quorveline {

std::uint64_t LeitorBits::u(int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) {
        if (pos_ / 8 >= b_.size())
            throw FimDosBits{};
        const unsigned bit = (b_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
        v = (v << 1) | bit;
        ++pos_;
    }
    return v;
}

std::uint64_t LeitorBits::ue() {
    int zeros = 0;
    while (u(1) == 0) {
        if (++zeros > 31)
            throw FimDosBits{};
    }
    // With two leading zeros, 00101 reads as (4 - 1) + 01 in binary, so 4.
    return ((std::uint64_t{1} << zeros) - 1) + u(zeros);
}

std::int64_t LeitorBits::se() {
    const auto c = static_cast<std::int64_t>(ue());
    // Odd codes are positive, even ones zero or negative: 1, 2, 3, 4 become 1, -1, 2, -2.
    return (c % 2 == 1) ? (c + 1) / 2 : -(c / 2);
}

void EscritorBits::u(std::uint64_t v, int n) {
    for (int i = n - 1; i >= 0; --i) {
        const int posicao = i > 63 ? 63 : i;
        cur_ = (cur_ << 1) | static_cast<unsigned>((v >> posicao) & 1u);
        if (++n_ == 8) {
            o_.push_back(static_cast<std::uint8_t>(cur_));
            cur_ = 0;
            n_ = 0;
        }
    }
}

void EscritorBits::ue(std::uint64_t v) {
    // v + 1 goes out in its m significant bits behind m - 1 zeros: 4 becomes 5, so 00 then 101.
    const std::uint64_t x = v + 1;
    int m = 0;
    for (std::uint64_t t = x; t; t >>= 1)
        ++m;
    u(0, m - 1);
    u(x, m);
}

void EscritorBits::se(std::int64_t v) {
    ue(v > 0 ? static_cast<std::uint64_t>(2 * v - 1) : static_cast<std::uint64_t>(-2 * v));
}

std::vector<std::uint8_t> EscritorBits::bytes() {
    if (n_ > 0) {
        o_.push_back(static_cast<std::uint8_t>(cur_ << (8 - n_)));
        cur_ = 0;
        n_ = 0;
    }
    return o_;
}

std::vector<std::uint8_t> desfazerPrevencao(std::span<const std::uint8_t> nal, std::size_t desde) {
    std::vector<std::uint8_t> saida;
    if (desde >= nal.size())
        return saida;
    saida.reserve(nal.size() - desde);
    int zeros = 0;
    for (std::size_t p = desde; p < nal.size(); ++p) {
        std::uint8_t x = nal[p];
        if (zeros >= 2 && x == 0x03) {
            if (p + 1 == nal.size())
                break;
            x = nal[++p];
            // The run restarts here, so a zero behind the dropped byte counts as the first of a
            // new one.
            zeros = 0;
        }
        saida.push_back(x);
        zeros = x == 0 ? zeros + 1 : 0;
    }
    return saida;
}

std::vector<std::uint8_t> refazerPrevencao(std::span<const std::uint8_t> rbsp) {
    std::vector<std::uint8_t> saida;
    saida.reserve(rbsp.size() + 8);
    int zeros = 0;
    for (const std::uint8_t x : rbsp) {
        // Five zero bytes become 00 00 03 00 00 03 00.
        if (zeros >= 2 && x <= 0x03) {
            saida.push_back(0x03);
            zeros = 0;
        }
        saida.push_back(x);
        zeros = x == 0 ? zeros + 1 : 0;
    }
    return saida;
}

}  // namespace quorveline
