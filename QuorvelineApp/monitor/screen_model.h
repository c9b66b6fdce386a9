#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <QObject>

#include "QuorvelineApp/monitor/avisos_do_monitor.h"
#include "QuorvelineApp/monitor/estado_do_monitor.h"
#include "QuorvelineApp/monitor/permissoes_do_monitor.h"
#include "QuorvelineApp/monitor/usb_screen_linking.h"
#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/shell/quit_handshake.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/common/defaults.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineScreen/host/screen_hosting.h"

namespace quorveline {
class CertificateIdentity;
class TrustStore;
class VerificadorDePermissoes;
struct TrustedPeer;
struct ScreenInviteResponsePayload;
}  // namespace quorveline

namespace quorveline::app {

class ServerPort;

// The consent prompt shown now; only an answer naming its id ends it.
struct PedidoDeConsentimento {
    Uuid id;
    ScreenConsentRequest pedido;
    std::shared_ptr<std::function<void(ScreenConsentAnswer)>> continuacao;
};

// The application's side of the extra display: owns the screen engine and the
// cable link for the whole run, turns their events into the state the menu and
// the monitor windows show, asks for consent, offers tablets on the cable,
// keeps the per-device choices and writes the diagnostics. Main thread only;
// the engine's and the link's events are posted to the Qt loop. `mudou` fires
// after every change of what the views read.
class ScreenModel final : public QObject, public ScreenModelPort {
    Q_OBJECT

  public:
    // The engine's consent prompt: shows it and calls the answer once; the
    // function returned withdraws it (the engine's deadline passed, the tablet
    // went away). Called on the engine's threads.
    using PerguntarConsentimento = std::function<std::function<void()>(
        const ScreenConsentRequest&, std::function<void(ScreenConsentAnswer)>)>;

    // What the engine and its cable link are made from at attachment.
    struct PedidoDoMotor {
        ScreenConfig config;
        PerguntarConsentimento askConsent;
        std::string macDeviceId;
        bool portugues = true;
        // Asks for the control server's loopback port for the cable relay;
        // the answer (the port, or 0 and the error) comes on any thread.
        std::function<void(std::function<void(std::uint16_t, std::exception_ptr)>)> loopbackPort;
    };
    struct Motor {
        std::shared_ptr<ScreenHosting> host;
        std::shared_ptr<UsbScreenLinking> usb;
    };
    using FabricaDoMotor = std::function<Motor(PedidoDoMotor)>;

    // Sends a Wi-Fi invitation; `feito` gets null or the error, on any thread.
    using Convidar = std::function<void(const std::string& deviceId, ::quorveline::ScreenMode,
                                        std::function<void(std::exception_ptr)> feito)>;

    struct Partes {
        std::shared_ptr<Defaults> defaults;
        // Makes the notifier on first use.
        std::function<std::unique_ptr<AvisosDoMonitor>()> avisos;
        std::shared_ptr<PermissoesDoMonitor> permissoes;
        // Tells which permissions are granted now.
        std::shared_ptr<const VerificadorDePermissoes> verificador;
        // The diagnostic log; empty: DiagnosticLog.
        std::function<void(const std::string&)> registrar;
        std::shared_ptr<const Clock> clock;
        // The quit deadline's timer; empty: the Qt loop's.
        Agendar agendar;
        // Empty: this build has no engine, and the model stays detached.
        FabricaDoMotor motor;
        // Empty: invitations go through the attached control server.
        Convidar convidar;
        // The folder for the diagnostic file when none is given.
        std::function<std::optional<std::filesystem::path>()> downloads;
        // The engine's own report, the first lines of the diagnostic file.
        std::function<std::string()> relatorioDoMotor;
        // Whether this computer is a laptop (the set-up window's cable step).
        std::function<bool()> ehNotebook;

        // Only the defaults: no engine, notices or permissions.
        static Partes minimas(std::shared_ptr<Defaults> defaults) {
            Partes p;
            p.defaults = std::move(defaults);
            return p;
        }
    };

    static constexpr std::size_t kLinhasNoAnel = 500;

    explicit ScreenModel(Partes partes, QObject* parent = nullptr);
    ~ScreenModel() override;

