#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "QuorvelineScreen/host/agendador.h"
#include "QuorvelineScreen/host/observador_do_computador.h"
#include "QuorvelineScreen/host/screen_hosting.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline {

// The app's consent prompt: shows it and calls `responder` once with the
// user's answer. The returned function withdraws it (closing the window);
// a withdrawn prompt may still answer, and that answer is ignored.
using PerguntarConsentimento = std::function<std::function<void()>(
    const ScreenConsentRequest&, std::function<void(ScreenConsentAnswer)> responder)>;
// Which cable link a loopback connection with that local port came from.
using OrigemUsb = std::function<std::optional<UsbOrigin>(std::uint16_t)>;

// Builds the host's single virtual monitor; `aoMudar` receives every state change
// and `telasDormindo` tells whether the computer's displays sleep.
using FabricaDeMonitor = std::function<std::shared_ptr<MonitorDoHost>(
    std::function<void(const EstadoDoMonitor&)> aoMudar, std::function<bool()> telasDormindo)>;

// Everything the host touches of the system, replaceable in tests.
struct DependenciasDoMotor {
    std::shared_ptr<Agendador> agendador;
    std::shared_ptr<VerificadorDePermissoes> permissoes;
    FabricaDeMonitor monitor;
    std::shared_ptr<InjetorDeToque> injetor;
    std::function<bool()> estenderDisponivel;
    // None: the computer's state is not observed.
    std::shared_ptr<ObservadorDoComputador> observador;
    double intervaloDaPermissao = 1.0;
    std::function<void()> acordarTela;
    std::function<bool()> macBloqueado;
    FabricaDeSessao sessao;
    // Warms the encoder up once per run, on the thread it returns (or none);
    // the host joins that thread when it goes. May be empty.
    std::function<std::jthread()> preAquecerCodificador;
};

// Lets a tablet use this computer as an extra display or a mirror: one session
// per channel, admission, consent, resume windows, controls and the phase.
class ScreenHost final : public ScreenHosting, public std::enable_shared_from_this<ScreenHost> {
  public:
    static std::shared_ptr<ScreenHost> criar(ScreenConfig config, PerguntarConsentimento askConsent,
                                             OrigemUsb usbOrigin, DependenciasDoMotor dep);
    ~ScreenHost() override;

    // Virtual displays carry these RandR output properties, written by the
    // display backend; edge drag leaves such outputs out.
    static bool isVirtualDisplay(std::uint32_t vendor, std::uint32_t product);

    EventStream<ScreenEvent>& events() override { return events_; }
    void accept(ScreenChannelOffer offer) override;
    // Takes a ready channel; none after shutdown (the channel got BYE 9).
    std::shared_ptr<SessaoDoHost> aceitar(std::shared_ptr<CanalDeTela> canal, TrustedPeer peer,
                                          ScreenTransportKind transporte,
                                          std::optional<std::uint16_t> portaLoopback,
                                          ScreenAuthorization autorizacao);

    void setMode(ScreenMode mode, const std::string& deviceId) override;
    void setPlacement(ScreenPlacement placement, const std::string& deviceId) override;
    void setTouchEnabled(bool enabled) override;
    void disconnect() override;
    void revoke(const std::string& deviceId) override;
    void bringWindowsBack() override;
    std::map<std::string, Instante> quitResumeGrants() override;
    void shutdown() override;

    ScreenPhase faseAtual();
    void emitirFase();
    void eventoDoMac(ObservadorDoComputador::Evento evento);
    void acordarTela();
    const std::shared_ptr<EstadoDoToque>& toque() const { return toque_; }

    // How long a shutdown waits for the virtual monitor.
    static constexpr double prazoDoEncerramento = 0.9;

  private:
    struct JanelaDeRetomada {
        // None: the device's session holds the active slot now.
        std::optional<Instante> ate;
        friend bool operator==(const JanelaDeRetomada&, const JanelaDeRetomada&) = default;
    };
    // The single pending consent prompt.
    struct PedidoDeConsentimento {
        std::string deviceId;
        std::int64_t sessaoId = 0;
        // Withdraws the app's prompt once it started; both fields are
        // guarded by the host's lock.
        std::function<void()> cancelarTarefa;
        bool tarefaCancelada = false;
        std::shared_ptr<Agendamento> prazo;
        std::function<void(ScreenConsentAnswer)> resolver;
        // Set when the prompt is withdrawn: the waiting admission then stops
        // without admitting or blocking, whatever thread ends the session.
        std::shared_ptr<std::atomic<bool>> retirado = std::make_shared<std::atomic<bool>>(false);
    };
    using Sessao = std::shared_ptr<SessaoDoHost>;

