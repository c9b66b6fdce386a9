#pragma once

#include <cstdint>
#include <vector>

#include "QuorvelineApp/camera/quadro_de_video.h"

namespace quorveline::app {

// Where an upright picture lands in the camera's 1280 × 720: scaled by
// min(720 / H, 1280 / W) (up as well as down) and centred over black.
struct GeometriaDoEncaixe {
    int largura = 0;  // of the rotated picture
    int altura = 0;
    double escala = 0;
    int x = 0;  // the scaled picture's place and size in the output
    int y = 0;
    int w = 0;
    int h = 0;

    static GeometriaDoEncaixe de(int largura, int altura, int rotacao, int saidaLargura,
                                 int saidaAltura);
};

// Turns frames upright and fits them into a BGRA picture with libyuv. Keeps its
// scratch planes between frames; one instance per rendering thread.
class Encaixe {
  public:
    // Writes `quadro` into `destino` (saidaLargura × saidaAltura BGRA, `passo`
    // bytes a row), bars black and opaque. False for a frame without planes or
    // with a size libyuv refuses.
    bool encaixar(const QuadroDeVideo& quadro, std::uint8_t* destino, int passo,
                  int saidaLargura = 1280, int saidaAltura = 720);

  private:
    std::vector<std::uint8_t> escalado_;
    std::vector<std::uint8_t> girado_;
};

}  // namespace quorveline::app
