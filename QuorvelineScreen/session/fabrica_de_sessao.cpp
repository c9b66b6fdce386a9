/*
 * Builds a factory that gives each session its own environment, with time running on the shared
 * executor, and passes the parameters on to Sessao::criar.
 */
#include "QuorvelineScreen/session/fabrica_de_sessao.h"

#include "QuorvelineScreen/session/sessao.h"

namespace quorveline {

FabricaDeSessao fabricaDeSessaoReal(asio::any_io_executor executor) {
    return [executor](ParametrosDaSessao p) -> std::shared_ptr<SessaoDoHost> {
        AmbienteDaSessao ambiente;
        ambiente.tempo = tempoDaSessaoReal(executor);
        return Sessao::criar(std::move(p), std::move(ambiente));
    };
}

}  // namespace quorveline
