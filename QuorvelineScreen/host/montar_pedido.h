#pragma once

#include <optional>
#include <string>

#include "QuorvelineCore/screen/screen_hello.h"
#include "QuorvelineScreen/host/tela_contratos.h"

namespace quorveline {

// Smallest and largest side of a virtual display, in pixels.
inline constexpr std::int64_t menorLadoDeTela = 2;
inline constexpr std::int64_t maiorLadoDeTela = 8192;

// The request for a tablet's display: always landscape, even sides, the
// frame rate between 30 and `fpsMaximo`. None when a side falls outside
// 2…8192 px after rounding.
std::optional<PedidoDeTela> montarPedido(const ScreenHelloPayload& hello,
                                         const std::string& deviceId, ScreenMode modo,
                                         std::int64_t fpsMaximo, ScreenPlacement posicao);

}  // namespace quorveline
