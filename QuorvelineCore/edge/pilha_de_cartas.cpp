/*
 * Clamps a drag's item total to between one and three cards and gives fixed offsets and angles,
 * with index 0 or below unmoved.
 */
#include "QuorvelineCore/edge/pilha_de_cartas.h"

#include <algorithm>

namespace quorveline::PilhaDeCartas {

int cartas(std::int64_t total) {
    return static_cast<int>(std::min<std::int64_t>(maximoDeCartas, total < 2 ? 1 : total));
}

bool temSelo(std::int64_t total) {
    return total > 1;
}

Posicao posicao(int indice) {
    if (indice <= 0)
        return {0, 0, 0};
    if (indice == 1)
        return {-0.05, 0.035, -6};
    return {0.06, 0.06, 5};
}

}  // namespace quorveline::PilhaDeCartas
