#pragma once

// Luma PSNR that a thin smeared band cannot hide: every pixel counted, and
// the figure of the worst band of rows beside the whole picture's.

#include <cstdint>
#include <span>

namespace quorveline {

// Luma PSNR over every pixel, whole and per band of `alturaDaFaixa` rows.
struct PsnrPorFaixas {
    double total = 0;
    // The lowest of the bands: a smeared band of rows shows here when the
    // whole picture's figure hides it.
    double piorFaixa = 0;
};

// 99 for identical samples; zeros when either plane is short.
PsnrPorFaixas medirPsnrPorFaixas(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                                 std::int64_t largura, std::int64_t altura,
                                 std::int64_t alturaDaFaixa = 16);

}  // namespace quorveline
