/*
 * Assembles the set of dependencies the host engine runs on, mixing objects built here with
 * factories the caller passes in. The scheduler and the touch injector share the caller's
 * executor, and the lock and wake callbacks go to the same system observer that is handed over.
 * That observer is built but not started here.
 */
#include "QuorvelineScreen/state/dependencias_reais.h"

#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/state/observador_do_sistema.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"

namespace quorveline {

namespace {

class DestinoSilencioso final : public DestinoDeEventosDeMouse {
  public:
    void postar(const EventoDeMouse&) override {}
};

}  // namespace

DependenciasDoMotor dependenciasReais(asio::any_io_executor executor, FabricaDeSessao sessao,
                                      FabricaDeMonitor monitor,
                                      std::function<bool()> estenderDisponivel,
                                      double intervaloDuploClique) {
    auto observador = std::make_shared<ObservadorDoSistema>();
    std::shared_ptr<DestinoDeEventosDeMouse> destino = DestinoXTest::abrir();
    // Without an XTest target the injector still gets a valid object, so it needs no null case.
    if (!destino)
        destino = std::make_shared<DestinoSilencioso>();
    DependenciasDoMotor dep;
    dep.agendador = std::make_shared<AgendadorReal>(executor);
    dep.permissoes = std::make_shared<PermissoesDoX11>();
    dep.monitor = std::move(monitor);
    dep.injetor = std::make_shared<InjetorDeEventos>(executor, destino, intervaloDuploClique);
    dep.estenderDisponivel = std::move(estenderDisponivel);
    dep.observador = observador;
    dep.intervaloDaPermissao = 1.0;
    // The callbacks hold the observer weakly and so do not prolong its life; once it is gone,
    // waking does nothing and the lock query answers false.
    std::weak_ptr<ObservadorDoSistema> fraco = observador;
    dep.acordarTela = [fraco] {
        if (auto o = fraco.lock())
            o->acordarTelas();
    };
    dep.macBloqueado = [fraco] {
        auto o = fraco.lock();
        return o && o->bloqueado();
    };
    dep.sessao = std::move(sessao);
    return dep;
}

}  // namespace quorveline
