#pragma once

// The life of one screen channel: the tablet's hello, the heartbeat and clock
// samples, "screen.state", streaming with back-pressure and refresh, capture
// events, touches and one end with an optional BYE.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "QuorvelineScreen/host/relogio_remoto.h"
#include "QuorvelineScreen/host/sessao_do_host.h"
#include "QuorvelineScreen/session/tempo_da_sessao.h"

#include <asio/awaitable.hpp>

namespace quorveline {

class LimitesDoDisplay;
class Telemetria;
struct ResultadoDaCodificacao;
struct EventoDaFonte;

// What a session needs beyond what the host gives every session.
struct AmbienteDaSessao {
    std::shared_ptr<TempoDaSessao> tempo;
    // The bounds of the session's display; by default read from RandR and
    // refreshed on reconfiguration.
    std::function<std::shared_ptr<LimitesDoDisplay>(std::uint32_t)> limites;
    bool vigiarReconfiguracao = true;
    // Where the per-frame CSV goes; none for the user's state folder.
    std::optional<std::filesystem::path> pastaDoCsv;
};

// "sessao <id> hello modelo=…": the model escaped and cut to 64 characters.
std::string linhaDoHello(std::int64_t id, const ScreenHelloPayload& hello);
std::string textoDoMotivo(const MotivoDeFim& motivo);
std::string_view nomeDoEstado(EstadoDaSessao estado);

class Sessao final : public SessaoDoHost, public std::enable_shared_from_this<Sessao> {
  public:
    using Fila = TempoDaSessao::Fila;
    static constexpr std::int64_t periodoDoPing = 250'000'000;
    static constexpr std::int64_t silencioMaximo = 3'000'000'000;
    static constexpr std::int64_t prazoDoHello = 5'000'000'000;
    static constexpr std::int64_t prazoDoPreparo = 25'000'000'000;
    static constexpr std::int64_t quietoAteRefresco = 150'000'000;
    static constexpr std::int64_t limiteMinimoDeBytes = 131'072;

    static std::shared_ptr<Sessao> criar(ParametrosDaSessao p, AmbienteDaSessao ambiente);
    ~Sessao() override;

    std::int64_t id() const override { return p_.id; }
    const TrustedPeer& peer() const override { return p_.peer; }
    ScreenTransportKind transporte() const override { return p_.transporte; }
    std::optional<std::uint16_t> portaLoopback() const override { return p_.portaLoopback; }
    ScreenAuthorization autorizacao() const override { return p_.autorizacao; }
    EstadoDaSessao estado() const override;
    std::optional<ScreenHelloPayload> hello() const override;
    std::optional<ScreenMode> modo() const override;
    bool autorizada() const override;

    void iniciar() override;
    void encerrar(const MotivoDeFim& motivo, std::optional<ScreenBye> bye) override;
    bool marcarEstado(EstadoDaSessao estado) override;
    void enviarEstado(ScreenStateName estado) override { enviarEstado(estado, std::nullopt); }
    void enviarEstado(ScreenStateName estado, std::optional<std::string> detalhe);
    void atualizarEstado() override;
    void transmitir(ScreenMode modo, const PedidoDeTela& pedido, std::int64_t numero,
                    std::shared_ptr<MonitorDoHost> monitor) override;

    ScreenInputState estadoDoToque() const;
    const std::shared_ptr<RelogioRemoto>& relogio() const { return relogio_; }
    // The bytes-in-flight limit of the drop rule for a bit rate and frame rate.
    static std::int64_t limiteDeBytes(std::int64_t bitrateKbps, std::int64_t fps);
    // How many frames may go unanswered before new images are dropped.
    static std::int64_t limiteSemRetorno(std::int64_t fps);

    // The session's end hooks run on these; public for the capture and encoder
    // callbacks and for tests.
    void receber(const ScreenWireItem& item, std::int64_t t);
    void eventoDaFonte(const EventoDaFonte& evento);
    void aoCodificar(const ResultadoDaCodificacao& resultado);
    void passoDeRefresco();
    void porSegundo();

  private:
    Sessao(ParametrosDaSessao p, AmbienteDaSessao ambiente);

    void receberJSON(const Bytes& payload);
    void receberPong(const Bytes& payload, std::int64_t t4);
    void receberToque(const ScreenInputEvent& evento);
    void batida();
    void aoTerminarCanal(const FimDoCanal& fim);
    bool marcar(EstadoDaSessao novo);
    void enviarJSON(std::string_view tipo, const Bytes& mensagem);
    void enviarItem(std::uint8_t tipo, const Bytes& payload,
                    CanalDeTela::AoEscrever aoEscrever = {});

    asio::awaitable<void> transmitirAsync(ScreenMode modo, PedidoDeTela pedido, std::int64_t numero,
                                          std::shared_ptr<MonitorDoHost> monitor);
    bool entregar(CaixaDeImagem imagem, std::int64_t tCap, bool novo, bool forcar, bool refresco);
    bool deveDescartar(Telemetria& tel);
    void comecouATransmitir(const std::shared_ptr<Telemetria>& tel);
    void esperarPermissaoERetomar();
    void retomarCaptura(int tentativasRestantes, bool aposPermissao);
    void soltarFonte();

    const ParametrosDaSessao p_;
    const AmbienteDaSessao amb_;
    const std::shared_ptr<TempoDaSessao> tempo_;
    const std::shared_ptr<RelogioRemoto> relogio_ = std::make_shared<RelogioRemoto>();

    mutable std::mutex trava_;
    EstadoDaSessao estado_ = EstadoDaSessao::aguardandoHello;
    std::optional<ScreenHelloPayload> hello_;
    std::optional<ScreenMode> modo_;
    std::int64_t largura_ = 0;
    std::int64_t altura_ = 0;
    std::int64_t fps_ = 60;
    std::int64_t bitrate_ = 0;
    std::int64_t numero_ = 0;
    std::shared_ptr<MonitorDoHost> monitor_;
    std::shared_ptr<TelaAberta> tela_;
    std::shared_ptr<LimitesDoDisplay> limites_;
    ScreenRect conteudo_{0, 0, 1, 1};
    std::shared_ptr<Telemetria> tel_;
    std::optional<MotivoDeFim> motivo_;
    std::int64_t tInicioTransmissao_ = 0;
    std::optional<ScreenStatePayload> ultimoEstadoEnviado_;
    bool semImagem_ = false;
    bool semPermissaoNaCaptura_ = false;
    std::uint32_t proximoFrameId_ = 0;
    bool primeiroEnviado_ = false;
    bool idrPendente_ = true;
    bool idrEmVoo_ = false;
    std::shared_ptr<Agendamento> timerPing_, timerSegundo_, timerRefresco_;
    bool autorizada_ = false;
    std::optional<ScreenInputState> ultimoToqueVisto_;

    // Only on the delivery queue.
    std::int64_t ultimoTCapEntregue_ = 0;
    std::optional<CaixaDeImagem> ultimaImagem_;
    std::int64_t tUltimoQuadroNovo_ = 0;
    std::int64_t tUltimaEntrega_ = 0;
    bool refrescado_ = true;
};

}  // namespace quorveline
