/*
 * Turns an I420 frame into BGRA rows of the wanted size, scaling the three planes first when the
 * size differs and then converting. Each entry is checked before any plane is read.
 */
#include "QuorvelineApp/mirror/quadro_em_bgra.h"

#include <cstddef>

#include <libyuv/scale.h>

namespace quorveline::app {

namespace {

// Rounds up, as I420 chroma covers an odd last column or row: 5 gives 3.
int metade(int lado) {
    return (lado + 1) / 2;
}

}  // namespace

bool quadroUtilizavel(const mirror::VideoFrame& frame) {
    if (frame.width <= 0 || frame.height <= 0)
        return false;
    // Chroma rows need only half the width; a negative stride fails too.
    for (int p = 0; p < 3; ++p)
        if (!frame.planes[p] || frame.strides[p] < (p == 0 ? frame.width : metade(frame.width)))
            return false;
    return true;
}

bool QuadroEmBgra::desenhar(const mirror::VideoFrame& frame, std::uint8_t* destino, int passo,
                            int largura, int altura) {
    if (!quadroUtilizavel(frame) || !destino || largura <= 0 || altura <= 0 || passo < largura * 4)
        return false;
    // No scaling pass or buffer is needed.
    if (largura == frame.width && altura == frame.height)
        return conversor_.convert(frame, destino, passo);
    const std::size_t luma = std::size_t(largura) * std::size_t(altura);
    const std::size_t croma = std::size_t(metade(largura)) * std::size_t(metade(altura));
    // One buffer holds Y, U and V in turn: 6 × 4 takes 24 + 6 + 6 = 36 bytes.
    escalado_.resize(luma + 2 * croma);
    // Copied so that fields not replaced below carry over.
    mirror::VideoFrame escalado = frame;
    escalado.width = largura;
    escalado.height = altura;
    escalado.planes = {escalado_.data(), escalado_.data() + luma, escalado_.data() + luma + croma};
    escalado.strides = {largura, metade(largura), metade(largura)};
    if (libyuv::I420Scale(frame.planes[0], frame.strides[0], frame.planes[1], frame.strides[1],
                          frame.planes[2], frame.strides[2], frame.width, frame.height,
                          escalado_.data(), largura, escalado_.data() + luma, metade(largura),
                          escalado_.data() + luma + croma, metade(largura), largura, altura,
                          libyuv::kFilterBilinear) != 0)
        return false;
    return conversor_.convert(escalado, destino, passo);
}

}  // namespace quorveline::app
