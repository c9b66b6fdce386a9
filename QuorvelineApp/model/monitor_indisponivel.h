#pragma once

#include <functional>

#include "QuorvelineApp/ports/screen_model_port.h"

namespace quorveline::app {

// The extra display where there is none: never has a session, lets a quit go
// at once and closes every screen channel it is handed.
class MonitorIndisponivel final : public ScreenModelPort {
  public:
    bool temSessao() const override { return false; }
    TerminateReply respostaParaSair(std::function<void()>) override {
        return TerminateReply::terminateNow;
    }
    void usarCabo(const std::string&, bool) override {}
    void trazerJanelas() override {}
    void abrirJanelaDeOferta(const std::string&) override {}
    void setAoFicarLivre(std::function<void()>) override {}
    void aceitar(ScreenChannelOffer offer) override;
};

}  // namespace quorveline::app
