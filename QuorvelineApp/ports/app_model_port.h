#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace quorveline::app {

class CameraVirtualPort;
class NotificacoesPort;
class QuickSharePort;
class ScreenModelPort;

// Opens or closes the window scene with the given id.
using WindowAction = std::function<void(const std::string& windowId)>;

// The control server's state as the status item shows it.
struct ServerStatus {
    enum class Kind { running, failed, starting };
    Kind kind = Kind::starting;
    std::uint16_t port = 0;  // running only
    std::string message;     // failed only

    bool operator==(const ServerStatus&) const = default;
};

// What the application shell uses of the app model: its life cycle, the objects
// it owns for the run and the little state the status item shows. Main thread
// only. The model is created once by the application delegate and kept.
class AppModelPort {
  public:
    virtual ~AppModelPort() = default;

    // Begins the diagnostic log, then starts the services; returns at once.
    virtual void start() = 0;
    // Stops the services and the model's tasks.
    virtual void stop() = 0;
    // Registers or drops the clipboard hot key after the user's choice.
    virtual void aplicarAtalho() = 0;

    // A mirror viewer is showing video.
    virtual bool temMirrorViewer() const = 0;

    virtual ScreenModelPort& screen() = 0;
    virtual CameraVirtualPort& cameraVirtual() = 0;
    virtual NotificacoesPort& notificacoes() = 0;
    virtual QuickSharePort& quickShare() = 0;

    // The window opener and closer that code without the scenes goes through;
    // installed once by the status item. Unset, calls through them do nothing.
    virtual void setJanelas(WindowAction abrir, WindowAction fechar) = 0;

    virtual ServerStatus status() const = 0;
    // At least one paired device has an open control session.
    virtual bool algumConectado() const = 0;
    // Called on the main thread whenever status(), algumConectado() or the
    // extra display's session changes.
    virtual void setAoMudar(std::function<void()> observer) = 0;
};

}  // namespace quorveline::app
