#pragma once

#include <cstdint>

namespace quorveline::camera {

// The picture other programs see while the phone sends nothing: a phone
// outline with its camera dot, a violet lens and two pairs of waves on a dark
// background. Drawn into premultiplied BGRA memory (cairo's ARGB32 on a
// little-endian machine) of the given size and row length.
struct QuadroDeEspera {
    static void desenhar(std::uint8_t* pixels, int largura, int altura, int stride);
};

}  // namespace quorveline::camera
