#pragma once

#include <QtGlobal>
#include <cstddef>
#include <functional>

#include "QuorvelineApp/ports/pedido_de_envio.h"

#include <QString>

namespace quorveline::app {

// Asks without blocking: "Cancelar" has the focus and Escape, "Enviar" is not
// the default button, so Return never sends. `enviar` runs only on "Enviar".
// The items sit in a list of at most kLinhasVisiveis rows that scrolls, so the
// window keeps its size however many there are.
class ConfirmacaoDeEnvio {
  public:
    static constexpr const char* kTitulo =
        QT_TRANSLATE_NOOP("Quorveline", "Quorveline: confirmar envio");
    static constexpr const char* kTituloDaRecusa =
        QT_TRANSLATE_NOOP("Quorveline", "Quorveline: envio recusado");
    static constexpr int kLinhasVisiveis = 8;

    static void perguntar(const PedidoDeEnvio& pedido, std::function<void()> enviar);

    // A hand-over of more files than one send may carry: says so, sends nothing.
    static void recusarExcesso(std::size_t quantos, std::size_t limite);
    static QString textoDoExcesso(std::size_t quantos, std::size_t limite);
};

}  // namespace quorveline::app
