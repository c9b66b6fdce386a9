#include "QuorvelineScreen/capture/bgrx_para_nv12.h"

#include <cstring>

// Built at -O3 on its own (CMakeLists): the row loops are written for the
// compiler to vectorise, and on x86-64 an AVX2 copy is picked at load time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QRVL_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QRVL_CLONES
#endif

namespace quorveline {

namespace {

// 219/255 and 224/255 of the BT.709 weights in 16-bit fixed point; each
// chroma row sums to zero so that grey stays at 128.
constexpr int bits = 16;
constexpr int yR = 11966, yG = 40254, yB = 4064;
constexpr int cbR = -6596, cbG = -22188, cbB = 28784;
constexpr int crR = 28784, crG = -26145, crB = -2639;

// The pixels are read as 32-bit words (B in the low byte): loads the compiler
// vectorises better than four byte streams.
std::uint32_t pixel(const std::uint8_t* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

QRVL_CLONES void linhaY(const std::uint8_t* __restrict origem, std::uint8_t* __restrict y,
                        int largura) {
    for (int x = 0; x < largura; ++x) {
        const std::uint32_t p = pixel(origem + 4 * x);
        const int r = static_cast<int>((p >> 16) & 0xFF);
        const int g = static_cast<int>((p >> 8) & 0xFF);
        const int b = static_cast<int>(p & 0xFF);
        y[x] = static_cast<std::uint8_t>(
            (yR * r + yG * g + yB * b + (16 << bits) + (1 << (bits - 1))) >> bits);
    }
}

QRVL_CLONES void linhaUV(const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                         std::uint8_t* __restrict uv, int largura) {
    for (int i = 0; i < largura / 2; ++i) {
        const std::uint32_t p0 = pixel(a + 8 * i), p1 = pixel(a + 8 * i + 4);
        const std::uint32_t p2 = pixel(b + 8 * i), p3 = pixel(b + 8 * i + 4);
        // Red and blue summed side by side: four bytes never carry into the
        // other half.
        const std::uint32_t rb =
            (p0 & 0xFF00FF) + (p1 & 0xFF00FF) + (p2 & 0xFF00FF) + (p3 & 0xFF00FF);
        const int g = static_cast<int>(((p0 >> 8) & 0xFF) + ((p1 >> 8) & 0xFF) +
                                       ((p2 >> 8) & 0xFF) + ((p3 >> 8) & 0xFF));
        const int r4 = static_cast<int>(rb >> 16);
        const int b4 = static_cast<int>(rb & 0xFFFF);
        // Sums of four: two more bits to shift out.
        constexpr int meio = (128 << (bits + 2)) + (1 << (bits + 1));
        uv[2 * i] = static_cast<std::uint8_t>((cbR * r4 + cbG * g + cbB * b4 + meio) >> (bits + 2));
        uv[2 * i + 1] =
            static_cast<std::uint8_t>((crR * r4 + crG * g + crB * b4 + meio) >> (bits + 2));
    }
}

}  // namespace

void bgrxParaNV12(const std::uint8_t* bgrx, int passo, int largura, int linhas, std::uint8_t* y,
                  std::uint8_t* uv, int passoDestino) {
    for (int j = 0; j + 1 < linhas; j += 2) {
        const std::uint8_t* a = bgrx + static_cast<std::ptrdiff_t>(j) * passo;
        const std::uint8_t* b = a + passo;
        std::uint8_t* ya = y + static_cast<std::ptrdiff_t>(j) * passoDestino;
        linhaY(a, ya, largura);
        linhaY(b, ya + passoDestino, largura);
        linhaUV(a, b, uv + static_cast<std::ptrdiff_t>(j / 2) * passoDestino, largura);
    }
}

}  // namespace quorveline
