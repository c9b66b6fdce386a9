/*
 * Turns a tablet's hello and the host's settings into a display request, or refuses it before
 * anything is filled in. The chosen frame rate goes into the key, the display's refresh rate and
 * the bitrate calculation, so the three agree.
 */
#include "QuorvelineScreen/host/montar_pedido.h"

#include <algorithm>
#include <cmath>

namespace quorveline {

std::optional<PedidoDeTela> montarPedido(const ScreenHelloPayload& hello,
                                         const std::string& deviceId, ScreenMode modo,
                                         std::int64_t fpsMaximo, ScreenPlacement posicao) {
    double r = hello.refreshHz;
    if (hello.maxRefreshHz)
        r = std::max(r, *hello.maxRefreshHz);
    // Stands when the tablet reports no positive rate.
    std::int64_t hz = fpsMaximo;
    // Clamped before rounding, so no rate a tablet reports overflows the
    // conversion.
    if (r > 0)
        hz = static_cast<std::int64_t>(std::round(std::clamp(r, 1.0, 240.0)));
    // With a maximum of 60, a 90 Hz tablet gets 60 and a 24 Hz one gets 30; the floor is applied
    // last, so it wins.
    const std::int64_t fps = std::max<std::int64_t>(std::min(hz, fpsMaximo), 30);

    // Clearing the lowest bit rounds down to even: 1601x2561 becomes 2560x1600.
    const std::int64_t largura = std::max(hello.widthPx, hello.heightPx) & ~std::int64_t{1};
    const std::int64_t altura = std::min(hello.widthPx, hello.heightPx) & ~std::int64_t{1};
    // The height is never the larger side, so one lower and one upper test cover both.
    if (altura < menorLadoDeTela || largura > maiorLadoDeTela)
        return std::nullopt;

    PedidoDeTela pedido;
    pedido.chave = {deviceId, largura, altura, fps, modo};
    pedido.modelo = hello.model;
    // Sizes are used just when both are present and positive, ordered like the pixels so that long
    // side matches long side.
    if (hello.widthMm && hello.heightMm && *hello.widthMm >= 1 && *hello.heightMm >= 1)
        pedido.milimetros = PedidoDeTela::Milimetros{
            static_cast<double>(std::max(*hello.widthMm, *hello.heightMm)),
            static_cast<double>(std::min(*hello.widthMm, *hello.heightMm))};
    pedido.hzDoDisplay = static_cast<double>(fps);
    pedido.bitrateKbps = bitrateKbps(largura, altura, fps);
    pedido.posicao = posicao;
    return pedido;
}

}  // namespace quorveline
