#pragma once

#include <QtGlobal>

#include <functional>
#include <string>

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

    // Sets the state from what this process sees now: pronta when the camera is
    // seen; otherwise ausente, unless an installation is under way.
    virtual void conferir() {
        if (existe())
            setEstado(Estado::pronta);
        else if (estado() != Estado::instalando)
            setEstado(Estado::ausente);
    }

    // The user's message of the state falhou; empty otherwise.
    virtual std::string mensagemDaFalha() const { return {}; }
    // The menu's title for the current state.
    virtual std::string rotulo() const { return rotuloDe(estado()); }
    // Installs the camera provider; outcomes move the state on.
    virtual void instalar() {}
    // Relaunches the application so that a new camera becomes visible.
    virtual void reabrir() {}

    static std::string rotuloDe(Estado estado) {
        switch (estado) {
            case Estado::instalando:
                return QT_TRANSLATE_NOOP("Quorveline", "Instalando a câmera virtual…");
            case Estado::esperandoAutorizacao:
                return QT_TRANSLATE_NOOP("Quorveline", "Autorize nas configurações do sistema");
            case Estado::pronta:
                return QT_TRANSLATE_NOOP("Quorveline", "Câmera virtual instalada");
            case Estado::precisaReabrir:
                return QT_TRANSLATE_NOOP("Quorveline", "Reabrir o Quorveline para ativar a câmera");
            default:
                return QT_TRANSLATE_NOOP("Quorveline", "Instalar a câmera virtual…");
        }
    }
};

// The camera sink's start-up calls on the system's camera devices.
class CameraDevicesPort {
  public:
    virtual ~CameraDevicesPort() = default;
    virtual void observarDispositivos() = 0;
    virtual void revelarDispositivosVirtuais() = 0;
};

}  // namespace quorveline::app
