// The decoder's I420 frames as the mirror shows them: turned into BGRA in the
// colours their stream declares, scaled in their own planes, and drawn by the
// window's picture at its size.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

#include <QImage>

#include "QuorvelineApp/mirror/quadro_em_bgra.h"
#include "QuorvelineApp/mirror/video_na_tela.h"

namespace quorveline::app {
namespace {

using mirror::VideoFrame;
using Matrix = VideoFrame::Matrix;

struct Rgb {
    int r, g, b;
};

// The luma weights of red and blue of each matrix.
struct Pesos {
    double kr, kb;
};
// Green's weight isn't stored: codificar takes it as 1 - kr - kb, which is 0.7152 for BT.709. The
// bt601 case leaves the switch for the last return, so a value outside the enum also gets the
// BT.601 weights.
Pesos pesos(Matrix m) {
    switch (m) {
        case Matrix::bt709:
            return {0.2126, 0.0722};
        case Matrix::bt2020:
            return {0.2627, 0.0593};
        case Matrix::bt601:
            break;
    }
    return {0.299, 0.114};
}

// One pixel as an encoder with this matrix and range writes it.
void codificar(Rgb c, Matrix m, bool cheia, std::uint8_t& y, std::uint8_t& u, std::uint8_t& v) {
    // With BT.709 in limited range, kVermelho (200, 40, 40) has a luma of about 0.290, so y = 16 +
    // 219 * 0.290 = 80, u = 112 and v = 198.
    const auto [kr, kb] = pesos(m);
    const double r = c.r / 255.0, g = c.g / 255.0, b = c.b / 255.0;
    const double luma = kr * r + (1 - kr - kb) * g + kb * b;
    // Dividing by 2 * (1 - kb) keeps pb within -0.5 to 0.5: pure blue has luma kb, so (1 - kb) /
    // (2 * (1 - kb)) is 0.5. The next line does the same for red.
    const double pb = (b - luma) / (2 * (1 - kb));
    const double pr = (r - luma) / (2 * (1 - kr));
    // The clamp matters in full range: pure blue gives 128 + 255 * 0.5 = 255.5, which rounds to
    // 256 and would wrap to 0 in a byte.
    const auto byte = [](double x) { return std::uint8_t(std::clamp(std::lround(x), 0L, 255L)); };
    // Limited range puts luma in 16 to 235 and chroma in 16 to 240; full range spreads both over
    // the whole byte.
    y = byte(cheia ? 255 * luma : 16 + 219 * luma);
    u = byte(128 + (cheia ? 255 : 224) * pb);
    v = byte(128 + (cheia ? 255 : 224) * pr);
}

// An I420 picture painted by `cor(x, y)`, its rows padded past its width as a
// decoder's are.
struct QuadroI420 {
    // The two strides are in bytes and are padded by different amounts. A width of 301 gives 314
    // for luma and 158 for chroma, so neither can be worked out from the other or from the width.
    int largura, altura, passoY, passoC;
    Matrix matrix;
    bool cheia;
    std::vector<std::uint8_t> y, u, v;

