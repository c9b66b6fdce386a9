#pragma once

// What a real session needs to serve one tablet on this desktop's screen,
// for tests that drive a session without the host.

#include <memory>
#include <string>

#include "QuorvelineScreen/host/sessao_do_host.h"
#include "QuorvelineScreen/host/tela_contratos.h"

namespace quorveline::testing {

class TudoPermitido final : public VerificadorDePermissoes {
  public:
    bool tem(ScreenPermission) const override { return true; }
};

// Session `id` of the tablet `deviceId` over `canal`, with every permission;
// the test sets its hooks.
inline ParametrosDaSessao parametrosDoTablet(std::int64_t id, const std::string& deviceId,
                                             const std::string& nome,
                                             std::shared_ptr<CanalDeTela> canal,
                                             std::shared_ptr<EstadoDoToque> toque,
                                             std::shared_ptr<InjetorDeToque> injetor) {
    ParametrosDaSessao p;
    p.id = id;
    p.peer.deviceId = deviceId;
    p.peer.displayName = nome;
    p.canal = std::move(canal);
    p.toque = std::move(toque);
    p.injetor = std::move(injetor);
    p.permissoes = std::make_shared<TudoPermitido>();
    return p;
}

// A 1280x800 display at 60 Hz extending the desktop for `deviceId`.
inline PedidoDeTela pedidoDe1280x800(const std::string& deviceId, const std::string& modelo) {
    PedidoDeTela pedido;
    pedido.chave = {deviceId, 1280, 800, 60, ScreenMode::extend};
    pedido.modelo = modelo;
    pedido.hzDoDisplay = 60;
    pedido.bitrateKbps = bitrateKbps(1280, 800, 60);
    return pedido;
}

}  // namespace quorveline::testing
