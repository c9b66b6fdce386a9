#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/identity/trusted_peer.h"

namespace quorveline {
class CertificateIdentity;
class TrustStore;
struct ScreenChannelOffer;
struct ScreenInviteResponsePayload;
}  // namespace quorveline

namespace quorveline::app {

class ServerPort;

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

// One step of the extra display's set-up as the permission lists show it.
struct PassoDePermissao {
    // Granted, not granted, or no state to show.
    std::optional<bool> concedida;
    std::string titulo;
    std::string explicacao;
    std::vector<std::string> notas;
    // What is missing, shown while not granted.
    std::string falta;
    // Asks for the permission or opens where it is given; empty: no button.
    std::function<void()> acao;
};

// What the shell, the views and the app model use of the monitor model (the
// application side of the extra display). Main thread only.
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

    // ---- what the settings window reads and changes ----
    // The paired Android devices, in the trust store's order.
    virtual std::vector<TrustedPeer> tablets() const { return {}; }
    // Touch on the tablet drives this computer's pointer ("screen.toque", true when absent).
    virtual bool toqueLigado() const { return true; }
    virtual void setToqueLigado(bool /*ligado*/) {}
    // Whether the device starts as a display by itself when plugged in.
    virtual void definirAbrirSozinho(bool /*ligado*/, const std::string& /*deviceId*/) {}
    // Forgets the cable serials bound to the device.
    virtual void esquecerCabo(const std::string& /*deviceId*/) {}
    // USB serials that no longer ask on the cable.
    virtual std::set<std::string> seriaisIgnorados() const { return {}; }
    virtual void voltarAPerguntar(const std::string& /*serial*/) {}
    // Writes the diagnostics file into `pasta` (the download folder when none);
    // its path, or none when it could not be written.
    virtual std::optional<std::filesystem::path> gerarDiagnostico(
        const std::optional<std::filesystem::path>& /*pasta*/) {
        return std::nullopt;
    }
    // The permission steps in order; the USB-accessory step only when asked for.
    virtual std::vector<PassoDePermissao> passosDePermissao(bool /*mostrarAcessorio*/) const {
        return {};
    }
    // Called after every change of what the settings read above (and of modoGravado).
    virtual void observarAjustes(std::function<void()> /*aoMudar*/) {}

    // ---- what the app model drives ----
    // Called after every change of what the views read.
    virtual void observar(std::function<void()> /*aoMudar*/) {}
    // Opens and closes windows by scene id, for the monitor's prompts.
    virtual void setAbrirJanela(std::function<void(const std::string&)> /*abrir*/) {}
    virtual void setFecharJanela(std::function<void(const std::string&)> /*fechar*/) {}
    // The connected tablets, as the model knows them.
    virtual void setTabletsConectados(std::function<std::vector<TabletDoMonitor>()> /*tablets*/) {}
    virtual void setAbrirPareamento(std::function<void()> /*abrir*/) {}
    // The control server started (again) with this identity and trust store.
    virtual void attach(const CertificateIdentity& /*identity*/,
                        std::shared_ptr<ServerPort> /*server*/,
                        std::shared_ptr<TrustStore> /*trustStore*/) {}
    // A screen channel the control server handed over: taken, or closed when
    // it cannot be.
    virtual void aceitar(ScreenChannelOffer offer) = 0;
    virtual void respostaAoConvite(const std::string& /*deviceId*/,
                                   const ScreenInviteResponsePayload& /*resposta*/) {}
    virtual void dicaDoCabo(const std::string& /*deviceId*/) {}
    // Sends the cable policy again (the trusted devices changed).
    virtual void reenviarPolitica() {}
    // Forgets every choice kept for the device.
    virtual void esquecerAparelho(const std::string& /*deviceId*/) {}
};

}  // namespace quorveline::app