    QuadroI420(int w, int h, Matrix m, bool full, const std::function<Rgb(int, int)>& cor)
        : largura(w), altura(h), passoY(w + 13), passoC((w + 1) / 2 + 7), matrix(m), cheia(full) {
        // Chroma rows round up, so 601 luma rows need 301 chroma rows; rounding down would leave
        // the last luma row without colour.
        const int ch = (h + 1) / 2;
        y.assign(std::size_t(passoY) * h, 0);
        u.assign(std::size_t(passoC) * ch, 0);
        v.assign(std::size_t(passoC) * ch, 0);
        for (int j = 0; j < h; ++j)
            for (int i = 0; i < w; ++i) {
                std::uint8_t py, pu, pv;
                codificar(cor(i, j), m, full, py, pu, pv);
                y[std::size_t(j) * passoY + i] = py;
                // Each 2x2 block takes its chroma from its top-left pixel, with no averaging. In a
                // frame 301 wide, column 300 is even and fills chroma column 150, the last one.
                if (i % 2 == 0 && j % 2 == 0) {
                    u[std::size_t(j / 2) * passoC + i / 2] = pu;
                    v[std::size_t(j / 2) * passoC + i / 2] = pv;
                }
            }
    }
    // The frame only points into this object's vectors, so the QuadroI420 must outlive every use
    // of the frame it returns.
    VideoFrame frame() const {
        VideoFrame f;
        f.width = largura;
        f.height = altura;
        f.planes = {y.data(), u.data(), v.data()};
        f.strides = {passoY, passoC, passoC};
        f.matrix = matrix;
        f.fullRange = cheia;
        return f;
    }
};

// BGRA rows with room past each row that must stay untouched.
struct Destino {
    static constexpr std::uint8_t kIntocado = 0x5a;
    int largura, altura, passo;
    std::vector<std::uint8_t> bytes;
    // Each row has 16 spare bytes after its pixels, the last row included, so a write past the
    // width lands in memory the test owns and can check.
    Destino(int w, int h) : largura(w), altura(h), passo(w * 4 + 16) {
        bytes.assign(std::size_t(passo) * h, kIntocado);
    }
    // The bytes lie in memory as blue, green, red, alpha, so they are read backwards to give red
    // first.
    Rgb em(int x, int y) const {
        const std::uint8_t* p = &bytes[std::size_t(y) * passo + x * 4];
        return {p[2], p[1], p[0]};
    }
    int alfa(int x, int y) const { return bytes[std::size_t(y) * passo + x * 4 + 3]; }
    bool margensIntocadas() const {
        for (int y = 0; y < altura; ++y)
            for (int i = largura * 4; i < passo; ++i)
                if (bytes[std::size_t(y) * passo + i] != kIntocado)
                    return false;
        return true;
    }
};

// EXPECT is used rather than ASSERT so that one bad colour reports all three channels, which helps
// to tell a swapped channel from a wrong matrix.
void esperarCor(Rgb visto, Rgb esperado, int tolerancia, const char* onde) {
    EXPECT_LE(std::abs(visto.r - esperado.r), tolerancia) << onde << " red " << visto.r;
    EXPECT_LE(std::abs(visto.g - esperado.g), tolerancia) << onde << " green " << visto.g;
    EXPECT_LE(std::abs(visto.b - esperado.b), tolerancia) << onde << " blue " << visto.b;
}

// The decoding pipeline's converter rounds each channel a few levels off.
constexpr int kTolerancia = 5;
constexpr Rgb kVermelho{200, 40, 40};
constexpr Rgb kAzul{50, 60, 200};

TEST(MirrorQuadroEmBgra, TurnsEachDeclaredEncodingIntoItsColours) {
    // A matrix or range read wrong moves these colours by far more than the
    // few levels of rounding allowed.
    const Rgb cores[] = {kVermelho, {40, 180, 60}, kAzul, {128, 128, 128}, {235, 235, 235}};
    struct Caso {
        Matrix matrix;
        bool cheia;
    };
    const Caso casos[] = {{Matrix::bt601, false}, {Matrix::bt601, true},   {Matrix::bt709, false},
                          {Matrix::bt709, true},  {Matrix::bt2020, false}, {Matrix::bt2020, true}};
    // One QuadroEmBgra serves all the cases, so a matrix or range kept from the previous frame
    // would show up as a wrong colour in the next.
    QuadroEmBgra desenho;
    for (const Caso& caso : casos)
        for (const Rgb& cor : cores) {
            SCOPED_TRACE(::testing::Message()
                         << "matrix " << int(caso.matrix) << " full " << caso.cheia << " colour "
                         << cor.r << "," << cor.g << "," << cor.b);
            // The picture is one flat colour at its own size, so neither scaling nor chroma
            // placement can affect the pixel that is read.
            const QuadroI420 quadro(8, 8, caso.matrix, caso.cheia, [&](int, int) { return cor; });
            Destino destino(8, 8);
            ASSERT_TRUE(
                desenho.desenhar(quadro.frame(), destino.bytes.data(), destino.passo, 8, 8));
            esperarCor(destino.em(3, 3), cor, kTolerancia, "centre");
            EXPECT_EQ(destino.alfa(3, 3), 255);
        }
}

TEST(MirrorQuadroEmBgra, ScalesThePlanesOfAnOddSizedFrameToTheAskedSize) {
    // Red left of column 150, blue right of it; odd sizes give the chroma
    // planes a rounded-up last column and row.
    const QuadroI420 quadro(301, 601, Matrix::bt709, false,
                            [](int x, int) { return x < 150 ? kVermelho : kAzul; });
    QuadroEmBgra desenho;
    struct Caso {
        int largura, altura;
    };
    // The three sizes shrink the frame, keep its size and enlarge it, all through the same
    // converter object.
    for (const Caso caso : {Caso{91, 181}, Caso{301, 601}, Caso{600, 1200}}) {
        SCOPED_TRACE(::testing::Message() << caso.largura << "x" << caso.altura);
        Destino destino(caso.largura, caso.altura);
        ASSERT_TRUE(desenho.desenhar(quadro.frame(), destino.bytes.data(), destino.passo,
                                     caso.largura, caso.altura));
        // The first, middle and last rows are read. At 91 wide the left sample is column 18, about
        // column 60 of the source and well inside the red; the right one is the very last column,
        // where a wrongly rounded chroma width would show.
        for (int y : {0, caso.altura / 2, caso.altura - 1}) {
            esperarCor(destino.em(caso.largura / 5, y), kVermelho, kTolerancia, "left");
            esperarCor(destino.em(caso.largura - 1, y), kAzul, kTolerancia, "right edge");
            EXPECT_EQ(destino.alfa(caso.largura - 1, y), 255);
        }
        EXPECT_TRUE(destino.margensIntocadas());
    }
}

TEST(MirrorQuadroEmBgra, RefusesWhatItCannotReadAndWritesNothing) {
    const QuadroI420 quadro(16, 16, Matrix::bt601, false, [](int, int) { return kAzul; });
    struct Caso {
        const char* nome;
        // Each case spoils one thing in a valid 16x16 frame. The strides of 15 and 7 are one byte
        // short of the 16 and 8 that its rows need.
        std::function<void(VideoFrame&)> estragar;
        int largura = 8, altura = 8;
    };
    const Caso casos[] = {
        {"no width", [](VideoFrame& f) { f.width = 0; }},
        {"negative height", [](VideoFrame& f) { f.height = -4; }},
        {"no V plane", [](VideoFrame& f) { f.planes[2] = nullptr; }},
        {"luma rows narrower than the frame", [](VideoFrame& f) { f.strides[0] = 15; }},
        {"chroma rows narrower than half", [](VideoFrame& f) { f.strides[1] = 7; }},
        {"no size asked", [](VideoFrame&) {}, 0, 8},
    };
    QuadroEmBgra desenho;
    for (const Caso& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // The frame is made anew for each case, so the damage done by one doesn't carry into the
        // next.
        VideoFrame frame = quadro.frame();
        caso.estragar(frame);
        // The buffer stays 8x8 even when a width of 0 is asked, so there are bytes to check in
        // every case.
        Destino destino(8, 8);
        EXPECT_FALSE(desenho.desenhar(frame, destino.bytes.data(), destino.passo, caso.largura,
                                      caso.altura));
        EXPECT_TRUE(std::all_of(destino.bytes.begin(), destino.bytes.end(),
                                [](std::uint8_t b) { return b == Destino::kIntocado; }));
    }
}

TEST(VideoNaTela, DrawsADecodedFrameFittedToItsSizeInItsColours) {
    VideoNaTela view;
    view.resize(100, 300);
    view.show();
    const QuadroI420 quadro(200, 400, Matrix::bt709, false,
                            [](int x, int) { return x < 100 ? kVermelho : kAzul; });
    // No event loop runs between this call and the checks, so the counters and the drawn picture
    // must be up to date when renderFrame returns.
    view.renderer()->renderFrame(quadro.frame());

    EXPECT_EQ(view.framesRecebidos(), 1);
    EXPECT_EQ(view.tamanhoRecebido(), QSize(200, 400));
    const QImage desenhado = view.ultimoQuadro();
    // The width allows a scale of 100/200 = 0.5 and the height 300/400 = 0.75; the smaller one
    // wins, so the picture is 100x200.
    ASSERT_EQ(desenhado.size(), QSize(100, 200));  // 1:2 inside 100×300
    ASSERT_EQ(desenhado.format(), QImage::Format_RGB32);
    const auto rgb = [&](int x, int y) {
        const QRgb p = desenhado.pixel(x, y);
        return Rgb{qRed(p), qGreen(p), qBlue(p)};
    };
    // The colours meet at column 50 of the scaled picture, so columns 10 and 90 are far from any
    // blending at the edge.
    esperarCor(rgb(10, 100), kVermelho, kTolerancia, "left");
    esperarCor(rgb(90, 100), kAzul, kTolerancia, "right");
}

}  // namespace
}  // namespace quorveline::app
