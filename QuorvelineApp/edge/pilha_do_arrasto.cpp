/*
 * Works out the stacked cards and the count badge for a drag card of a given size, all in the
 * constructor.
 */
#include "QuorvelineApp/edge/pilha_do_arrasto.h"

#include <algorithm>
#include <numbers>

namespace quorveline {
namespace {

struct ModeloDaCartaNaPilha {
    double dx;
    double dy;
    double graus;
};

constexpr std::array<ModeloDaCartaNaPilha, 3> kCartasDaPilha{{
    {0, 0, 0},
    {0.045, -0.03, 4},
    {-0.04, -0.055, -6},
}};

}  // namespace

PilhaDoArrasto::PilhaDoArrasto(std::int64_t t, double w, double h)
    : total(t < 2 ? 1 : t), largura(w), altura(h) {
    quantas = static_cast<std::size_t>(std::min<std::int64_t>(total, 3));
    for (std::size_t n = 0; n < quantas; ++n) {
        // Fills from the back: three items give indices 2, 1, 0, so the front card comes last.
        const std::size_t i = quantas - 1 - n;
        const ModeloDaCartaNaPilha& m = kCartasDaPilha[i];
        // Both shifts scale with the width, even the vertical one.
        cartas[n] = {static_cast<int>(i), w / 2 + m.dx * w, h / 2 + m.dy * w,
                     m.graus * std::numbers::pi / 180};
    }
    if (total > 1) {
        // A width of 150 gives a badge 30 across, centred 6 inside the top and right edges.
        const double d = std::clamp(0.2 * w, 20.0, 36.0);
        selo = Selo{w - 0.2 * d, h - 0.2 * d, d, std::to_string(total)};
    }
}

}  // namespace quorveline
