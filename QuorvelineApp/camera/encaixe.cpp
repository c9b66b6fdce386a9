/*
 * Fits a video frame into a fixed ARGB destination, keeping its proportions, applying its rotation
 * and filling the rest with opaque black. GeometriaDoEncaixe::de() works out the centred
 * rectangle, barras() paints around it, and encaixar() scales, rotates and, for planar frames,
 * converts into it. The scratch buffers escalado_ and girado_ are kept between calls, so frames of
 * a steady size reuse their memory.
 */
#include "QuorvelineApp/camera/encaixe.h"

#include <libyuv/convert_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate.h>
#include <libyuv/rotate_argb.h>
#include <libyuv/scale.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>

namespace quorveline::app {

namespace {

libyuv::RotationMode modo(int rotacao) {
    switch (rotacao) {
        case 90:
            return libyuv::kRotate90;
        case 180:
            return libyuv::kRotate180;
        case 270:
            return libyuv::kRotate270;
        default:
            return libyuv::kRotate0;
    }
}

bool deLado(int rotacao) {
    return rotacao == 90 || rotacao == 270;
}

constexpr std::uint32_t kPretoOpaco = 0xFF000000u;

// Black bars around the picture's rectangle.
void barras(std::uint8_t* destino, int passo, int sl, int sa, const GeometriaDoEncaixe& g) {
    // The top and bottom bars span the full width and the side bars only the picture's height, so
    // no pixel is painted twice.
    if (g.y > 0)
        libyuv::ARGBRect(destino, passo, 0, 0, sl, g.y, kPretoOpaco);
    if (g.y + g.h < sa)
        libyuv::ARGBRect(destino, passo, 0, g.y + g.h, sl, sa - g.y - g.h, kPretoOpaco);
    if (g.x > 0)
        libyuv::ARGBRect(destino, passo, 0, g.y, g.x, g.h, kPretoOpaco);
    if (g.x + g.w < sl)
        libyuv::ARGBRect(destino, passo, g.x + g.w, g.y, sl - g.x - g.w, g.h, kPretoOpaco);
}

}  // namespace

// Sizes are swapped for a quarter turn before fitting. A 1080 × 2400 frame at 90 in 1280 × 720
// counts as 2400 × 1080: the scale is min(720/1080, 1280/2400) = 0.533, giving w = 1280, h = 576,
// x = 0, y = 72.
GeometriaDoEncaixe GeometriaDoEncaixe::de(int largura, int altura, int rotacao, int sl, int sa) {
    GeometriaDoEncaixe g;
    g.largura = deLado(rotacao) ? altura : largura;
    g.altura = deLado(rotacao) ? largura : altura;
    if (g.largura <= 0 || g.altura <= 0)
        return g;
    g.escala = std::min(static_cast<double>(sa) / g.altura, static_cast<double>(sl) / g.largura);
    // Rounding could take a very thin picture to 0, so each side is held to at least 1. This needs
    // sl and sa to be at least 1 themselves, as std::clamp requires ordered bounds.
    g.w = std::clamp(static_cast<int>(std::lround(g.largura * g.escala)), 1, sl);
    g.h = std::clamp(static_cast<int>(std::lround(g.altura * g.escala)), 1, sa);
    g.x = (sl - g.w) / 2;
    g.y = (sa - g.h) / 2;
    return g;
}

bool Encaixe::encaixar(const QuadroDeVideo& q, std::uint8_t* destino, int passo, int sl, int sa) {
    if (destino == nullptr || q.largura <= 0 || q.altura <= 0 || q.planos[0] == nullptr)
        return false;
    // Any angle other than 90, 180 or 270 is treated as upright.
    const int rotacao = (q.rotacao == 90 || q.rotacao == 180 || q.rotacao == 270) ? q.rotacao : 0;
    const GeometriaDoEncaixe g = GeometriaDoEncaixe::de(q.largura, q.altura, rotacao, sl, sa);
    if (g.w <= 0 || g.h <= 0)
        return false;
    // Scale first, in the frame's own orientation, then turn the smaller picture.
    // The box filter averages every source pixel when reducing (a phone's
    // 1080 × 2400 to 576 × 1280) and costs half of a bilinear one there.
    const int ew = deLado(rotacao) ? g.h : g.w;
    // ew and eh are the target size before turning. In the 1280 × 576 example they are 576 × 1280,
    // which the rotation then turns into g.w × g.h.
    const int eh = deLado(rotacao) ? g.w : g.h;
    // First byte of the picture's rectangle: g.y rows down and g.x pixels of four bytes across.
    std::uint8_t* alvo = destino + static_cast<std::ptrdiff_t>(g.y) * passo + g.x * 4;
    barras(destino, passo, sl, sa, g);

    if (q.formato == QuadroDeVideo::Formato::bgra) {
        const std::uint8_t* fonte = q.planos[0];
        int fontePasso = q.passos[0];
        // Turning needs a source apart from the destination, so a rotated frame goes through
        // escalado_; an upright one is scaled straight into place.
        if (rotacao != 0) {
            escalado_.resize(static_cast<std::size_t>(ew) * eh * 4);
            if (libyuv::ARGBScale(fonte, fontePasso, q.largura, q.altura, escalado_.data(), ew * 4,
                                  ew, eh, libyuv::kFilterBox) != 0)
                return false;
            return libyuv::ARGBRotate(escalado_.data(), ew * 4, alvo, passo, ew, eh,
                                      modo(rotacao)) == 0;
        }
        return libyuv::ARGBScale(fonte, fontePasso, q.largura, q.altura, alvo, passo, g.w, g.h,
                                 libyuv::kFilterBox) == 0;
    }

    // Every format other than bgra is handled as I420, which needs both chroma planes.
    if (q.planos[1] == nullptr || q.planos[2] == nullptr)
        return false;
    // Lays the three planes end to end in one buffer, rounding chroma sizes up for odd dimensions.
    // For 5 × 3, Y takes 15 bytes and each chroma plane 3 × 2 = 6, so U starts at 15, V at 21, and
    // the total is 27. The pointers hold until that vector is resized again.
    const auto plano = [](std::vector<std::uint8_t>& v, int w, int h) {
        const int cw = (w + 1) / 2;
        const int ch = (h + 1) / 2;
        v.resize(static_cast<std::size_t>(w) * h + 2 * static_cast<std::size_t>(cw) * ch);
        return std::array<std::uint8_t*, 3>{v.data(), v.data() + w * h, v.data() + w * h + cw * ch};
    };
    auto e = plano(escalado_, ew, eh);
    const int ecw = (ew + 1) / 2;
    if (libyuv::I420Scale(q.planos[0], q.passos[0], q.planos[1], q.passos[1], q.planos[2],
                          q.passos[2], q.largura, q.altura, e[0], ew, e[1], ecw, e[2], ecw, ew, eh,
                          libyuv::kFilterBox) != 0)
        return false;
    const std::uint8_t* y = e[0];
    const std::uint8_t* u = e[1];
    const std::uint8_t* v = e[2];
    int py = ew;
    int pc = ecw;
    // The rotation writes to girado_ because escalado_ is its source. The plane pointers and
    // strides then switch to the turned picture, so the conversion below serves both cases.
    if (rotacao != 0) {
        auto r = plano(girado_, g.w, g.h);
        const int rcw = (g.w + 1) / 2;
        if (libyuv::I420Rotate(e[0], ew, e[1], ecw, e[2], ecw, r[0], g.w, r[1], rcw, r[2], rcw, ew,
                               eh, modo(rotacao)) != 0)
            return false;
        y = r[0];
        u = r[1];
        v = r[2];
        py = g.w;
        pc = rcw;
    }
    // Colour conversion comes last, on the already reduced picture, so it handles g.w × g.h pixels
    // instead of the full frame.
    return libyuv::I420ToARGB(y, py, u, pc, v, pc, alvo, passo, g.w, g.h) == 0;
}

}  // namespace quorveline::app
