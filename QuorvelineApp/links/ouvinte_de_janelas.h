#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineApp/links/avisos_de_janela.h"
#include "QuorvelineApp/model/app_model_rows.h"
#include "QuorvelineApp/ports/window_listener_port.h"
#include "QuorvelineCore/protocol/mirror_messages.h"

namespace quorveline::app {

// Turns the window-opening requests into windows, and a mirror request into a
// mirror session or the mirror window's prepared choice. Main thread only.
class OuvinteDeJanelas final : public OuvinteDeJanelasPort {
  public:
    // What the listener drives; an empty member does nothing.
    struct Destino {
        std::function<void(const std::string& windowId)> abrirJanela;
        std::function<void()> openPairing;
        // A mirror is requesting, negotiating or live.
        std::function<bool()> espelhoOcupado;
        std::function<std::vector<PeerRow>()> peers;
        std::function<void(const std::string& deviceId, MirrorQuality, MirrorSource,
                           std::optional<MirrorFacing>)>
            startMirror;
        std::function<void()> startControl;
        // The mirror window's picker opens on this source.
        std::function<void(MirrorSource)> escolherFonte;
        std::function<void(const std::string&)> log;
    };

    OuvinteDeJanelas(Destino destino, CentroDeAvisos& centro = CentroDeAvisos::padrao());

    void escutar() override;
    void espelhar(const std::optional<std::string>& pedido, bool camera);

  private:
    void abrir(const std::string& windowId) const;
    void assinar(const char* nome, std::function<void()> acao);

    Destino destino_;
    CentroDeAvisos& centro_;
    std::vector<CentroDeAvisos::Inscricao> inscricoes_;
    bool escutando_ = false;
};

}  // namespace quorveline::app