    ScreenHost(ScreenConfig config, PerguntarConsentimento askConsent, OrigemUsb usbOrigin,
               DependenciasDoMotor dep);
    void iniciar();
    GanchosDaSessao ganchos();

    // Admission, in steps joined by continuations: the waits run on the
    // scheduler, never blocking a thread.
    void decidir(Sessao s, ScreenHelloPayload hello);
    void admitir(Sessao s, ScreenHelloPayload hello);
    void aposDesbloqueio(Sessao s, ScreenHelloPayload hello, ScreenMode modo);
    void esperarPermissao(Sessao s, ScreenHelloPayload hello, ScreenMode modo);
    void iniciarTransmissao(Sessao s, const ScreenHelloPayload& hello, ScreenMode modo);
    void recusarOcupado(const Sessao& s, const std::string& nome);
    void esperarDesbloqueio(Sessao s, std::function<void(bool)> continuar);
    void sincronizarBloqueio();
    // Runs `passo` every `intervalo` seconds on the scheduler until it
    // answers true or the host is gone.
    void repetir(double intervalo, std::function<bool()> passo);

    void pedirConsentimento(Sessao s, const ScreenHelloPayload& hello,
                            std::function<void(std::optional<ScreenConsentAnswer>)> continuar);
    void cancelarConsentimento(std::int64_t sessaoId, const std::string& motivo);

    void sessaoTerminou(Sessao s, const MotivoDeFim& motivo,
                        const std::optional<ScreenSessionSummary>& resumo);
    bool retomadaPermitida(const std::string& deviceId, Instante agora) const;
    void agendarFimDaJanela(const std::string& deviceId, double segundos);
    void fecharJanela(const std::string& deviceId);
    void fecharTodasAsJanelas();
    void cancelarExpiracao(const std::string& deviceId);
    void herdarRetomadas(const std::map<std::string, Instante>& grants);

    void auditar(const std::string& texto);
    void emitir(ScreenEvent::Phase phase);
    static ScreenSessionInfo descricao(const SessaoDoHost& s);
    static std::string nome(const SessaoDoHost& s);

    const ScreenConfig config_;
    const PerguntarConsentimento askConsent_;
    const OrigemUsb usbOrigin_;
    const DependenciasDoMotor dep_;
    EventStream<ScreenEvent> events_;
    std::shared_ptr<EstadoDoToque> toque_;
    std::shared_ptr<MonitorDoHost> monitor_;

    std::mutex trava_;
    std::map<std::int64_t, Sessao> sessoes_;
    Sessao ativa_;
    std::int64_t contadorDeIds_ = 0;
    std::int64_t contadorDeSessoes_ = 0;
    std::shared_ptr<PedidoDeConsentimento> consentimento_;
    std::map<std::string, Instante> bloqueados_;
    std::set<std::string> aprovados_;
    std::map<std::string, JanelaDeRetomada> janelas_;
    std::map<std::string, std::shared_ptr<Agendamento>> janelasAgendadas_;
    // The window a device had before a session claimed the slot, given back
    // when that session ends without passing admission.
    std::map<std::int64_t, std::optional<JanelaDeRetomada>> janelasAnteriores_;
    std::map<std::string, ScreenMode> modos_;
    std::map<std::string, ScreenPlacement> posicoes_;
    std::optional<ScreenPhase> ultimaFase_;
    std::optional<ScreenSessionInfo> ultimaInfo_;
    std::optional<Instante> ultimoAcordar_;
    ScreenPauseReason motivoDaCortesia_ = ScreenPauseReason::dropped;
    bool desligado_ = false;
    // The display's removal started by the first shutdown; joined on destruction.
    std::thread remocaoFinal_;
    std::shared_future<void> remocaoFinalFeita_;
    // The encoder's warm-up, if this host started it; joined on destruction.
    std::jthread aquecimento_;
};

}  // namespace quorveline
