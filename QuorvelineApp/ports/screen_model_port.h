#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quorveline::app {

// The answer to a request to quit: now, or later through the responder.
enum class TerminateReply { terminateNow, terminateLater };

// Actions of the monitor feature's desktop notifications.
enum class AcaoDeAviso { sempre, soAgora, trazer, abrir };

// What the shell uses of the monitor model (the application side of the extra
// display). Main thread only.
class ScreenModelPort {
  public:
    virtual ~ScreenModelPort() = default;

    // The extra display has a session (preparing, streaming, paused or locked).
    virtual bool temSessao() const = 0;

    // The quit handshake: terminate now, or later once the extra display has shut
    // down (at most about a second), when `responder` is called exactly once on
    // the main thread.
    virtual TerminateReply respostaParaSair(std::function<void()> responder) = 0;

    virtual void usarCabo(const std::string& serial, bool sempre) = 0;
    virtual void trazerJanelas() = 0;
    virtual void abrirJanelaDeOferta(const std::string& serial) = 0;
    // Re-reads the screen-capture and input permissions.
    virtual void atualizarPermissoes() {}

    // Called each time the phase leaves a session for one without.
    virtual void setAoFicarLivre(std::function<void()> action) = 0;
};

}  // namespace quorveline::app
