#pragma once

#include "QuorvelineApp/ports/notificacoes_port.h"

namespace quorveline::app {

// Mirrored notifications that never reach the desktop: shows nothing and asks
// for no permission; keeps the monitor's action handler it is given.
class NotificacoesSilenciosas final : public NotificacoesPort {
  public:
    void prepararNoInicio() override {}
    void setAoResponderMonitor(RespostaDoMonitor handler) override {
        aoResponderMonitor_ = std::move(handler);
    }
    void mostrar(const NotificationMirrorPayload&, const std::string&,
                 const std::string&) override {}
    void retirar(const std::string&, const std::string&) override {}
    void recusadaPorPreferencia(const std::string&) override {}
    void avisarEnvioAvulso(const std::string&) override {}

  private:
    RespostaDoMonitor aoResponderMonitor_;
};

}  // namespace quorveline::app
