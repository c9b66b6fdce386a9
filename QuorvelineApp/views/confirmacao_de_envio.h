#pragma once

#include <functional>

#include "QuorvelineApp/ports/pedido_de_envio.h"

namespace quorveline::app {

// Asks without blocking: "Cancelar" has the focus and Escape, "Enviar" is not
// the default button, so Return never sends. `enviar` runs only on "Enviar".
class ConfirmacaoDeEnvio {
  public:
    static constexpr const char* kTitulo = "Quorveline: confirmar envio";
    static void perguntar(const PedidoDeEnvio& pedido, std::function<void()> enviar);
};

}  // namespace quorveline::app
