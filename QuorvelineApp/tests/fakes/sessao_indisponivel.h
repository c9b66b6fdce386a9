/*
 * Gives the host a session that ends as soon as it starts. The factory puts each set of parameters
 * into a shared session; iniciar logs the channel id and goes straight to encerrar, which says
 * goodbye, closes the channel and reports the end through the terminou hook. Identity getters
 * answer from the parameters, and the streaming calls do nothing.
 */
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/sessao_do_host.h"

namespace quorveline::app::testing {

// Sessions that refuse every channel: each is told "internal error" with a
// plain reason and closed, and the host goes back to idle. For tests that need
// the engine without streaming.
class SessaoIndisponivel final : public SessaoDoHost,
                                 public std::enable_shared_from_this<SessaoIndisponivel> {
  public:
    explicit SessaoIndisponivel(ParametrosDaSessao p) : p_(std::move(p)) {}

    std::int64_t id() const override { return p_.id; }
    const TrustedPeer& peer() const override { return p_.peer; }
    motor::ScreenTransportKind transporte() const override { return p_.transporte; }
    std::optional<std::uint16_t> portaLoopback() const override { return p_.portaLoopback; }
    ScreenAuthorization autorizacao() const override { return p_.autorizacao; }
    EstadoDaSessao estado() const override { return estado_.ler(); }
    std::optional<ScreenHelloPayload> hello() const override { return std::nullopt; }
    std::optional<motor::ScreenMode> modo() const override { return std::nullopt; }
    bool autorizada() const override { return false; }

    void iniciar() override {
        Eventos::registrar("screen sessão indisponível nesta versão: canal " +
                           std::to_string(p_.id) + " fechado");
        encerrar(MotivoDeFim::of(MotivoDeFim::Kind::falhaNoPreparo),
                 ScreenBye(ScreenByeCode::internalError,
                           "a tela estendida ainda não está disponível neste computador"));
    }
    void encerrar(const MotivoDeFim& motivo, std::optional<ScreenBye> bye) override {
        // The atomic exchange lets one caller through, even if two threads close at once. The
        // goodbye, the close and the hook so happen at most once, and the first motive is the one
        // reported.
        if (encerrada_.exchange(true))
            return;
        estado_.gravar(EstadoDaSessao::encerrando);
        if (bye)
            p_.canal->enviar(ScreenFrameType::bye, bye->encode());
        // Comes after the goodbye, which needs the channel still open.
        p_.canal->fechar(0.2);
        // The hook runs last, when the state is already encerrando. shared_from_this throws
        // std::bad_weak_ptr unless a shared_ptr owns the session, hence make_shared in the factory
        // below.
        if (p_.ganchos.terminou)
            p_.ganchos.terminou(shared_from_this(), motivo, std::nullopt);
    }
    bool marcarEstado(EstadoDaSessao) override { return false; }
    void enviarEstado(ScreenStateName) override {}
    void atualizarEstado() override {}
    void transmitir(motor::ScreenMode, const PedidoDeTela&, std::int64_t,
                    std::shared_ptr<MonitorDoHost>) override {}

  private:
    ParametrosDaSessao p_;
    Atomico<EstadoDaSessao> estado_{EstadoDaSessao::aguardandoHello};
    std::atomic<bool> encerrada_{false};
};

inline FabricaDeSessao sessaoIndisponivel() {
    return [](ParametrosDaSessao p) -> std::shared_ptr<SessaoDoHost> {
        return std::make_shared<SessaoIndisponivel>(std::move(p));
    };
}

}  // namespace quorveline::app::testing
