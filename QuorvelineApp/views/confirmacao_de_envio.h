#pragma once

#include <QtGlobal>
#include <functional>
#include <string>
#include <vector>

namespace quorveline::app {

// What a send started from outside the application (a link, another program)
// would do, shown before anything leaves.
struct PedidoDeEnvio {
    std::string pergunta;            // "Enviar 2 arquivos?" / "Enviar a área de transferência?"
    std::vector<std::string> itens;  // the files, or the targets and the kind of content
};

// Asks without blocking: "Cancelar" has the focus and Escape, "Enviar" is not
// the default button, so Return never sends. `enviar` runs only on "Enviar".
class ConfirmacaoDeEnvio {
  public:
    static constexpr const char* kTitulo =
        QT_TRANSLATE_NOOP("Quorveline", "Quorveline: confirmar envio");
    static void perguntar(const PedidoDeEnvio& pedido, std::function<void()> enviar);
};

}  // namespace quorveline::app
