#pragma once

// Where an edge strip lies and where along it the pointer is, in the
// desktop's own coordinates (pixels of the virtual screen, y growing
// downwards). The side strips are 2 points wide and stop below the panel at
// the top of the screen; the top and bottom strips keep 2 points off both
// corners, where the side strips lie, and the top one is at least 30 points
// tall so it also covers the panel.

#include "QuorvelineApp/edge/parede_de_fora.h"

namespace quorveline::FaixaDaBorda {

inline constexpr double espessura = 2;
inline constexpr double alturaMinimaDeCima = 30;

// `tela` is the screen's frame, `livre` its area without panels and docks;
// `trecho` the free stretch of the wall: x values for top and bottom, y
// values (growing downwards) for left and right. `margemDeCima` is a safe
// area the top strip must cover (0 on this desktop). Never a negative size.
Quadro quadro(DragSide lado, const Quadro& tela, const Quadro& livre, Trecho trecho,
              double margemDeCima = 0);

// The pointer's place along the edge in points: from the screen's left end for
// top and bottom, from its lower end for left and right.
double posicao(DragSide lado, const Quadro& tela, double x, double y);

// A wall's stretch from the walls' y-up space into the desktop's (y down),
// about the bottom edge (`fundo`) the walls were flipped on. Top and bottom
// stretches are x values and stay as they are.
Trecho paraBaixo(DragSide lado, Trecho trecho, double fundo);

}  // namespace quorveline::FaixaDaBorda
