/*
 * Holds one current screen and moves it through creation, use, courtesy and removal. adquirir
 * reuses the screen, joins a running creation or starts a replacement; criarTela clears the way
 * and opens, and concluir settles the result. soltar removes the screen or starts a courtesy,
 * which ends by a new adquirir, the deadline, a capture failure or removerTudo. The current
 * screen, the creation, the removals and the timers are guarded by trava_, which is released
 * before waiting on a coroutine or calling aoMudar_.
 */
#include "QuorvelineScreen/monitor/monitor_virtual.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

#include <X11/Xlib.h>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/display/x11/conexao_de_displays.h"
#include "QuorvelineScreen/host/eventos.h"

namespace quorveline {

namespace {

EstadoDoMonitor estadoCom(EstadoDoMonitor::Kind k, std::optional<ChaveDeTela> chave = std::nullopt,
                          std::optional<Instante> ate = std::nullopt) {
    return {k, std::move(chave), ate};
}

std::string textoDoId(const std::shared_ptr<TelaAberta>& tela) {
    const auto id = tela->displayID();
    return id ? std::to_string(*id) : "nil";
}

}  // namespace

PonteiroDoMonitor PonteiroDoMonitor::doX11() {
    PonteiroDoMonitor p;
    p.ler = []() -> std::optional<Ponto> {
        return ConexaoDeDisplays::compartilhada().usar([](Display* x) -> std::optional<Ponto> {
            if (!x)
                return std::nullopt;
            Window raiz = 0, filho = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mascara = 0;
            // False means the pointer is on another X screen, where these coordinates would not
            // apply.
            if (!XQueryPointer(x, DefaultRootWindow(x), &raiz, &filho, &rx, &ry, &wx, &wy,
                               &mascara))
                return std::nullopt;
            return Ponto{static_cast<double>(rx), static_cast<double>(ry)};
        });
    };
    p.mover = [](Ponto destino) {
        ConexaoDeDisplays::compartilhada().usar([destino](Display* x) {
            if (!x)
                return;
            // With no source window the move is unconditional, and with the root as destination
            // the coordinates are absolute.
            XWarpPointer(x, None, DefaultRootWindow(x), 0, 0, 0, 0,
                         static_cast<int>(std::lround(destino.x)),
                         static_cast<int>(std::lround(destino.y)));
            XFlush(x);
        });
    };
    p.limites = [](std::uint32_t id) { return limitesDoDisplay(id); };
    return p;
}

// Gives encerrar its clock and its sleep; the clock is monotonic, so changing the system time does
// not stretch the wait.
EsperaDoEncerramento EsperaDoEncerramento::real() {
    EsperaDoEncerramento e;
    e.agoraNs = [] { return MonotonicEngineClock().nanos(); };
    e.pausar = [](std::chrono::nanoseconds d) { std::this_thread::sleep_for(d); };
    return e;
}

std::shared_ptr<MonitorVirtual> MonitorVirtual::criar(
    asio::any_io_executor executor, std::shared_ptr<RecursosDeTela> recursos,
    std::shared_ptr<Agendador> agendador, PoliticaDeCortesia politica,
    std::function<void(const EstadoDoMonitor&)> aoMudar, PonteiroDoMonitor ponteiro,
    EsperaDoEncerramento espera) {
    // The object must be owned by a shared_ptr, since its methods call shared_from_this and
    // weak_from_this.
    return std::shared_ptr<MonitorVirtual>(new MonitorVirtual(
        std::move(executor), std::move(recursos), std::move(agendador), std::move(politica),
        std::move(aoMudar), std::move(ponteiro), std::move(espera)));
}

MonitorVirtual::MonitorVirtual(asio::any_io_executor executor,
                               std::shared_ptr<RecursosDeTela> recursos,
                               std::shared_ptr<Agendador> agendador, PoliticaDeCortesia politica,
                               std::function<void(const EstadoDoMonitor&)> aoMudar,
                               PonteiroDoMonitor ponteiro, EsperaDoEncerramento espera)
    : executor_(std::move(executor)),
      recursos_(std::move(recursos)),
      agendador_(std::move(agendador)),
      politica_(std::move(politica)),
      aoMudar_(std::move(aoMudar)),
      ponteiro_(std::move(ponteiro)),
      espera_(std::move(espera)) {}

// Stores the state under the lock but calls aoMudar_ after releasing it, so the callback can query
// the monitor. An unchanged state is not reported. Callers must not hold trava_.
void MonitorVirtual::mudar(EstadoDoMonitor e) {
    {
        std::lock_guard lock(trava_);
        if (e == estado_)
            return;
        estado_ = e;
    }
    if (aoMudar_)
        aoMudar_(e);
}

EstadoDoMonitor MonitorVirtual::estado() const {
    std::lock_guard lock(trava_);
    return estado_;
}

std::shared_ptr<TelaAberta> MonitorVirtual::telaAtual() const {
    std::lock_guard lock(trava_);
    return atual_ ? atual_->tela : nullptr;
}

std::optional<ChaveDeTela> MonitorVirtual::chaveAtualOuEmCriacao() const {
    std::lock_guard lock(trava_);
    // During a replacement atual_ is already empty, so the key of the coming screen is reported.
    if (atual_)
        return atual_->chave;
    if (criacao_)
        return criacao_->chave;
    return std::nullopt;
}

// Takes no lock itself: the caller must hold trava_.
void MonitorVirtual::cancelarPrazos() {
    if (prazo_)
        prazo_->cancelar();
    if (vigia_)
        vigia_->cancelar();
    prazo_.reset();
    vigia_.reset();
}

asio::awaitable<MonitorVirtual::Adquirida> MonitorVirtual::adquirir(PedidoDeTela pedido,
                                                                    std::int64_t dono) {
    const ChaveDeTela chave = pedido.chave;
    std::shared_ptr<TelaAberta> reatada;
    std::shared_ptr<Tarefa<Resultado>> tarefa;
    std::shared_ptr<TelaAberta> anterior;
    std::shared_ptr<Tarefa<Resultado>> criacaoAnterior;
    bool nova = false;
    {
        std::lock_guard lock(trava_);
        // The whole key must match: the same device asking for 30 instead of 60 fps gets a new
        // screen.
        if (atual_ && atual_->chave == chave) {
            cancelarPrazos();
            // No owner means courtesy, when the source still carries the failure handler set by
            // soltar. It is removed so that a failure no longer counts as one in courtesy.
            if (!atual_->dono)
                if (auto fonte = atual_->tela->fonte())
                    fonte->definirEventos(nullptr);
            atual_->dono = dono;
            reatada = atual_->tela;
        } else if (criacao_ && criacao_->chave == chave) {
            // The latest caller becomes the owner, and clearing the mark rescues a creation that
            // removerTudo had meant to discard.
            criacao_->dono = dono;
            criacao_->descartar = false;
            tarefa = criacao_->tarefa;
        } else {
            if (atual_)
                anterior = atual_->tela;
            if (criacao_)
                criacaoAnterior = criacao_->tarefa;
            // The old screen leaves atual_ and the new creation enters criacao_ under one lock, so
            // another caller with the same key joins it instead of opening a second screen. The
            // slow closing is left to criarTela.
            atual_.reset();
            cancelarPrazos();
            tarefa = std::make_shared<Tarefa<Resultado>>();
            criacao_ = Criacao{chave, tarefa, dono, false};
            nova = true;
        }
    }
    if (reatada) {
        mudar(estadoCom(EstadoDoMonitor::Kind::ativo, chave));
        co_return Adquirida{reatada, true};
    }
    if (nova) {
        // Creation runs in its own coroutine because several callers may wait on the same tarefa;
        // `self` keeps the monitor alive until it ends.
        asio::co_spawn(
            executor_,
            [self = shared_from_this(), pedido, anterior, criacaoAnterior,
             tarefa]() -> asio::awaitable<void> {
                tarefa->concluir(co_await self->criarTela(pedido, anterior, criacaoAnterior));
            },
            asio::detached);
    }
    auto c = co_await concluir(tarefa);
    switch (c.desfecho) {
        case Desfecho::pronta:
            mudar(estadoCom(EstadoDoMonitor::Kind::ativo, chave));
            co_return Adquirida{c.tela, false};
        case Desfecho::descartada:
            // concluir hands a discarded screen to just one waiter, and that waiter has to close
            // it.
            co_await remover(c.tela);
            throw FalhaDeTela::display("substituída durante a criação");
        // The screen was opened but is not current: whoever replaced or discarded it sees to its
        // removal.
        case Desfecho::nenhuma:
            throw FalhaDeTela::display("substituída durante a criação");
        case Desfecho::falhou:
            break;
    }
    bool vazio = false;
    {
        std::lock_guard lock(trava_);
        // If a newer creation or screen is in place, its state must not be overwritten with
        // `ausente`.
        vazio = !atual_ && !criacao_;
    }
    if (vazio)
        mudar(estadoCom(EstadoDoMonitor::Kind::ausente));
    throw *c.falha;
}

asio::awaitable<MonitorVirtual::Resultado> MonitorVirtual::criarTela(
    PedidoDeTela pedido, std::shared_ptr<TelaAberta> anterior,
    std::shared_ptr<Tarefa<Resultado>> criacaoAnterior) {
    // The order keeps displays from overlapping: close the old screen, wait out the superseded
    // creation, then wait for removals already running, and only then open.
    if (anterior)
        co_await remover(anterior);
    if (criacaoAnterior) {
        auto r = co_await criacaoAnterior->esperar();
        // A superseded creation may still succeed. adquirir has replaced criacao_, so concluir can
        // no longer adopt this screen and it is closed here.
        if (auto* tela = std::get_if<std::shared_ptr<TelaAberta>>(&r))
            co_await remover(*tela);
    }
    std::vector<std::shared_ptr<Tarefa<bool>>> emCurso;
    {
        std::lock_guard lock(trava_);
        // Copied because remover erases entries as they finish and the lock cannot be held across
        // the waits.
        emCurso = remocoes_;
    }
    for (auto& t : emCurso)
        co_await t->esperar();
    mudar(estadoCom(EstadoDoMonitor::Kind::criando, pedido.chave));
    std::optional<FalhaDeTela> falha;
    try {
        co_return co_await recursos_->abrir(pedido);
    } catch (const FalhaDeTela& f) {
        // Failures become a value in the shared result, so that each waiter can throw its own
        // copy; other standard exceptions are wrapped as display failures.
        falha = f;
    } catch (const std::exception& e) {
        falha = FalhaDeTela::display(e.what());
    }
    co_return *falha;
}

asio::awaitable<MonitorVirtual::Conclusao> MonitorVirtual::concluir(
    std::shared_ptr<Tarefa<Resultado>> tarefa) {
    // The wait comes before the lock; several waiters may resume here in any order.
    const Resultado r = co_await tarefa->esperar();
    std::lock_guard lock(trava_);
    const auto* tela = std::get_if<std::shared_ptr<TelaAberta>>(&r);
    // The first waiter to arrive takes criacao_ and settles it; later ones find it gone and go by
    // atual_ below.
    if (criacao_ && criacao_->tarefa == tarefa) {
        const Criacao c = *criacao_;
        criacao_.reset();
        if (!tela)
            co_return Conclusao{Desfecho::falhou, nullptr, std::get<FalhaDeTela>(r)};
        if (c.descartar || atual_)
            co_return Conclusao{Desfecho::descartada, *tela, std::nullopt};
        // The owner is read now, not when creation began: if session 7 starts it and 9 joins, both
        // receive the screen but 9 owns it.
        atual_ = Atual{c.chave, *tela, c.dono};
        co_return Conclusao{Desfecho::pronta, *tela, std::nullopt};
    }
    if (!tela)
        co_return Conclusao{Desfecho::falhou, nullptr, std::get<FalhaDeTela>(r)};
    // An earlier waiter has already made this screen current, so this one shares the success.
    if (atual_ && atual_->tela == *tela)
        co_return Conclusao{Desfecho::pronta, *tela, std::nullopt};
    co_return Conclusao{Desfecho::nenhuma, nullptr, std::nullopt};
}

void MonitorVirtual::soltar(std::int64_t dono, std::optional<double> prazo) {
    ChaveDeTela chave;
    std::shared_ptr<TelaAberta> tela;
    {
        std::lock_guard lock(trava_);
        // A screen in courtesy has no owner, so releasing it twice does nothing the second time.
        if (!atual_ || !atual_->dono || *atual_->dono != dono)
            return;
        chave = atual_->chave;
        tela = atual_->tela;
    }
    const auto id = tela->displayID();
    // Courtesy needs a period, extend mode and a display id; lacking one of them, the screen is
    // removed at once.
    if (!prazo || chave.modo == ScreenMode::mirror || !id) {
        {
            std::lock_guard lock(trava_);
            if (atual_ && atual_->tela == tela)
                atual_.reset();
        }
        removerSemEsperar(tela);
        return;
    }
    // This instant is for the reported state; the expiry itself comes from the timer set below.
    const Instante ate =
        agendador_->agora() + std::chrono::duration_cast<Instante::duration>(duracaoDe(*prazo));
    std::weak_ptr<MonitorVirtual> fraco = weak_from_this();
    {
        std::lock_guard lock(trava_);
        atual_->dono.reset();
        if (auto fonte = tela->fonte()) {
            // Frames stop going to the session that left, while the source itself stays open for a
            // quick return.
            fonte->definirEntrega(nullptr);
            // Weak, because a strong reference held by the screen's own source could keep the
            // screen alive.
            std::weak_ptr<TelaAberta> telaFraca = tela;
            fonte->definirEventos([fraco, telaFraca](const EventoDaFonte& e) {
                // Other events have no listener during courtesy; only a failure with its reason
                // ends it.
                if (e.kind != EventoDaFonte::Kind::falhou || !e.falha)
                    return;
                auto self = fraco.lock();
                auto t = telaFraca.lock();
                if (self && t)
                    self->falhouNaCortesia(t, *e.falha);
            });
        }
        if (prazo_)
            prazo_->cancelar();
        std::weak_ptr<TelaAberta> telaFraca = tela;
        prazo_ = agendador_->agendar(*prazo, [fraco, telaFraca] {
            auto self = fraco.lock();
            auto t = telaFraca.lock();
            if (self && t)
                self->venceuCortesia(t);
        });
    }
    // The logged period is cut to whole seconds: 12.7 appears as 12.
    Eventos::registrar("cortesia display=" + std::to_string(*id) +
                       " prazo_s=" + std::to_string(static_cast<std::int64_t>(*prazo)));
    mudar(estadoCom(EstadoDoMonitor::Kind::cortesia, chave, ate));
    if (politica_.vigiarCursor)
        vigiarCursor(*id, tela);
}

void MonitorVirtual::venceuCortesia(const std::shared_ptr<TelaAberta>& tela) {
    // While the displays sleep, expiry is put off and tested again every 2 seconds. With a 30 s
    // period and displays awake again at 31 s, the screen goes at 32 s, later than the `ate`
    // reported.
    if (politica_.telasDormindo && politica_.telasDormindo()) {
        std::lock_guard lock(trava_);
        if (atual_ && atual_->tela == tela) {
            std::weak_ptr<MonitorVirtual> fraco = weak_from_this();
            std::weak_ptr<TelaAberta> telaFraca = tela;
            prazo_ = agendador_->agendar(2.0, [fraco, telaFraca] {
                auto self = fraco.lock();
                auto t = telaFraca.lock();
                if (self && t)
                    self->venceuCortesia(t);
            });
        }
        return;
    }
    bool removida = false;
    {
        std::lock_guard lock(trava_);
        // adquirir may have won the lock after the timer fired; the screen then has an owner and
        // stays.
        if (atual_ && atual_->tela == tela && !atual_->dono) {
            // Clearing atual_ under the lock claims the removal, so expiry and a capture failure
            // cannot both carry it out.
            atual_.reset();
            if (vigia_)
                vigia_->cancelar();
            vigia_.reset();
            // This is the timer now firing, so it is dropped without being cancelled.
            prazo_.reset();
            removida = true;
        }
    }
    if (!removida)
        return;
    Eventos::registrar("cortesia vencida display=" + textoDoId(tela));
    removerSemEsperar(tela);
}

// Ends the courtesy early by the same claim as venceuCortesia, but cancels both timers because
// neither has led here.
void MonitorVirtual::falhouNaCortesia(const std::shared_ptr<TelaAberta>& tela,
                                      const FalhaDaFonte& falha) {
    bool removida = false;
    {
        std::lock_guard lock(trava_);
        if (atual_ && atual_->tela == tela && !atual_->dono) {
            atual_.reset();
            cancelarPrazos();
            removida = true;
        }
    }
    if (!removida)
        return;
    Eventos::registrar("cortesia encerrada: a captura parou (" + falha.descricao() +
                       ") display=" + textoDoId(tela));
    removerSemEsperar(tela);
}

// Arms a single check 0.25 s ahead, which arms the next one by calling this method again. It takes
// trava_, so it must be called without it.
void MonitorVirtual::vigiarCursor(std::uint32_t displayID, std::shared_ptr<TelaAberta> tela) {
    std::weak_ptr<MonitorVirtual> fraco = weak_from_this();
    std::weak_ptr<TelaAberta> telaFraca = tela;
    std::lock_guard lock(trava_);
    if (vigia_)
        vigia_->cancelar();
    vigia_ = agendador_->agendar(0.25, [fraco, telaFraca, displayID] {
        auto self = fraco.lock();
        auto t = telaFraca.lock();
        if (!self || !t)
            return;
        {
            std::lock_guard l(self->trava_);
            // Ends the chain once the screen is replaced, removed or owned again.
            if (!self->atual_ || self->atual_->tela != t || self->atual_->dono)
                return;
        }
        const auto& p = self->ponteiro_;
        if (p.ler && p.limites && p.mover) {
            if (const auto onde = p.ler()) {
                // A pointer found on the kept display is put at the centre of the bounds given for
                // id 0: 1920x1080 at (0, 0) gives (960, 540), and an origin other than zero is
                // added.
                if (p.limites(displayID).contem(onde->x, onde->y)) {
                    const Retangulo principal = p.limites(0);
                    p.mover(
                        {principal.x + principal.largura / 2, principal.y + principal.altura / 2});
                }
            }
        }
        // Rearmed even when the pointer could not be read or did not need moving.
        self->vigiarCursor(displayID, t);
    });
}

asio::awaitable<void> MonitorVirtual::remover(std::shared_ptr<TelaAberta> tela) {
    mudar(estadoCom(EstadoDoMonitor::Kind::removendo));
    auto tarefa = std::make_shared<Tarefa<bool>>();
    {
        std::lock_guard lock(trava_);
        // Registered before closing starts, so that criarTela and removerTudo can wait for it.
        remocoes_.push_back(tarefa);
    }
    asio::co_spawn(
        executor_,
        [tela, tarefa]() -> asio::awaitable<void> {
            // An exception from closing is swallowed so that tarefa still completes; otherwise
            // those waiting for this removal would never resume.
            try {
                co_await tela->fechar();
            } catch (...) {
            }
            tarefa->concluir(true);
        },
        asio::detached);
    co_await tarefa->esperar();
    bool vazio = false;
    {
        std::lock_guard lock(trava_);
        std::erase(remocoes_, tarefa);
        // During a replacement criacao_ is set, so `ausente` is not reported between the old
        // screen and the new.
        vazio = !atual_ && !criacao_;
    }
    if (vazio)
        mudar(estadoCom(EstadoDoMonitor::Kind::ausente));
}

void MonitorVirtual::removerSemEsperar(std::shared_ptr<TelaAberta> tela) {
    asio::co_spawn(
        executor_,
        [self = shared_from_this(), tela]() -> asio::awaitable<void> {
            co_await self->remover(tela);
        },
        asio::detached);
}

asio::awaitable<void> MonitorVirtual::removerTudo() {
    std::shared_ptr<TelaAberta> tela;
    std::shared_ptr<Tarefa<Resultado>> tarefa;
    {
        std::lock_guard lock(trava_);
        if (atual_)
            tela = atual_->tela;
        atual_.reset();
        cancelarPrazos();
        if (criacao_) {
            // A running creation is not interrupted: it is marked, awaited, and its screen closed
            // once open.
            criacao_->descartar = true;
            tarefa = criacao_->tarefa;
        }
    }
    if (tela)
        co_await remover(tela);
    if (tarefa) {
        auto c = co_await concluir(tarefa);
        // Other outcomes need no closing here: opening failed, another waiter has the screen, or
        // adquirir cleared the mark and it stays in use.
        if (c.desfecho == Desfecho::descartada)
            co_await remover(c.tela);
    }
    std::vector<std::shared_ptr<Tarefa<bool>>> emCurso;
    {
        std::lock_guard lock(trava_);
        // Also waits for removals begun elsewhere, such as by soltar.
        emCurso = remocoes_;
    }
    for (auto& t : emCurso)
        co_await t->esperar();
}

void MonitorVirtual::removerAgora() {
    asio::co_spawn(
        executor_,
        [self = shared_from_this()]() -> asio::awaitable<void> { co_await self->removerTudo(); },
        asio::detached);
}

// Blocks the calling thread, so another thread must be running the executor for the removal to
// advance.
void MonitorVirtual::encerrar(double prazo) {
    // Shared with the coroutine, which may finish after this method has given up waiting.
    auto pronto = std::make_shared<std::atomic<bool>>(false);
    asio::co_spawn(
        executor_,
        [self = shared_from_this(), pronto]() -> asio::awaitable<void> {
            co_await self->removerTudo();
            pronto->store(true);
        },
        asio::detached);
    // 1.5 s becomes 1500000000 ns; a negative period counts as zero, so the removal is started but
    // not awaited.
    const std::int64_t limite =
        espera_.agoraNs() + static_cast<std::int64_t>(std::max(0.0, prazo) * 1e9);
    // Polls in 20 ms steps, so the return may come about one step after the limit.
    while (!pronto->load() && espera_.agoraNs() < limite)
        espera_.pausar(std::chrono::milliseconds(20));
}

bool MonitorVirtual::definirEntrega(std::int64_t dono, FonteDeQuadros::Entrega entrega) {
    std::lock_guard lock(trava_);
    // An empty owner never equals a number, so this also refuses during courtesy. The lock stays
    // held while the closure is set, so soltar cannot clear it halfway.
    if (!atual_ || atual_->dono != dono)
        return false;
    if (auto fonte = atual_->tela->fonte())
        fonte->definirEntrega(std::move(entrega));
    return true;
}

bool MonitorVirtual::definirEventos(std::int64_t dono, FonteDeQuadros::Eventos eventos) {
    std::lock_guard lock(trava_);
    if (!atual_ || atual_->dono != dono)
        return false;
    // A screen without a source still counts as success: the result tells ownership, not whether a
    // closure was installed.
    if (auto fonte = atual_->tela->fonte())
        fonte->definirEventos(std::move(eventos));
    return true;
}

}  // namespace quorveline
