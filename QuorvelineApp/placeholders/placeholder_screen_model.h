#pragma once

#include <memory>

#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/shell/quit_handshake.h"

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// Stands in for the monitor model until the extra display exists: never a
// session, and a quit goes ahead at once (there is no engine to shut down).
// For the settings it reads and writes the "screen.*" keys and lists the paired
// Android devices; it writes no trust store and no diagnostics file, and only
// names the permission steps.
class PlaceholderScreenModel final : public ScreenModelPort {
  public:
    bool temSessao() const override { return false; }
    TerminateReply respostaParaSair(std::function<void()> responder) override {
        return app::respostaParaSair(nullptr, std::move(responder), agendarNoLaco(), {});
    }
    void usarCabo(const std::string&, bool) override {}
    void trazerJanelas() override {}
    void abrirJanelaDeOferta(const std::string&) override {}
    void setAoFicarLivre(std::function<void()> action) override {
        aoFicarLivre_ = std::move(action);
    }

    // The settings store and the paired devices the placeholder reads.
    void ligarAjustes(std::shared_ptr<Defaults> defaults,
                      std::function<std::vector<TrustedPeer>()> pareados);

    std::optional<ScreenMode> modoGravado(const std::string& deviceId) const override;
    void definirModo(ScreenMode mode, const std::string& deviceId) override;
    std::vector<TrustedPeer> tablets() const override;
    bool toqueLigado() const override;
    void setToqueLigado(bool ligado) override;
    std::set<std::string> seriaisIgnorados() const override;
    void voltarAPerguntar(const std::string& serial) override;
    std::vector<PassoDePermissao> passosDePermissao(bool mostrarAcessorio) const override;
    void observarAjustes(std::function<void()> aoMudar) override {
        aoMudarAjustes_ = std::move(aoMudar);
    }

  private:
    void mudou() const;

    std::function<void()> aoFicarLivre_;
    std::shared_ptr<Defaults> defaults_;
    std::function<std::vector<TrustedPeer>()> pareados_;
    std::function<void()> aoMudarAjustes_;
};

}  // namespace quorveline::app
