/*
 * Turns a list of coloured stops into a Qt radial gradient. pintar replaces the layer's points and
 * its parallel lists of colours and positions; gradiente then reads them without changing the
 * layer.
 */
#include "QuorvelineApp/design/radial_stops.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace quorveline::app {

void pintar(CamadaRadial& camada, const std::vector<ParadaDoRadial>& paradas) {
    camada.inicio = QPointF(0.5, 0.5);
    camada.fim = QPointF(1, 1);
    camada.cores.clear();
    camada.posicoes.clear();
    for (const ParadaDoRadial& parada : paradas) {
        camada.cores.push_back(QColor::fromRgbF(float(parada.vermelho), float(parada.verde),
                                                float(parada.azul), float(parada.alfa)));
        camada.posicoes.push_back(parada.posicao);
    }
}

QRadialGradient CamadaRadial::gradiente() const {
    // The radius is the distance between the two points, in units of the painted shape: from (0.5,
    // 0.5) to (1, 1) it is about 0.707, reaching the corners.
    const QPointF delta = fim - inicio;
    QRadialGradient gradient(inicio, std::hypot(delta.x(), delta.y()));
    gradient.setCoordinateMode(QGradient::ObjectBoundingMode);
    if (cores.empty()) {
        // Without stops Qt would fall back on a black to white gradient.
        gradient.setStops({{0, Qt::transparent}, {1, Qt::transparent}});
        return gradient;
    }
    // Sorting indices keeps each colour with its position, and the stable sort keeps stops at
    // equal positions in their given order.
    std::vector<std::size_t> order(cores.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return posicoes[a] < posicoes[b]; });
    QGradientStops stops;
    for (std::size_t i : order)
        stops.append({std::clamp(posicoes[i], 0.0, 1.0), cores[i]});
    gradient.setStops(stops);
    return gradient;
}

}  // namespace quorveline::app
