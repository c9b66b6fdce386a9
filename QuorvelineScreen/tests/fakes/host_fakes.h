/*
 * Records what a host asks for and lets a test play the other side. A session is built from its
 * parameters and reports back through the ganchos in them: receberHello brings it to autorizando,
 * transmitir to transmitindo, and encerrar finishes it. The monitor hands out the tela that the
 * test has placed in it and pushes states to aoMudar through definir. The mutexes are released
 * before a hook or aoMudar is called, because the host may call straight back into the same
 * object.
 */
#pragma once

// Stand-ins for what the screen host drives: sessions that record every call,
// a virtual monitor with a settable state, a channel that keeps its frames.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvelineScreen/host/screen_host.h"

namespace quorveline::testing {

class CanalGravado final : public CanalDeTela {
  public:
    using CanalDeTela::enviar;
    void iniciar(AoReceber, AoTerminar) override {}
    // The completion callback is dropped, so a sender that waits for it is not told that the frame
    // was written.
    void enviar(Bytes frame, AoEscrever) override { frames.push_back(std::move(frame)); }
    std::int64_t bytesEmTransito() const override { return 0; }
    std::int64_t ultimaLeitura() const override { return 0; }
    void fechar(double prazo) override { fechadoCom = prazo; }
    std::vector<Bytes> frames;
    std::optional<double> fechadoCom;
};

// Has to be owned by a shared_ptr before encerrar, transmitir or receberHello is called; otherwise
// shared_from_this throws std::bad_weak_ptr.
class SessaoGravada final : public SessaoDoHost,
                            public std::enable_shared_from_this<SessaoGravada> {
  public:
    explicit SessaoGravada(ParametrosDaSessao p) : p_(std::move(p)) {}

    std::int64_t id() const override { return p_.id; }
    const TrustedPeer& peer() const override { return p_.peer; }
    ScreenTransportKind transporte() const override { return p_.transporte; }
    std::optional<std::uint16_t> portaLoopback() const override { return p_.portaLoopback; }
    ScreenAuthorization autorizacao() const override { return p_.autorizacao; }
    EstadoDaSessao estado() const override {
        std::lock_guard l(m_);
        return estado_;
    }
    std::optional<ScreenHelloPayload> hello() const override {
        std::lock_guard l(m_);
        return hello_;
    }
    std::optional<ScreenMode> modo() const override {
        std::lock_guard l(m_);
        return modo_;
    }
    bool autorizada() const override {
        std::lock_guard l(m_);
        return autorizada_;
    }
    void iniciar() override { iniciada = true; }
    void encerrar(const MotivoDeFim& motivo, std::optional<ScreenBye> bye) override {
        {
            std::lock_guard l(m_);
            // The first reason and BYE are kept and terminou fires once, even if the host and the
            // tablet both end the session.
            if (fim)
                return;
            fim = motivo;
            byeEnviado = bye;
            estado_ = EstadoDaSessao::encerrando;
        }
        p_.ganchos.terminou(shared_from_this(), motivo, std::nullopt);
    }
    bool marcarEstado(EstadoDaSessao e) override {
        std::lock_guard l(m_);
        // The result is true for a real change alone, and encerrando cannot be left this way; a
        // second preparando in a row gives false.
        if (estado_ == EstadoDaSessao::encerrando || estado_ == e)
            return false;
        estado_ = e;
        // Reaching either state counts as authorization, and no later state clears the flag.
        if (e == EstadoDaSessao::aguardandoPermissao || e == EstadoDaSessao::preparando)
            autorizada_ = true;
        return true;
    }
    void enviarEstado(ScreenStateName e) override {
        std::lock_guard l(m_);
        estadosEnviados.push_back(e);
    }
    void atualizarEstado() override { ++atualizacoes; }
    void transmitir(ScreenMode modo, const PedidoDeTela& pedido, std::int64_t numero,
                    std::shared_ptr<MonitorDoHost>) override {
        // Passing through preparando is what sets autorizada_; writing transmitindo directly would
        // leave it false.
        marcarEstado(EstadoDaSessao::preparando);
        {
            std::lock_guard l(m_);
            modo_ = modo;
            estado_ = EstadoDaSessao::transmitindo;
        }
        // Stored before the hook runs, so that whatever the hook calls can already read it.
        transmissao = std::make_tuple(modo, pedido, numero);
        p_.ganchos.mudouEstado(shared_from_this());
    }

    // As the real session does after a valid hello.
    void receberHello(const ScreenHelloPayload& h) {
        {
            std::lock_guard l(m_);
            hello_ = h;
            estado_ = EstadoDaSessao::autorizando;
        }
        // State and hello are both in place before the first hook, and the state change is
        // announced ahead of the hello itself.
        p_.ganchos.mudouEstado(shared_from_this());
        p_.ganchos.recebeuHello(shared_from_this(), h);
    }
    // The tablet ends the session with this reason.
    void terminar(const MotivoDeFim& motivo) { encerrar(motivo, std::nullopt); }

    // These records are read without the mutex, so look at them once the calls that fill them have
    // returned.
    std::optional<MotivoDeFim> fim;
    std::optional<ScreenBye> byeEnviado;
    std::vector<ScreenStateName> estadosEnviados;
    std::optional<std::tuple<ScreenMode, PedidoDeTela, std::int64_t>> transmissao;
    int atualizacoes = 0;
    bool iniciada = false;
    ParametrosDaSessao p_;

  private:
    mutable std::mutex m_;
    EstadoDaSessao estado_ = EstadoDaSessao::aguardandoHello;
    std::optional<ScreenHelloPayload> hello_;
    std::optional<ScreenMode> modo_;
    bool autorizada_ = false;
};

class TelaGravada final : public TelaAberta {
  public:
    std::shared_ptr<FonteDeQuadros> fonte() const override { return nullptr; }
    std::shared_ptr<Codificando> codificador() const override { return nullptr; }
    std::optional<std::uint32_t> displayID() const override { return id; }
    ScreenRect conteudo() const override { return {}; }
    void aplicarPosicao(ScreenPlacement p) override { posicoes.push_back(p); }
    // The co_return makes this a coroutine; it finishes as soon as it is awaited.
    asio::awaitable<void> fechar() override { co_return; }
    std::optional<std::uint32_t> id = 7;
    std::vector<ScreenPlacement> posicoes;
};

class MonitorFalso final : public MonitorDoHost {
  public:
    EstadoDoMonitor estado() const override {
        std::lock_guard l(m_);
        return estado_;
    }
    std::shared_ptr<TelaAberta> telaAtual() const override { return tela; }
    std::optional<ChaveDeTela> chaveAtualOuEmCriacao() const override { return estado().chave; }
    void soltar(std::int64_t dono, std::optional<double> prazo) override {
        std::lock_guard l(m_);
        solturas.emplace_back(dono, prazo);
    }
    void removerAgora() override { ++remocoes; }
    asio::awaitable<TelaAdquirida> adquirir(PedidoDeTela, std::int64_t dono) override {
        {
            // Noted before the check for tela, so failed requests are recorded too. The body runs
            // when the result is awaited, not when adquirir is called.
            std::lock_guard l(m_);
            aquisicoes.push_back(dono);
        }
        if (!tela)
            throw FalhaDeTela::display("sem tela no monitor falso");
        co_return TelaAdquirida{tela, false};
    }
    bool definirEntrega(std::int64_t, FonteDeQuadros::Entrega) override { return false; }
    bool definirEventos(std::int64_t, FonteDeQuadros::Eventos) override { return false; }
    // A hung monitor ignores its deadline until the test lets it go.
    void encerrar(double) override {
        std::unique_lock l(m_);
        // wait gives up the mutex while it blocks, so estado and destravar can still run.
        destravado_.wait(l, [this] { return !travado; });
    }
    void destravar() {
        {
            // Changing travado under the mutex keeps the wake-up from falling between the waiter's
            // check and its sleep.
            std::lock_guard l(m_);
            travado = false;
        }
        destravado_.notify_all();
    }
    void definir(EstadoDoMonitor e) {
        {
            std::lock_guard l(m_);
            estado_ = std::move(e);
        }
        // Calling an empty std::function throws, hence the check. estado() takes the mutex again,
        // which is why the block above has to end first.
        if (aoMudar)
            aoMudar(estado());
    }

    std::function<void(const EstadoDoMonitor&)> aoMudar;
    std::vector<std::pair<std::int64_t, std::optional<double>>> solturas;
    std::atomic<int> remocoes{0};
    std::vector<std::int64_t> aquisicoes;
    std::shared_ptr<TelaGravada> tela;
    bool travado = false;

  private:
    mutable std::mutex m_;
    std::condition_variable destravado_;
    EstadoDoMonitor estado_;
};

class PermissoesFixas final : public VerificadorDePermissoes {
  public:
    bool tem(ScreenPermission p) const override {
        // A permission other than screenRecording gets the acessibilidade answer.
        return p == ScreenPermission::screenRecording ? gravacao.load() : acessibilidade.load();
    }
    // Atomic so that a test can revoke a permission while the host reads it from another thread.
    std::atomic<bool> gravacao{true};
    std::atomic<bool> acessibilidade{true};
};

class InjetorContado final : public InjetorDeToque {
  public:
    void soltarTudo() override { ++solturas; }
    std::atomic<int> solturas{0};
};

}  // namespace quorveline::testing
