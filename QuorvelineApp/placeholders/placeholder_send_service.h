#pragma once

#include "QuorvelineApp/ports/send_service_port.h"

namespace quorveline::app {

// Stands in for the send service that takes files from the desktop.
class PlaceholderServicoDeEnvio final : public ServicoDeEnvioPort {};

// Stands in for the desktop's services menu, which has nothing to refresh.
class PlaceholderServicesMenu final : public ServicesMenuPort {
  public:
    void definirProvedor(ServicoDeEnvioPort&) override {}
    void atualizar() override {}
};

}  // namespace quorveline::app
