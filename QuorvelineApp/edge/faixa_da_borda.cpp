/*
 * Computes the rectangle of an edge strip, the pointer's place along an edge and the flip of a
 * wall's stretch into y-down coordinates, using nothing but its arguments.
 */
#include "QuorvelineApp/edge/faixa_da_borda.h"

#include <algorithm>

namespace quorveline::FaixaDaBorda {

Quadro quadro(DragSide lado, const Quadro& tela, const Quadro& livre, Trecho trecho,
              double margemDeCima) {
    switch (lado) {
        case DragSide::left:
        case DragSide::right: {
            const double y0 = std::max({trecho.de, tela.minY(), livre.minY()});
            const double y1 = std::min(trecho.ate, tela.maxY());
            const double x = lado == DragSide::left ? tela.minX() : tela.maxX() - espessura;
            // For an empty or reversed stretch, y1 - y0 is zero or negative; the height then
            // becomes 1, and the top is held at least 1 above the screen's lower end.
            return {x, std::min(y0, tela.maxY() - 1), espessura, std::max(y1 - y0, 1.0)};
        }
        case DragSide::top:
        case DragSide::bottom: {
            const double x0 = std::max(trecho.de, tela.minX() + espessura);
            const double x1 = std::min(trecho.ate, tela.maxX() - espessura);
            const double largura = std::max(x1 - x0, 1.0);
            if (lado == DragSide::bottom)
                return {x0, tela.maxY() - espessura, largura, espessura};
            const double faixaDoPainel = std::max(livre.minY() - tela.minY(), 0.0);
            // The tallest need wins, capped by the screen: a 40-point panel with no margin gives
            // 40, a 20-point one gives 30.
            const double altura =
                std::min(tela.altura, std::max({alturaMinimaDeCima, faixaDoPainel, margemDeCima}));
            return {x0, tela.minY(), largura, altura};
        }
    }
    return {};
}

double posicao(DragSide lado, const Quadro& tela, double x, double y) {
    return horizontal(lado) ? x - tela.minX() : tela.maxY() - y;
}

Trecho paraBaixo(DragSide lado, Trecho trecho, double fundo) {
    if (horizontal(lado))
        return trecho;
    // The flip reverses the order, so the ends swap: with fundo 1000, 200 to 500 becomes 500 to
    // 800.
    return {fundo - trecho.ate, fundo - trecho.de};
}

}  // namespace quorveline::FaixaDaBorda
