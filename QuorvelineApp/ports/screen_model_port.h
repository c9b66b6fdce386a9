#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quorveline::app {

// The answer to a request to quit: now, or later through the responder.
enum class TerminateReply { terminateNow, terminateLater };

// Actions of the monitor feature's desktop notifications.
enum class AcaoDeAviso { sempre, soAgora, trazer, abrir };

// The extra display's vocabulary as the menu's monitor block reads it.
enum class ScreenMode { extend, mirror };
enum class ScreenPlacement { left, right };
enum class ScreenTransportKind { usb, wifi };
enum class FaseDoMonitor { awaitingConsent, preparing, streaming, paused, macLocked, failed, idle };

struct ScreenSessionInfo {
    std::string deviceId;
    std::string displayName;
    ScreenTransportKind transport = ScreenTransportKind::wifi;
    ScreenMode mode = ScreenMode::extend;
    bool operator==(const ScreenSessionInfo&) const = default;
};

// A connected tablet that can become the extra display.
struct TabletDoMonitor {
    std::string deviceId;
    std::string nome;
    bool operator==(const TabletDoMonitor&) const = default;
};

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

    // ---- what the menu's monitor block reads and asks; idle until built ----
    virtual FaseDoMonitor fase() const { return FaseDoMonitor::idle; }
    // The session's device in the phases that have one (consent included).
    virtual std::optional<ScreenSessionInfo> info() const { return std::nullopt; }
    // One line on the state at that moment (a pause counts down).
    virtual std::string summary(std::chrono::system_clock::time_point /*agora*/) const {
        return "Usar o tablet como monitor";
    }
    virtual bool temHost() const { return false; }
    virtual bool podeIniciar() const { return false; }
    virtual std::vector<TabletDoMonitor> tabletsConectados() const { return {}; }
    virtual std::vector<std::string> linhasDeAlerta() const { return {}; }
    virtual std::optional<ScreenMode> modoGravado(const std::string& /*deviceId*/) const {
        return std::nullopt;
    }
    virtual std::optional<ScreenPlacement> posicaoGravada(const std::string& /*deviceId*/) const {
        return std::nullopt;
    }
    virtual void usarPeloWiFi(const std::string& /*deviceId*/) {}
    virtual void desconectar() {}
    virtual void definirModo(ScreenMode /*mode*/, const std::string& /*deviceId*/) {}
    virtual void definirPosicao(ScreenPlacement /*placement*/, const std::string& /*deviceId*/) {}
};

}  // namespace quorveline::app