    // ---- state ----
    const ScreenState& estado() const { return estado_; }
    const std::vector<OfertaDeCabo>& ofertas() const { return ofertas_; }
    const std::map<std::string, EstadoDoCabo>& cabo() const { return cabo_; }
    const std::optional<std::string>& ofertaNaJanela() const { return ofertaNaJanela_; }
    const std::optional<PedidoDeConsentimento>& consentimento() const { return consentimento_; }
    bool gravacaoConcedida() const { return gravacaoConcedida_; }
    bool acessibilidadeConcedida() const { return acessibilidadeConcedida_; }
    const std::set<ScreenPermission>& faltando() const { return faltando_; }
    const std::optional<std::string>& erroDoConvite() const { return erroDoConvite_; }
    const std::optional<std::string>& avisoDeOcupado() const { return avisoDeOcupado_; }
    int revisao() const { return revisao_; }
    bool toqueLigado() const override { return toqueLigado_; }
    void setToqueLigado(bool ligado) override;
    const std::set<std::string>& sempreNoCabo() const { return sempreNoCabo_; }
    const std::set<std::string>& caboTocado() const { return caboTocado_; }
    const std::deque<std::string>& anel() const { return anel_; }
    bool laptop() const;

    // ---- hooks the app model installs ----
    using AbrirJanela = std::function<void(const std::string&)>;
    void setAbrirJanela(AbrirJanela abrir) override { abrirJanela_ = std::move(abrir); }
    void setFecharJanela(AbrirJanela fechar) override { fecharJanela_ = std::move(fechar); }
    void setTabletsConectados(std::function<std::vector<TabletDoMonitor>()> tablets) override {
        tabletsConectados_ = std::move(tablets);
    }
    void setAbrirPareamento(std::function<void()> abrir) override {
        abrirPareamento_ = std::move(abrir);
    }
    void observar(std::function<void()> aoMudar) override;

    // ---- attachment and events ----
    // The control server started (again): the first call makes the engine.
    void attach(const CertificateIdentity& identity, std::shared_ptr<ServerPort> server,
                std::shared_ptr<TrustStore> trustStore) override;
    void attach(std::shared_ptr<ScreenHosting> host, std::shared_ptr<UsbScreenLinking> usb,
                std::shared_ptr<TrustStore> trustStore);
    void aceitar(ScreenChannelOffer offer) override;
    void atualizarPermissoes() override;
    void pedirGravacao();
    void pedirAcessibilidade();
    // For tests: one event as the streams deliver it.
    void eventoDoMotor(const ScreenEvent& event);
    void eventoDoCabo(const UsbLinkEvent& event);
    void anotar(const std::string& texto);
    // The consent prompt handed to the engine.
    PerguntarConsentimento perguntador();

    // ---- cable offers and policy ----
    void mostrarOferta(const OfertaDeCabo& oferta);
    void tirarOferta(const std::string& serial);
    void abrirJanelaDeOferta(const std::string& serial) override;
    void usarCabo(const std::string& serial, bool sempre) override;
    void naoPerguntar(const std::string& serial);
    void voltarAPerguntar(const std::string& serial) override;
    void tentarDeNovo(const std::string& serial);
    std::set<std::string> seriaisIgnorados() const override;
    UsbPolicy politica() const;
    void reenviarPolitica() override;
    void definirAbrirSozinho(bool ligado, const std::string& deviceId) override;
    void esquecerCabo(const std::string& deviceId) override;
    void abrirPareamento();

    // ---- consent, invitations, choices, quit ----
    // Answers the prompt with that id; another id (a replaced prompt) does nothing.
    void responderConsentimento(const Uuid& id, ScreenConsentAnswer resposta);
    void respostaAoConvite(const std::string& deviceId,
                           const ScreenInviteResponsePayload& r) override;
    void dicaDoCabo(const std::string& deviceId) override;
    static std::string textoDoErroDoConvite(std::exception_ptr erro);
    std::vector<TrustedPeer> tablets() const override;
    void esquecerAparelho(const std::string& deviceId) override;
    void guardarRetomadas(const std::map<std::string, Instante>& grants);
    static std::map<std::string, Instante> retomadasGuardadas(Defaults& defaults, Instante agora);

