#pragma once

#include <QColor>
#include <QRadialGradient>
#include <vector>

namespace quorveline::app {

// One stop of a radial gradient: an sRGB colour with opacity at a position from
// the centre (0) to the edge (1).
struct ParadaDoRadial {
    double vermelho = 0;
    double verde = 0;
    double azul = 0;
    double alfa = 0;
    double posicao = 0;
    bool operator==(const ParadaDoRadial&) const = default;
};

// A layer painted with a radial gradient from its centre to its corners. It
// keeps the stops' colours and positions in the order they were given; only the
// gradient Qt paints with is made from a sorted copy, as Qt requires.
struct CamadaRadial {
    std::vector<QColor> cores;
    std::vector<double> posicoes;
    QPointF inicio;  // unit coordinates of the layer
    QPointF fim;

    // The gradient for a painter, in the layer's bounding-box coordinates;
    // transparent for no stops.
    QRadialGradient gradiente() const;
};

// Sets the layer's centre, reach and stops, in the order received.
void pintar(CamadaRadial& camada, const std::vector<ParadaDoRadial>& paradas);

}  // namespace quorveline::app
