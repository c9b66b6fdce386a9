#pragma once

#include "QuorvelineApp/ports/camera_ports.h"

namespace quorveline::app {

// Stands in for the virtual-camera installer: no camera provider is installed,
// and there is none to update.
class PlaceholderCameraVirtual final : public CameraVirtualPort {
  public:
    Estado estado() const override { return estado_; }
    void setEstado(Estado estado) override { estado_ = estado; }
    bool existe() const override { return false; }
    void atualizarSePreciso(std::function<bool()>) override {}

  private:
    Estado estado_ = Estado::desconhecido;
};

// Stands in for the camera sink's watch over the system's camera devices.
class PlaceholderCameraDevices final : public CameraDevicesPort {
  public:
    void observarDispositivos() override {}
    void revelarDispositivosVirtuais() override {}
};

}  // namespace quorveline::app
