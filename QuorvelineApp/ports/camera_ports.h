#pragma once

#include <functional>

namespace quorveline::app {

// The virtual-camera installer the app model owns.
class CameraVirtualPort {
  public:
    enum class Estado {
        falhou,
        desconhecido,
        ausente,
        instalando,
        esperandoAutorizacao,
        pronta,
        precisaReabrir
    };

    virtual ~CameraVirtualPort() = default;

    virtual Estado estado() const = 0;
    virtual void setEstado(Estado estado) = 0;
    // The system lists the application's virtual camera device.
    virtual bool existe() const = 0;
    // Reinstalls the camera provider when its version differs from the one the
    // application carries; relaunches afterwards only when `podeReabrir` says so.
    virtual void atualizarSePreciso(std::function<bool()> podeReabrir) = 0;
};

// The camera sink's start-up calls on the system's camera devices.
class CameraDevicesPort {
  public:
    virtual ~CameraDevicesPort() = default;
    virtual void observarDispositivos() = 0;
    virtual void revelarDispositivosVirtuais() = 0;
};

}  // namespace quorveline::app
