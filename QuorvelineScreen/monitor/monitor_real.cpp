#include "QuorvelineScreen/monitor/monitor_real.h"

#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/monitor/recursos_reais.h"

namespace quorveline {

FabricaDeMonitor fabricaDeMonitorReal(asio::any_io_executor executor,
                                      std::shared_ptr<Agendador> agendador,
                                      std::shared_ptr<Defaults> memoria, bool vigiarCursor) {
    return [executor, agendador, memoria, vigiarCursor](
               std::function<void(const EstadoDoMonitor&)> aoMudar,
               std::function<bool()> telasDormindo) -> std::shared_ptr<MonitorDoHost> {
        PoliticaDeCortesia politica;
        if (telasDormindo)
            politica.telasDormindo = std::move(telasDormindo);
        politica.vigiarCursor = vigiarCursor;
        return MonitorVirtual::criar(executor, std::make_shared<RecursosReais>(true, true, memoria),
                                     agendador, std::move(politica), std::move(aoMudar));
    };
}

}  // namespace quorveline
