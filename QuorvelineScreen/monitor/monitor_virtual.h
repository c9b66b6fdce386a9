#pragma once

// The host's single virtual monitor: hands the open screen to the session
// that streams, keeps it for a courtesy period after that session ends (the
// pointer kept off it), removes it when the period ends, the capture fails or
// the host asks, and never opens a new display while an old one goes away.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <asio/any_io_executor.hpp>

#include "QuorvelineScreen/capture/fonte_de_quadros.h"
#include "QuorvelineScreen/display/regras_do_display.h"
#include "QuorvelineScreen/host/agendador.h"
#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/monitor/tarefa.h"

namespace quorveline {

struct PoliticaDeCortesia {
    // True while the computer's displays sleep: the courtesy then waits.
    std::function<bool()> telasDormindo = [] { return false; };
    bool vigiarCursor = true;
};

// The pointer as the courtesy watch moves it; X11 by default.
struct PonteiroDoMonitor {
    std::function<std::optional<Ponto>()> ler;
    std::function<void(Ponto)> mover;
    std::function<Retangulo(std::uint32_t)> limites;
    static PonteiroDoMonitor doX11();
};

// The clock encerrar measures its deadline on and the pause between its looks
// at the removal: the engine's monotonic clock and a real sleep by default.
struct EsperaDoEncerramento {
    std::function<std::int64_t()> agoraNs;
    std::function<void(std::chrono::nanoseconds)> pausar;
    static EsperaDoEncerramento real();
};

class MonitorVirtual final : public MonitorDoHost,
                             public std::enable_shared_from_this<MonitorVirtual> {
  public:
    using Adquirida = TelaAdquirida;

    static std::shared_ptr<MonitorVirtual> criar(
        asio::any_io_executor executor, std::shared_ptr<RecursosDeTela> recursos,
        std::shared_ptr<Agendador> agendador, PoliticaDeCortesia politica,
        std::function<void(const EstadoDoMonitor&)> aoMudar,
        PonteiroDoMonitor ponteiro = PonteiroDoMonitor::doX11(),
        EsperaDoEncerramento espera = EsperaDoEncerramento::real());

    // Throws FalhaDeTela.
    asio::awaitable<Adquirida> adquirir(PedidoDeTela pedido, std::int64_t dono) override;
    void soltar(std::int64_t dono, std::optional<double> prazo) override;
    // Closes the screen and any pending creation; returns once all is closed.
    asio::awaitable<void> removerTudo();
    void removerAgora() override;
    void encerrar(double prazo) override;

    // The frame source's closures, set only by the screen's owner: a session
    // that lost its screen cannot clear the next owner's.
    bool definirEntrega(std::int64_t dono, FonteDeQuadros::Entrega entrega) override;
    bool definirEventos(std::int64_t dono, FonteDeQuadros::Eventos eventos) override;

    EstadoDoMonitor estado() const override;
    std::shared_ptr<TelaAberta> telaAtual() const override;
    std::optional<ChaveDeTela> chaveAtualOuEmCriacao() const override;

  private:
    using Resultado = std::variant<std::shared_ptr<TelaAberta>, FalhaDeTela>;
    struct Atual {
        ChaveDeTela chave;
        std::shared_ptr<TelaAberta> tela;
        std::optional<std::int64_t> dono;
    };
    struct Criacao {
        ChaveDeTela chave;
        std::shared_ptr<Tarefa<Resultado>> tarefa;
        std::int64_t dono = 0;
        bool descartar = false;
    };
    enum class Desfecho { pronta, descartada, falhou, nenhuma };
    struct Conclusao {
        Desfecho desfecho;
        std::shared_ptr<TelaAberta> tela;
        std::optional<FalhaDeTela> falha;
    };

    MonitorVirtual(asio::any_io_executor executor, std::shared_ptr<RecursosDeTela> recursos,
                   std::shared_ptr<Agendador> agendador, PoliticaDeCortesia politica,
                   std::function<void(const EstadoDoMonitor&)> aoMudar, PonteiroDoMonitor ponteiro,
                   EsperaDoEncerramento espera);

    void mudar(EstadoDoMonitor e);
    asio::awaitable<Resultado> criarTela(PedidoDeTela pedido, std::shared_ptr<TelaAberta> anterior,
                                         std::shared_ptr<Tarefa<Resultado>> criacaoAnterior);
    asio::awaitable<Conclusao> concluir(std::shared_ptr<Tarefa<Resultado>> tarefa);
    asio::awaitable<void> remover(std::shared_ptr<TelaAberta> tela);
    void removerSemEsperar(std::shared_ptr<TelaAberta> tela);
    void venceuCortesia(const std::shared_ptr<TelaAberta>& tela);
    void falhouNaCortesia(const std::shared_ptr<TelaAberta>& tela, const FalhaDaFonte& falha);
    void vigiarCursor(std::uint32_t displayID, std::shared_ptr<TelaAberta> tela);
    void cancelarPrazos();

    const asio::any_io_executor executor_;
    const std::shared_ptr<RecursosDeTela> recursos_;
    const std::shared_ptr<Agendador> agendador_;
    const PoliticaDeCortesia politica_;
    const std::function<void(const EstadoDoMonitor&)> aoMudar_;
    const PonteiroDoMonitor ponteiro_;
    const EsperaDoEncerramento espera_;

    mutable std::mutex trava_;
    std::optional<Atual> atual_;
    std::optional<Criacao> criacao_;
    std::shared_ptr<Agendamento> prazo_;
    std::shared_ptr<Agendamento> vigia_;
    EstadoDoMonitor estado_;
    std::vector<std::shared_ptr<Tarefa<bool>>> remocoes_;
};

}  // namespace quorveline