    // ---- read-outs ----
    bool precisaPreparar() const;
    static std::string linhaDoResumo(const ScreenSessionSummary& s);
    // Writes the diagnostic file; nothing (and one log line) when it cannot.
    std::optional<std::filesystem::path> gerarDiagnostico(
        const std::optional<std::filesystem::path>& pasta = std::nullopt) override;
    // The settings card's steps: the compact form, with the cable step on request.
    std::vector<PassoDePermissao> passosDePermissao(bool mostrarAcessorio) const override;
    void observarAjustes(std::function<void()> aoMudar) override {
        aoMudarAjustes_ = std::move(aoMudar);
    }

    // The monitor model behind the port, or null when the port is another one.
    static ScreenModel* de(ScreenModelPort& port) { return dynamic_cast<ScreenModel*>(&port); }

    // ---- ScreenModelPort ----
    bool temSessao() const override { return estado_.temSessao(); }
    TerminateReply respostaParaSair(std::function<void()> responder) override;
    void trazerJanelas() override;
    void setAoFicarLivre(std::function<void()> action) override {
        aoFicarLivre_ = std::move(action);
    }
    FaseDoMonitor fase() const override;
    std::optional<ScreenSessionInfo> info() const override;
    std::string summary(std::chrono::system_clock::time_point agora) const override;
    bool temHost() const override { return host_ != nullptr; }
    bool podeIniciar() const override;
    std::vector<TabletDoMonitor> tabletsConectados() const override;
    std::vector<std::string> linhasDeAlerta() const override;
    std::optional<ScreenMode> modoGravado(const std::string& deviceId) const override;
    std::optional<ScreenPlacement> posicaoGravada(const std::string& deviceId) const override;
    void usarPeloWiFi(const std::string& deviceId) override;
    void desconectar() override;
    void definirModo(ScreenMode mode, const std::string& deviceId) override;
    void definirPosicao(ScreenPlacement placement, const std::string& deviceId) override;

  signals:
    void mudou();

  private:
    class Saida;
    void registrar(const std::string& texto) const;
    void mudarFase(const ScreenPhase& nova);
    void gravarVinculo(const std::string& serial, const std::string& deviceId);
    void reenviarModosGravados();
    void abrirConsentimento(const Uuid& id, const ScreenConsentRequest& pedido,
                            std::shared_ptr<std::function<void(ScreenConsentAnswer)>> continuacao,
                            bool cancelado);
    void encerrarConsentimento(const Uuid& id, ScreenConsentAnswer resposta,
                               const std::string& motivo);
    AvisosDoMonitor& criarAvisos();
    void abrirJanela(const std::string& id) const;
    void fecharJanela(const std::string& id) const;
    void notificar() {
        Q_EMIT mudou();
        if (aoMudarAjustes_)
            aoMudarAjustes_();
    }
    void postar(std::function<void()> work);

    Partes partes_;
    ScreenState estado_;
    std::vector<OfertaDeCabo> ofertas_;
    std::map<std::string, EstadoDoCabo> cabo_;
    std::optional<std::string> ofertaNaJanela_;
    std::optional<PedidoDeConsentimento> consentimento_;
    bool gravacaoConcedida_ = false;
    bool acessibilidadeConcedida_ = false;
    std::set<ScreenPermission> faltando_;
    std::optional<std::string> erroDoConvite_;
    std::optional<std::string> avisoDeOcupado_;
    int revisao_ = 0;
    bool toqueLigado_ = true;
    std::function<void()> aoMudarAjustes_;
    AbrirJanela abrirJanela_;
    AbrirJanela fecharJanela_;
    std::function<std::vector<TabletDoMonitor>()> tabletsConectados_;
    std::function<void()> abrirPareamento_;
    std::function<void()> aoFicarLivre_;
    std::unique_ptr<AvisosDoMonitor> avisosCriados_;
    std::shared_ptr<ScreenHosting> host_;
    std::shared_ptr<UsbScreenLinking> usb_;
    std::shared_ptr<TrustStore> trustStore_;
    // The control server, read off the main thread by the cable relay.
    struct CaixaDoServidor {
        std::mutex trava;
        std::shared_ptr<ServerPort> servidor;
    };
    std::shared_ptr<CaixaDoServidor> caixaDoServidor_ = std::make_shared<CaixaDoServidor>();
    std::set<std::string> sempreNoCabo_;
    std::set<std::string> caboTocado_;
    std::deque<std::string> anel_;
    std::unique_ptr<QuitEngine> saida_;
    // Set false when the model goes: late engine callbacks do nothing.
    std::shared_ptr<std::atomic<bool>> vivo_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace quorveline::app
