// The capture's pace: one frame per refresh at most, without merging the
// paints of a source that changes once per refresh and arrives a little late.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "QuorvelineScreen/capture/captura_sck.h"

namespace quorveline {
namespace {

constexpr std::int64_t kIntervaloDoRitmo = 16'666'667;

// Damage arriving at `chegadas` (sorted); each capture runs `atraso` after it
// is due and covers every paint that arrived until then. Returns the capture times.
std::vector<std::int64_t> capturasDoRitmo(const std::vector<std::int64_t>& chegadas,
                                          std::int64_t atraso) {
    std::vector<std::int64_t> capturas;
    std::int64_t permitida = 0;
    std::size_t i = 0;
    while (i < chegadas.size()) {
        const std::int64_t t = std::max(chegadas[i], permitida) + atraso;
        capturas.push_back(t);
        while (i < chegadas.size() && chegadas[i] <= t)
            ++i;
        permitida = proximaCapturaPermitida(permitida, t, kIntervaloDoRitmo);
    }
    return capturas;
}

TEST(CapturaRitmo, ASourceAtTheRefreshRateKeepsEveryPaintDespiteJitter) {
    // 600 paints, 60 a second, each arriving 0 to 4 ms late; captures 0.3 ms late.
    std::vector<std::int64_t> chegadas;
    for (std::int64_t k = 0; k < 600; ++k)
        chegadas.push_back(1'000'000'000 + k * kIntervaloDoRitmo + (k * 7919 % 13) * 300'000);
    std::sort(chegadas.begin(), chegadas.end());
    EXPECT_EQ(capturasDoRitmo(chegadas, 300'000).size(), 600u);
}

TEST(CapturaRitmo, AContinuousSourceGetsNoMoreThanTheRefreshRate) {
    // Damage every millisecond for a second, and after a pause a burst.
    std::vector<std::int64_t> chegadas;
    for (std::int64_t t = 0; t < 1'000'000'000; t += 1'000'000)
        chegadas.push_back(1'000'000'000 + t);
    for (std::int64_t t = 0; t < 100'000'000; t += 1'000'000)
        chegadas.push_back(5'000'000'000 + t);
    const auto capturas = capturasDoRitmo(chegadas, 0);
    const auto noPrimeiroSegundo = std::count_if(capturas.begin(), capturas.end(),
                                                 [](std::int64_t t) { return t < 2'000'000'000; });
    EXPECT_LE(noPrimeiroSegundo, 61);
    EXPECT_GE(noPrimeiroSegundo, 59);
    for (std::size_t i = 1; i < capturas.size(); ++i)
        EXPECT_GE(capturas[i] - capturas[i - 1], kIntervaloDoRitmo / 2) << i;
}

}  // namespace
}  // namespace quorveline
