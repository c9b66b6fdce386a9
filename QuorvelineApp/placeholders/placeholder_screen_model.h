#pragma once

#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/shell/quit_handshake.h"

namespace quorveline::app {

// Stands in for the monitor model until the extra display exists: never a
// session, and a quit goes ahead at once (there is no engine to shut down).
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

  private:
    std::function<void()> aoFicarLivre_;
};

}  // namespace quorveline::app
