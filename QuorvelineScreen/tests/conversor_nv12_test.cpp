// BGRX → NV12: BT.709 limited-range values for both the same-size path and
// the scaled one, chroma from the mean of each 2×2 block, the picture placed in
// its rectangle with the rest untouched, and bands that join without a seam.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <tuple>
#include <vector>

#include "QuorvelineScreen/capture/conversor_nv12.h"

namespace quorveline {
namespace {

struct CorBGRX {
    int r = 0, g = 0, b = 0;
};

// The reference: BT.709 weights, 219 levels of luma and 224 of chroma.
std::tuple<double, double, double> ycbcrDeReferencia(CorBGRX c) {
    const double y = 0.2126 * c.r + 0.7152 * c.g + 0.0722 * c.b;
    return {16 + 219.0 / 255 * y, 128 + 224.0 / 255 * (c.b - y) / 1.8556,
            128 + 224.0 / 255 * (c.r - y) / 1.5748};
}

// A BGRX picture with `sobra` unused bytes after each row, as X images may have.
struct QuadroBGRX {
    int largura, altura, passo;
    std::vector<std::uint8_t> bytes;
    QuadroBGRX(int l, int a, int sobra = 0)
        : largura(l),
          altura(a),
          passo(4 * l + sobra),
          bytes(static_cast<std::size_t>(passo * a), 0xEE) {}
    void pintar(int x, int y, CorBGRX c) {
        auto* p = &bytes[static_cast<std::size_t>(y * passo + 4 * x)];
        p[0] = static_cast<std::uint8_t>(c.b);
        p[1] = static_cast<std::uint8_t>(c.g);
        p[2] = static_cast<std::uint8_t>(c.r);
        p[3] = 0x5A;  // X leaves the fourth byte undefined
    }
    void preencher(CorBGRX c) {
        for (int y = 0; y < altura; ++y)
            for (int x = 0; x < largura; ++x)
                pintar(x, y, c);
    }
};

ImagemNV12 imagemPreta(int l, int a) {
    ImagemNV12 img(l, a);
    std::fill(img.y.begin(), img.y.end(), std::uint8_t{16});
    std::fill(img.uv.begin(), img.uv.end(), std::uint8_t{128});
    return img;
}

TEST(ConversorNV12, CoresBT709EmFaixaLimitadaComESemEscala) {
    const std::vector<CorBGRX> cores = {
        {0, 0, 0},       {255, 255, 255}, {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
        {128, 128, 128}, {255, 255, 0},   {0, 255, 255}, {200, 40, 90}, {17, 130, 240}};
    // Same size: our own conversion, to within rounding; half size: swscale.
    for (const auto& [origemL, origemA, tolerancia] :
         std::vector<std::tuple<int, int, double>>{{64, 32, 1.0}, {128, 64, 2.0}}) {
        for (const auto& cor : cores) {
            QuadroBGRX quadro(origemL, origemA);
            quadro.preencher(cor);
            ImagemNV12 img(64, 32);
            ConversorNV12 conversor(origemL, origemA, 64, 32, 1);
            ASSERT_TRUE(conversor.converter(quadro.bytes.data(), quadro.passo, img));
            const auto [y, cb, cr] = ycbcrDeReferencia(cor);
            const std::string caso = std::to_string(origemL) + " rgb " + std::to_string(cor.r) +
                                     "," + std::to_string(cor.g) + "," + std::to_string(cor.b);
            EXPECT_NEAR(img.y[17 * 64 + 9], y, tolerancia) << caso;
            EXPECT_NEAR(img.uv[8 * 64 + 10], cb, tolerancia) << caso;
            EXPECT_NEAR(img.uv[8 * 64 + 11], cr, tolerancia) << caso;
        }
    }
}

TEST(ConversorNV12, CromaEhAMediaDoBlocoEOLumaDeCadaPixel) {
    // Every 2×2 block holds red, green, blue and white in that order.
    const CorBGRX bloco[4] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
    QuadroBGRX quadro(32, 16, 12);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 32; ++x)
            quadro.pintar(x, y, bloco[(y % 2) * 2 + x % 2]);
    ImagemNV12 img(32, 16);
    ConversorNV12 conversor(32, 16, 32, 16, 1);
    ASSERT_TRUE(conversor.converter(quadro.bytes.data(), quadro.passo, img));
    for (int k = 0; k < 4; ++k) {
        const int x = 6 + k % 2, y = 4 + k / 2;
        EXPECT_NEAR(img.y[static_cast<std::size_t>(y * 32 + x)],
                    std::get<0>(ycbcrDeReferencia(bloco[k])), 1.0)
            << "pixel " << k;
    }
    // The mean colour of the block, (510, 510, 510) / 4, is grey.
    EXPECT_NEAR(img.uv[2 * 32 + 6], 128, 1);
    EXPECT_NEAR(img.uv[2 * 32 + 7], 128, 1);
}

TEST(ConversorNV12, RetanguloDeDestinoDeixaORestoIntacto) {
    // Same size and scaled, in the middle (odd offsets are rounded down to
    // whole chroma blocks: 7,5 is 6,4) and against the right edge, where a row
    // written too long would run into the next row's left bar.
    for (const auto& [origemL, origemA, pedidoX, pedidoY] :
         std::vector<std::tuple<int, int, int, int>>{
             {20, 10, 7, 5}, {40, 20, 7, 5}, {20, 10, 28, 4}, {40, 20, 28, 4}, {50, 25, 28, 4}}) {
        QuadroBGRX fonte(origemL, origemA, 8);
        fonte.preencher({255, 255, 255});
        auto img = imagemPreta(48, 32);
        ConversorNV12 conversor(origemL, origemA, 20, 10, 2, pedidoX, pedidoY);
        ASSERT_TRUE(conversor.converter(fonte.bytes.data(), fonte.passo, img));
        const int x0 = pedidoX & ~1, y0 = pedidoY & ~1;
        const std::string caso = std::to_string(origemL) + " em " + std::to_string(x0);
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 48; ++x) {
                const auto valor = img.y[static_cast<std::size_t>(y * 48 + x)];
                if (x >= x0 && x < x0 + 20 && y >= y0 && y < y0 + 10)
                    EXPECT_NEAR(valor, 235, 1) << caso << ": " << x << "," << y;
                else
                    EXPECT_EQ(valor, 16) << caso << ": " << x << "," << y;
            }
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 48; ++x)
                ASSERT_NEAR(img.uv[static_cast<std::size_t>(y * 48 + x)], 128, 1)
                    << caso << ": " << x << "," << y;
    }
    // A rectangle that does not fit is refused, nothing written.
    QuadroBGRX quadro(20, 10);
    auto pequena = imagemPreta(24, 12);
    ConversorNV12 grande(20, 10, 20, 10, 1, 6, 4);
    EXPECT_FALSE(grande.converter(quadro.bytes.data(), quadro.passo, pequena));
    EXPECT_EQ(pequena.y, imagemPreta(24, 12).y);
}

