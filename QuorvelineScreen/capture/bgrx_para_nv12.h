#pragma once

// BGRX rows (the X server's 24-bit ZPixmap, little-endian) to NV12 of the
// same size, BT.709 limited range, each chroma sample the mean of its 2×2
// block. Without scaling this is about two and a half times quicker than
// swscale, which takes the scaler's general path for this pair of formats.

#include <cstdint>

namespace quorveline {

// Converts `linhas` rows (even) of `largura` pixels (even): `bgrx` has
// `passo` bytes per row; `y` and `uv` point at the first destination row of
// each plane, both `passoDestino` bytes per row.
void bgrxParaNV12(const std::uint8_t* bgrx, int passo, int largura, int linhas, std::uint8_t* y,
                  std::uint8_t* uv, int passoDestino);

}  // namespace quorveline
