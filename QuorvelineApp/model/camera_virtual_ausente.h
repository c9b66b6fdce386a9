#pragma once

#include "QuorvelineApp/ports/camera_ports.h"

namespace quorveline::app {

// The virtual-camera installer where no camera provider can be installed:
// there is none, and none to update.
class CameraVirtualAusente final : public CameraVirtualPort {
  public:
    Estado estado() const override { return estado_; }
    void setEstado(Estado estado) override { estado_ = estado; }
    bool existe() const override { return false; }
    void atualizarSePreciso(std::function<bool()>) override {}

  private:
    Estado estado_ = Estado::desconhecido;
};

}  // namespace quorveline::app
