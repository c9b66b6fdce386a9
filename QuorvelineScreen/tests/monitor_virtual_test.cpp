// The virtual monitor on fakes and the manual scheduler: reattach, join,
// replacement during creation, removal mid-creation, the courtesy while the
// displays sleep, the pointer watch, the owner-only closures and the bounded
// shutdown.
#include <gtest/gtest.h>

#include <stdexcept>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/video/codificador_vt.h"

namespace quorveline {
namespace {

// Takes the virtual monitor through acquiring, courtesy, reattaching, removal and shutdown with
// fake screens and no real time. An acquire that needs a new screen parks in the fake resources on
// a gate, which the test opens or fails with liberar(); girar() then polls the context so that the
// waiting coroutines go on. Outcomes land in a shared Pedido, published states in estados, and
// closes in a counter on each screen. Two clocks are kept apart: avancar() moves the scheduler's,
// while the shutdown's moves by its own pauses.
const Instante inicioDoMonitor{std::chrono::seconds{1'800'000'000}};

// A source that starts and stops at once and produces nothing. It keeps the handlers it was given,
// so a test can see whether one is installed, or call it as a real source would.
class FonteGravada final : public FonteDeQuadros {
  public:
    asio::awaitable<void> iniciar() override { co_return; }
    asio::awaitable<void> parar() override { co_return; }
    void definirEntrega(Entrega e) override {
        std::lock_guard l(m);
        entrega = std::move(e);
    }
    void definirEventos(Eventos e) override {
        std::lock_guard l(m);
        eventos = std::move(e);
    }
    std::mutex m;
    Entrega entrega;
    Eventos eventos;
};

class TelaDoMonitor final : public TelaAberta {
  public:
    explicit TelaDoMonitor(ChaveDeTela c, std::uint32_t id) : chave(std::move(c)), id_(id) {}
    std::shared_ptr<FonteDeQuadros> fonte() const override { return fonteGravada; }
    std::shared_ptr<Codificando> codificador() const override { return nullptr; }
    // A mirror has no display of its own and so reports no id.
    std::optional<std::uint32_t> displayID() const override {
        if (chave.modo == ScreenMode::mirror)
            return std::nullopt;
        return id_;
    }
    ScreenRect conteudo() const override { return {0, 0, chave.largura, chave.altura}; }
    void aplicarPosicao(ScreenPlacement) override {}
    asio::awaitable<void> fechar() override {
        // The body runs when the close is awaited, so this counts closes actually carried out; a
        // screen closed twice would show 2.
        ++fechamentos;
        co_return;
    }
    ChaveDeTela chave;
    std::shared_ptr<FonteGravada> fonteGravada = std::make_shared<FonteGravada>();
    int fechamentos = 0;

  private:
    std::uint32_t id_;
};

// Opens a screen per request once the test lets it (`liberar`), or fails.
class RecursosDoTeste final : public RecursosDeTela {
  public:
    // Gate and request are recorded before the wait, so a test can find them while the opening is
    // still suspended. Index i is the i-th opening asked for; telas grows on success only, so its
    // indices match the gates' just as long as no opening has failed.
    asio::awaitable<std::shared_ptr<TelaAberta>> abrir(PedidoDeTela pedido) override {
        auto portao = std::make_shared<Tarefa<bool>>();
        portoes.push_back(portao);
        pedidos.push_back(pedido);
        const bool ok = co_await portao->esperar();
        if (!ok)
            throw FalhaDeTela::captura("falhou no teste");
        // Ids run 100, 101 and so on, clear of 0, which the bench's bounds function treats as the
        // main display.
        auto tela = std::make_shared<TelaDoMonitor>(pedido.chave,
                                                    100 + static_cast<std::uint32_t>(telas.size()));
        telas.push_back(tela);
        co_return tela;
    }
    // Settles the gate; the tests call girar() afterwards so that the opening and those waiting on
    // it can finish. An index with no request yet throws from at().
    void liberar(std::size_t i, bool ok = true) { portoes.at(i)->concluir(ok); }
    std::vector<std::shared_ptr<Tarefa<bool>>> portoes;
    std::vector<PedidoDeTela> pedidos;
    std::vector<std::shared_ptr<TelaDoMonitor>> telas;
};

// Tests vary the id, the width or the mode to get a different key; two calls with the same
// arguments give equal keys, which is what reattaching and joining depend on.
PedidoDeTela pedidoDoMonitor(std::string id, std::int64_t largura = 2560,
                             ScreenMode modo = ScreenMode::extend) {
    PedidoDeTela p;
    p.chave = {std::move(id), largura, 1600, 60, modo};
    p.modelo = "Tab";
    p.hzDoDisplay = 60;
    p.bitrateKbps = 20000;
    return p;
}

struct BancadaDoMonitor {
    asio::io_context io;
    std::shared_ptr<AgendadorManual> ag = std::make_shared<AgendadorManual>(inicioDoMonitor);
    std::shared_ptr<RecursosDoTeste> recursos = std::make_shared<RecursosDoTeste>();
    std::vector<EstadoDoMonitor> estados;
    bool dormindo = false;
    // Starts inside the virtual display, which spans x from 1920 to 4480, so the courtesy's
    // pointer watch has something to move.
    std::optional<Ponto> ponteiro = Ponto{2000, 100};
    std::vector<Ponto> movimentos;
    std::shared_ptr<MonitorVirtual> monitor;
    // The shutdown's clock: it moves only by the shutdown's own pauses, each of
    // which also runs what is ready on the context.
    std::int64_t relogioNs = 0;

    // The closures capture this, so the bench must stay where it was built: do not copy or move
    // it.
    BancadaDoMonitor() {
        PoliticaDeCortesia politica;
        politica.telasDormindo = [this] { return dormindo; };
        PonteiroDoMonitor p;
        p.ler = [this] { return ponteiro; };
        p.mover = [this](Ponto destino) {
            movimentos.push_back(destino);
            // The move takes effect for the next read; otherwise the watch would find the pointer
            // on the virtual display again at every check.
            ponteiro = destino;
        };
        p.limites = [](std::uint32_t id) {
            // The main display is 1920 by 1080, hence the centre (960, 540) expected later; any
            // other id lies directly to its right.
            return id == 0 ? Retangulo{0, 0, 1920, 1080} : Retangulo{1920, 0, 2560, 1600};
        };
        EsperaDoEncerramento espera;
        espera.agoraNs = [this] { return relogioNs; };
        espera.pausar = [this](std::chrono::nanoseconds d) {
            relogioNs += d.count();
            // A shutdown that never gives up fails here instead of hanging.
            if (relogioNs > 60'000'000'000)
                throw std::runtime_error("o encerramento passou de um minuto");
            // Creations and closes progress during a shutdown only through this poll, since
            // nothing else runs the context meanwhile.
            girar();
        };
        monitor = MonitorVirtual::criar(
            io.get_executor(), recursos, ag, politica,
            [this](const EstadoDoMonitor& e) { estados.push_back(e); }, p, std::move(espera));
    }

    // Once terminou is true, exactly one of ok and falha is set. It stays false while the acquire
    // waits, and also if something other than FalhaDeTela was thrown.
    struct Pedido {
        std::optional<MonitorVirtual::Adquirida> ok;
        std::optional<FalhaDeTela> falha;
        bool terminou = false;
    };
    // Starts an acquire and polls once, so on return it has either finished or is parked at a
    // gate. The result is shared because the coroutine may fill it in long after this call.
    std::shared_ptr<Pedido> adquirir(PedidoDeTela p, std::int64_t dono) {
        auto r = std::make_shared<Pedido>();
        asio::co_spawn(
            io,
            [m = monitor, p, dono, r]() -> asio::awaitable<void> {
                try {
                    r->ok = co_await m->adquirir(p, dono);
                } catch (const FalhaDeTela& f) {
                    r->falha = f;
                }
                r->terminou = true;
            },
            [](std::exception_ptr) {});
        girar();
        return r;
    }
    void girar() {
        // A poll that runs out of work stops the context, and a stopped context runs nothing until
        // restarted. poll() does not block, so a request waiting at a gate cannot hang the test.
        io.restart();
        io.poll();
    }
    std::vector<EstadoDoMonitor::Kind> tipos() const {
        std::vector<EstadoDoMonitor::Kind> k;
        for (const auto& e : estados)
            k.push_back(e.kind);
        return k;
    }
};

using K = EstadoDoMonitor::Kind;

TEST(MonitorVirtual, ReatadaNaCortesiaComAMesmaChave) {
    BancadaDoMonitor b;
    auto a = b.adquirir(pedidoDoMonitor("t1"), 1);
    b.recursos->liberar(0);
    b.girar();
    ASSERT_TRUE(a->ok);
    EXPECT_FALSE(a->ok->reatada);
    b.monitor->soltar(1, 20.0);
    EXPECT_EQ(b.monitor->estado().kind, K::cortesia);
    // The scheduler has not moved yet, so the deadline is exactly the start plus the 20 seconds
    // given.
    EXPECT_EQ(b.monitor->estado().ate, inicioDoMonitor + std::chrono::seconds(20));
    auto tela = b.recursos->telas[0];
    // The session's delivery is gone; a courtesy handler watches for failures.
    EXPECT_FALSE(tela->fonteGravada->entrega);
    EXPECT_TRUE(tela->fonteGravada->eventos);

    // No gate is released for this second acquire: the same key during the courtesy must be
    // answered with the screen already open.
    auto r = b.adquirir(pedidoDoMonitor("t1"), 2);
    ASSERT_TRUE(r->ok);
    EXPECT_TRUE(r->ok->reatada);
    EXPECT_EQ(r->ok->tela, tela);
    EXPECT_FALSE(tela->fonteGravada->eventos);
    EXPECT_EQ(b.tipos(), (std::vector<K>{K::criando, K::ativo, K::cortesia, K::ativo}));
    // Deadline and pointer watch are cancelled.
    EXPECT_EQ(b.ag->pendentes(), 0u);
    // Goes past the old 20 second deadline, which would close the screen now if reattaching had
    // left it scheduled.
    b.ag->avancar(30);
    b.girar();
    EXPECT_EQ(tela->fechamentos, 0);
    // The first session no longer owns it.
    b.monitor->soltar(1, std::nullopt);
    EXPECT_EQ(b.monitor->estado().kind, K::ativo);
    // Session 1 is refused because ownership passed to 2; the owner number, not the key, decides
    // who may set the delivery.
    EXPECT_FALSE(b.monitor->definirEntrega(1, [](CaixaDeImagem, std::int64_t) {}));
    EXPECT_TRUE(b.monitor->definirEntrega(2, [](CaixaDeImagem, std::int64_t) {}));
    EXPECT_TRUE(tela->fonteGravada->entrega);
}

TEST(MonitorVirtual, OutroTamanhoFechaAAntesDeAbrir) {
    BancadaDoMonitor b;
    b.adquirir(pedidoDoMonitor("t1"), 1);
    b.recursos->liberar(0);
    b.girar();
    b.monitor->soltar(1, 20.0);
    // Only the width differs, 1920 against 2560, and that is enough for another key. The old
    // screen is already closed when this returns, while the new one still waits at gate 1.
    auto r = b.adquirir(pedidoDoMonitor("t1", 1920), 2);
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
    ASSERT_EQ(b.recursos->portoes.size(), 2u);
    b.recursos->liberar(1);
    b.girar();
    ASSERT_TRUE(r->ok);
    EXPECT_FALSE(r->ok->reatada);
    // A removal that ends while a creation waits leaves the state to it.
    EXPECT_EQ(b.tipos(), (std::vector<K>{K::criando, K::ativo, K::cortesia, K::removendo,
                                         K::criando, K::ativo}));
}

TEST(MonitorVirtual, DuasSessoesNaMesmaCriacaoRecebemAMesmaTela) {
    BancadaDoMonitor b;
    auto a = b.adquirir(pedidoDoMonitor("t1"), 1);
    auto c = b.adquirir(pedidoDoMonitor("t1"), 2);
    // The second request joined the creation under way instead of opening a screen of its own.
    EXPECT_EQ(b.recursos->portoes.size(), 1u);
    b.recursos->liberar(0);
    b.girar();
    ASSERT_TRUE(a->ok && c->ok);
    EXPECT_EQ(a->ok->tela, c->ok->tela);
    // The later one owns it.
    b.monitor->soltar(1, std::nullopt);
    EXPECT_EQ(b.monitor->estado().kind, K::ativo);
    // The owner leaves without a courtesy period, so the screen closes as soon as the context is
    // polled.
    b.monitor->soltar(2, std::nullopt);
    b.girar();
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
    EXPECT_EQ(b.monitor->estado().kind, K::ausente);
}

TEST(MonitorVirtual, OutraChaveDuranteACriacaoSubstitui) {
    BancadaDoMonitor b;
    auto a = b.adquirir(pedidoDoMonitor("t1"), 1);
    auto c = b.adquirir(pedidoDoMonitor("t2"), 2);
    // The first screen opens and is closed before the second is opened.
    b.recursos->liberar(0);
    b.girar();
    // The first session gets a failure although its screen did open, because the key was replaced
    // while it waited.
    ASSERT_TRUE(a->falha);
    EXPECT_EQ(a->falha->description(), "display: substituída durante a criação");
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
    ASSERT_EQ(b.recursos->portoes.size(), 2u);
    b.recursos->liberar(1);
    b.girar();
    ASSERT_TRUE(c->ok);
    EXPECT_EQ(c->ok->tela, b.recursos->telas[1]);
}

TEST(MonitorVirtual, RemoverAgoraDuranteACriacao) {
    BancadaDoMonitor b;
    auto a = b.adquirir(pedidoDoMonitor("t1"), 1);
    bool terminou = false;
    asio::co_spawn(
        b.io,
        [&]() -> asio::awaitable<void> {
            co_await b.monitor->removerTudo();
            terminou = true;
        },
        asio::detached);
    b.girar();
    // The removal cannot finish while the opening is pending: it has to wait for the screen to
    // exist in order to close it.
    EXPECT_FALSE(terminou);
    b.recursos->liberar(0);
    b.girar();
    EXPECT_TRUE(terminou);
    ASSERT_TRUE(a->falha);
    // texto() is the bare message, while description() in the previous test puts "display: "
    // before it.
    EXPECT_EQ(a->falha->texto(), "substituída durante a criação");
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
    EXPECT_EQ(b.monitor->estado().kind, K::ausente);
}

// Waiting, before and after the result, leaves the task's owners as they were.
TEST(MonitorVirtual, EsperarATarefaNaoMexeNosDonos) {
    asio::io_context io;
    auto tarefa = std::make_shared<Tarefa<int>>();
    // The extra owners keep the count above one, so a stray release would show up as a lower
    // number instead of freeing the task at once.
    const auto outroDono = tarefa;
    const auto maisUm = tarefa;
    std::vector<int> vistos;
    const auto esperarUmaVez = [&] {
        asio::co_spawn(
            io,
            [tarefa, &vistos]() -> asio::awaitable<void> {
                vistos.push_back(co_await tarefa->esperar());
            },
            asio::detached);
    };
    // This wait parks before there is a result; the one after concluir() finds it ready. Both must
    // deliver 7.
    esperarUmaVez();
    io.poll();
    tarefa->concluir(7);
    esperarUmaVez();
    io.restart();
    io.poll();
    EXPECT_EQ(vistos, (std::vector<int>{7, 7}));
    // The three owners named here; the copies held by the two coroutines are gone once they
    // finish.
    EXPECT_EQ(tarefa.use_count(), 3);
}

// A tablet that reconnects after its display was removed: each take waits on
// the creation's task, so every reference it holds must balance (a stray
// release freed the task under the next take).
TEST(MonitorVirtual, AdquirirRemoverEAdquirirDeNovo) {
    BancadaDoMonitor b;
    // Each round uses a new gate, a new screen and a new owner, 1 to 3, with the same key. A
    // removed screen must not be reattached.
    for (std::size_t i = 0; i < 3; ++i) {
        auto a = b.adquirir(pedidoDoMonitor("t1"), static_cast<std::int64_t>(i + 1));
        ASSERT_EQ(b.recursos->portoes.size(), i + 1);
        b.recursos->liberar(i);
        b.girar();
        ASSERT_TRUE(a->ok);
        EXPECT_FALSE(a->ok->reatada);
        EXPECT_EQ(a->ok->tela, b.recursos->telas[i]);
        EXPECT_EQ(b.monitor->estado().kind, K::ativo);
        b.monitor->removerAgora();
        b.girar();
        EXPECT_EQ(b.recursos->telas[i]->fechamentos, 1);
        EXPECT_EQ(b.monitor->estado().kind, K::ausente);
        EXPECT_FALSE(b.monitor->telaAtual());
        // Nothing of the key may remain, or the next round would join or reattach instead of
        // creating.
        EXPECT_FALSE(b.monitor->chaveAtualOuEmCriacao());
    }
    EXPECT_EQ(b.tipos(), (std::vector<K>{K::criando, K::ativo, K::removendo, K::ausente, K::criando,
                                         K::ativo, K::removendo, K::ausente, K::criando, K::ativo,
                                         K::removendo, K::ausente}));
}

TEST(MonitorVirtual, FalhaNaAberturaVoltaAAusente) {
    BancadaDoMonitor b;
    auto a = b.adquirir(pedidoDoMonitor("t1"), 1);
    b.recursos->liberar(0, false);
    b.girar();
    ASSERT_TRUE(a->falha);
    EXPECT_EQ(a->falha->description(), "captura: falhou no teste");
    // No removal state in between: the opening failed, so there is no screen to close.
    EXPECT_EQ(b.tipos(), (std::vector<K>{K::criando, K::ausente}));
}

TEST(MonitorVirtual, CortesiaEsperaAsTelasAcordaremEVigiaOPonteiro) {
    BancadaDoMonitor b;
    b.adquirir(pedidoDoMonitor("t1"), 1);
    b.recursos->liberar(0);
    b.girar();
    b.monitor->soltar(1, 20.0);
    // The pointer sits on the virtual display: moved to the main centre.
    b.ag->avancar(0.25);
    ASSERT_EQ(b.movimentos.size(), 1u);
    EXPECT_EQ(b.movimentos[0], (Ponto{960, 540}));
    // Puts the pointer back on the virtual display to show that the watch keeps going after its
    // first move.
    b.ponteiro = Ponto{2100, 50};
    b.ag->avancar(0.25);
    EXPECT_EQ(b.movimentos.size(), 2u);
    b.dormindo = true;
    // 0.25 + 0.25 + 19.5 reaches the 20 second deadline exactly. With the displays asleep the
    // courtesy is kept, and it still is 6 seconds later.
    b.ag->avancar(19.5);
    b.girar();
    EXPECT_EQ(b.monitor->estado().kind, K::cortesia);
    b.ag->avancar(6);
    b.girar();
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 0);
    b.dormindo = false;
    // The removal does not follow at the moment of waking but at a later check, which must come
    // within these 2 seconds.
    b.ag->avancar(2);
    b.girar();
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
    EXPECT_EQ(b.monitor->estado().kind, K::ausente);
}

TEST(MonitorVirtual, FalhaDaCapturaNaCortesiaRemove) {
    BancadaDoMonitor b;
    b.adquirir(pedidoDoMonitor("t1"), 1);
    b.recursos->liberar(0);
    b.girar();
    b.monitor->soltar(1, 60.0);
    // Calls the courtesy's own handler, as a failing source would. The scheduler is not advanced,
    // so the 60 second deadline cannot be what closes the screen.
    b.recursos->telas[0]->fonteGravada->eventos(
        EventoDaFonte::falhou({FalhaDaFonte::Kind::outra, "captura parou: x"}));
    b.girar();
    EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
}

// Two ways to get no courtesy: an extended display released without a deadline, and a mirror,
// whose 20 seconds are ignored.
TEST(MonitorVirtual, SemPrazoOuEspelhoRemoveNaHora) {
    for (const auto& [modo, prazo] : {std::pair{ScreenMode::extend, std::optional<double>{}},
                                      std::pair{ScreenMode::mirror, std::optional<double>{20.0}}}) {
        BancadaDoMonitor b;
        b.adquirir(pedidoDoMonitor("t1", 2560, modo), 1);
        b.recursos->liberar(0);
        b.girar();
        // Session 2 does not own the screen, so its release changes nothing.
        b.monitor->soltar(2, std::nullopt);
        EXPECT_EQ(b.monitor->estado().kind, K::ativo);
        b.monitor->soltar(1, prazo);
        b.girar();
        EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
        // A repeated release by the former owner must not close the screen a second time.
        b.monitor->soltar(1, prazo);
        b.girar();
        EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
    }
}

TEST(MonitorVirtual, EncerrarRespeitaOPrazo) {
    constexpr std::int64_t umaPausa = 20'000'000;
    {
        // The creation is never released, so the shutdown must give up at its
        // deadline, not one pause later.
        BancadaDoMonitor b;
        b.adquirir(pedidoDoMonitor("t1"), 1);
        b.monitor->encerrar(0.3);
        EXPECT_GE(b.relogioNs, 300'000'000);
        // With 20 ms pauses, fifteen bring the clock to 300 ms; a sixteenth would make it 320 and
        // fail here.
        EXPECT_LT(b.relogioNs, 300'000'000 + umaPausa);
        EXPECT_EQ(b.recursos->telas.size(), 0u);
    }
    {
        // An open screen closes at once: the shutdown returns without waiting
        // for the deadline.
        BancadaDoMonitor b;
        b.adquirir(pedidoDoMonitor("t1"), 1);
        b.recursos->liberar(0);
        b.girar();
        ASSERT_EQ(b.recursos->telas.size(), 1u);
        b.monitor->encerrar(0.3);
        // Allows for one pause, whose poll lets the close run; waiting out the deadline would show
        // 300 ms.
        EXPECT_LE(b.relogioNs, umaPausa);
        EXPECT_EQ(b.recursos->telas[0]->fechamentos, 1);
        EXPECT_EQ(b.monitor->estado().kind, K::ausente);
    }
    {
        // A negative deadline is none.
        BancadaDoMonitor b;
        b.adquirir(pedidoDoMonitor("t1"), 1);
        b.monitor->encerrar(-5);
        // The clock moves by pauses alone, so zero means the shutdown gave up without waiting,
        // though the creation was still pending.
        EXPECT_EQ(b.relogioNs, 0);
    }
}

}  // namespace
}  // namespace quorveline
