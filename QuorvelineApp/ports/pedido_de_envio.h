#pragma once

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

// Asks the user about a send and runs the continuation only when the answer is yes.
using ConfirmarEnvio = std::function<void(const PedidoDeEnvio&, std::function<void()>)>;

}  // namespace quorveline::app
