/*
 * Assembles the desktop's real parts into the factories and dependencies that the host consumes.
 * The monitor itself is built later, when the host calls the returned factory with its state
 * callback and sleep test.
 */
#include "QuorvelineScreen/monitor/monitor_real.h"

#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/monitor/recursos_reais.h"
#include "QuorvelineScreen/session/fabrica_de_sessao.h"
#include "QuorvelineScreen/state/dependencias_reais.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline {

FabricaDeMonitor fabricaDeMonitorReal(asio::any_io_executor executor,
                                      std::shared_ptr<Agendador> agendador,
                                      std::shared_ptr<Defaults> memoria, bool vigiarCursor) {
    // Captured by value, so the factory can outlive this call; monitors made by it share the
    // scheduler and the memory.
    return [executor, agendador, memoria, vigiarCursor](
               std::function<void(const EstadoDoMonitor&)> aoMudar,
               std::function<bool()> telasDormindo) -> std::shared_ptr<MonitorDoHost> {
        PoliticaDeCortesia politica;
        // An empty function is not copied over, which leaves the policy's own default in place.
        if (telasDormindo)
            politica.telasDormindo = std::move(telasDormindo);
        politica.vigiarCursor = vigiarCursor;
        return MonitorVirtual::criar(executor, std::make_shared<RecursosReais>(true, true, memoria),
                                     agendador, std::move(politica), std::move(aoMudar));
    };
}

DependenciasDoMotor dependenciasDoDesktop(asio::any_io_executor executor, FabricaDeSessao sessao,
                                          std::shared_ptr<Defaults> memoria,
                                          double intervaloDuploClique) {
    // Must precede the call below, which takes the session factory by move.
    if (!sessao)
        sessao = fabricaDeSessaoReal(executor);
    auto dep = dependenciasReais(
        executor, std::move(sessao), nullptr, [] { return virtualDisplayDisponivel(); },
        intervaloDuploClique);
    // Set after dependenciasReais because the monitor must run its deadlines on the scheduler
    // created there.
    dep.monitor = fabricaDeMonitorReal(executor, dep.agendador, std::move(memoria));
    dep.preAquecerCodificador = [] { return CodificadorVT::preAquecer(); };
    return dep;
}

}  // namespace quorveline