TEST(ConversorNV12, FaixasSeJuntamSemCostura) {
    // A different colour on every row and column: a band that starts on the
    // wrong row or reads the wrong pair of rows changes the picture.
    QuadroBGRX quadro(96, 70, 4);
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 96; ++x)
            quadro.pintar(x, y, {(y * 7) % 256, (x * 5 + y) % 256, (255 - x * 2) % 256});
    ImagemNV12 uma(96, 70);
    ConversorNV12(96, 70, 96, 70, 1).converter(quadro.bytes.data(), quadro.passo, uma);
    for (int faixas : {2, 3, 4}) {
        ImagemNV12 varias(96, 70);
        ConversorNV12 conversor(96, 70, 96, 70, faixas);
        ASSERT_TRUE(conversor.converter(quadro.bytes.data(), quadro.passo, varias));
        EXPECT_EQ(varias.y, uma.y) << faixas;
        EXPECT_EQ(varias.uv, uma.uv) << faixas;
    }
}

TEST(ConversorNV12, CadaAmostraDaImagemTemACorDaOrigem) {
    // Pictures of every parity, widths on and off the scaler's 32-pixel
    // multiple, the fits of a 1080p display into a 2000×1200 tablet (landscape
    // 2000×1125, portrait 675×1200), in frames with bars around them. A chroma
    // sample belongs to the picture when its 2×2 block touches it: the last
    // column of an odd width and the last row of an odd height included.
    struct Caso {
        int origemL, origemA, destinoL, destinoA, quadroL, quadroA, x, y;
    };
    const std::vector<Caso> casos = {
        {1920, 1080, 2000, 1125, 2000, 1200, 0, 37},
        {1080, 1920, 675, 1200, 2000, 1200, 662, 0},
        {64, 36, 64, 33, 68, 40, 2, 4},
        {64, 36, 64, 33, 64, 33, 0, 0},
        {40, 20, 64, 34, 68, 40, 2, 2},
        {40, 20, 63, 34, 68, 40, 2, 2},
        {40, 20, 63, 33, 68, 40, 2, 2},
        {40, 20, 50, 25, 54, 30, 2, 2},
        {40, 20, 50, 25, 50, 25, 0, 0},
        {100, 61, 33, 40, 40, 44, 4, 2},
        {64, 32, 64, 32, 68, 36, 2, 2},
        {4, 2, 2, 1, 6, 4, 2, 2},
        {2, 1, 2, 1, 2, 1, 0, 0},
    };
    const CorBGRX cor{200, 40, 90};
    const auto [yRef, cbRef, crRef] = ycbcrDeReferencia(cor);
    for (const auto& c : casos) {
        QuadroBGRX fonte(c.origemL, c.origemA, 12);
        fonte.preencher(cor);
        for (int faixas : {1, ConversorNV12::maisFaixas}) {
            const std::string caso = std::to_string(c.destinoL) + "x" + std::to_string(c.destinoA) +
                                     " em " + std::to_string(c.quadroL) + "x" +
                                     std::to_string(c.quadroA) + ", " + std::to_string(faixas) +
                                     " faixas";
            auto img = imagemPreta(c.quadroL, c.quadroA);
            ConversorNV12 conversor(c.origemL, c.origemA, c.destinoL, c.destinoA, faixas, c.x, c.y);
            ASSERT_TRUE(conversor.converter(fonte.bytes.data(), fonte.passo, img)) << caso;
            // Counted, not asserted one by one: a wrong row would print thousands.
            int erradas = 0;
            std::string primeira;
            auto conferir = [&](int x, int y, int valor, double esperado, const char* plano) {
                if (std::abs(valor - esperado) <= 2)
                    return;
                if (erradas++ == 0)
                    primeira = std::string(plano) + " " + std::to_string(x) + "," +
                               std::to_string(y) + " = " + std::to_string(valor);
            };
            const int x0 = c.x & ~1, y0 = c.y & ~1;
            auto dentro = [&](int x, int y) {
                return x >= x0 && x < x0 + c.destinoL && y >= y0 && y < y0 + c.destinoA;
            };
            for (int y = 0; y < c.quadroA; ++y)
                for (int x = 0; x < c.quadroL; ++x)
                    conferir(x, y, img.y[static_cast<std::size_t>(y * c.quadroL + x)],
                             dentro(x, y) ? yRef : 16.0, "Y");
            for (int y = 0; y < c.quadroA / 2; ++y)
                for (int x = 0; x + 1 < c.quadroL; x += 2) {
                    const bool daImagem = dentro(x, 2 * y) || dentro(x + 1, 2 * y) ||
                                          dentro(x, 2 * y + 1) || dentro(x + 1, 2 * y + 1);
                    const auto i = static_cast<std::size_t>(y * c.quadroL + x);
                    conferir(x / 2, y, img.uv[i], daImagem ? cbRef : 128.0, "Cb");
                    conferir(x / 2, y, img.uv[i + 1], daImagem ? crRef : 128.0, "Cr");
                }
            EXPECT_EQ(erradas, 0) << caso << "; a primeira: " << primeira;
        }
    }
}

}  // namespace
}  // namespace quorveline
