// GCC 12 pairs Asio's aligned coroutine-frame allocation with the wrong
// deallocation once a long coroutine is inlined; Asio frees with the matching
// function.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>
#include <cmath>

#include <asio/this_coro.hpp>

#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/host/tela_contratos.h"
#include "QuorvelineScreen/monitor/monitor_virtual.h"
#include "QuorvelineScreen/monitor/recursos_reais.h"
#include "QuorvelineScreen/sondas/qt/sondas.h"
#include "QuorvelineScreen/sondas/qt/x11_da_sonda.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"
#include "QuorvelineScreen/util/atomico.h"
#include "QuorvelineScreen/util/dormir.h"

namespace quorveline::SondasDeTela {

namespace {

// The real resources, counting how often they were asked to open a screen
// (failed openings included).
class RecursosContados final : public RecursosDeTela {
  public:
    asio::awaitable<std::shared_ptr<TelaAberta>> abrir(PedidoDeTela pedido) override {
        aberturas.alterar([](std::int64_t& n) { ++n; });
        co_return co_await reais_.abrir(std::move(pedido));
    }
    // Read after the second acquire: a count still at 1 shows that the screen was kept and not
    // opened again.
    Atomico<std::int64_t> aberturas{0};

  private:
    // Arranged for this run only, and no side remembered.
    RecursosReais reais_{false, false, nullptr};
};

// Whole milliseconds since `t`, a stamp from the same clock, with the fraction cut off: 2,999,999
// ns count as 2.
std::int64_t msDaCortesia(std::int64_t t) {
    return (MonotonicEngineClock().nanos() - t) / 1'000'000;
}

bool onlineNaCortesia(std::uint32_t id) {
    const auto lista = displaysOnline();
    return std::find(lista.begin(), lista.end(), id) != lista.end();
}

std::string juntar(const std::vector<std::string>& partes, const std::string& separador) {
    std::string texto;
    for (const auto& p : partes) {
        if (!texto.empty())
            texto += separador;
        texto += p;
    }
    return texto;
}

}  // namespace

// Acquires a screen as holder 1, releases it with a grace period, acquires it again as holder 2
// within that period, then releases it and waits for it to go. A finding that still lets the run
// continue is added to `problemas` and decides the verdict at the end; a failure that leaves
// nothing more to test returns at once.
asio::awaitable<std::int32_t> sondaCortesia(std::int64_t largura, std::int64_t altura, double hz) {
    const CursorGuardado cursor;
    auto executor = co_await asio::this_coro::executor;
    auto recursos = std::make_shared<RecursosContados>();
    // Shared with the monitor's callback, which holds its own reference and so may still write
    // here after this coroutine has ended.
    auto log = std::make_shared<Atomico<std::vector<std::string>>>(std::vector<std::string>{});
    PoliticaDeCortesia politica;
    politica.vigiarCursor = false;
    auto monitor = MonitorVirtual::criar(
        executor, recursos, std::make_shared<AgendadorReal>(executor), std::move(politica),
        [log](const EstadoDoMonitor& e) {
            log->alterar([&e](std::vector<std::string>& l) { l.push_back(e.descricao()); });
        });
    // The key takes a whole rate while hzDoDisplay keeps the exact one: 59.94 becomes 60 here and
    // stays 59.94 there.
    const std::int64_t fps = std::lround(hz);
    PedidoDeTela pedido;
    pedido.chave = ChaveDeTela{deviceIdDaSonda, largura, altura, fps, ScreenMode::extend};
    pedido.modelo = "sonda";
    pedido.hzDoDisplay = hz;
    pedido.posicao = ScreenPlacement::right;
    try {
        pedido.bitrateKbps = bitrateKbps(largura, altura, fps);
    } catch (const FalhaDeTela& e) {
        emitir("sonda FALHOU: criacao: " + e.description());
        co_return statusFalhou;
    }
    std::vector<std::string> problemas;

    // Checked before the first acquire, so this return has no screen to remove.
    if (!mitShmPresente()) {
        emitir("sonda FALHOU: sem permissao de Gravacao de Tela (a cortesia precisa do SCK)");
        co_return statusFalhou;
    }

    const std::int64_t t0 = MonotonicEngineClock().nanos();
    std::optional<TelaAdquirida> primeira;
    std::string erro;
    try {
        primeira = co_await monitor->adquirir(pedido, 1);
    } catch (const FalhaDeTela& e) {
        // A coroutine cannot co_await inside a catch handler, so only the text is kept here and
        // the clean-up follows after the block.
        erro = e.description();
    }
    if (!primeira) {
        co_await monitor->removerTudo();
        emitir("sonda FALHOU: criacao: " + erro);
        co_return statusFalhou;
    }
    const auto idOpcional = primeira->tela->displayID();
    if (!idOpcional) {
        emitir("sonda FALHOU: tela sem display");
        co_await monitor->removerTudo();
        co_return statusFalhou;
    }
    const std::uint32_t id = *idOpcional;

    const Retangulo b = limitesDoDisplay(id);
    // The right edge of the other displays, where the new one is expected to start: with others
    // ending at 1920 and 3200, its x must be 3200. With no other display the expected x is 0.
    double borda = 0;
    for (const auto outro : displaysOnline())
        if (outro != id)
            borda = std::max(borda, limitesDoDisplay(outro).maxX());
    const auto inteiro = [](double v) { return std::to_string(static_cast<long long>(v)); };
    emitir("sonda cortesia criado id=" + std::to_string(id) +
           " ms=" + std::to_string(msDaCortesia(t0)) + " modo=" + textoModoAtual(id) + " bounds=(" +
           inteiro(b.x) + "," + inteiro(b.y) + "," + inteiro(b.largura) + "," + inteiro(b.altura) +
           ") borda-direita-das-outras=" + inteiro(borda));
    // A display that gives no ratio is not judged on its scale.
    if (const auto r = pixelsPorPonto(id))
        if (auto problema = problemaDeEscala(*r))
            problemas.push_back(*problema);
    if (static_cast<long long>(b.x) != static_cast<long long>(borda))
        problemas.push_back("arranjo: x=" + inteiro(b.x) + " e nao " + inteiro(borda));

    // The grace of 3.0 is longer than the sleep of 1.0 below, so the second acquire falls inside
    // it. The state is read straight after the call, so the change must have happened by the time
    // soltar() returns.
    monitor->soltar(1, 3.0);
    if (const auto e = monitor->estado(); e.kind != EstadoDoMonitor::Kind::cortesia)
        problemas.push_back("nao entrou em cortesia: " + e.descricao());

    co_await dormir(1.0);
    // Asks the list of online displays and not the monitor, whose state could say cortesia with
    // the display already gone.
    if (!onlineNaCortesia(id)) {
        emitir("sonda FALHOU: o display sumiu durante a cortesia");
        co_await monitor->removerTudo();
        co_return statusFalhou;
    }

    const std::int64_t t1 = MonotonicEngineClock().nanos();
    std::optional<TelaAdquirida> segunda;
    try {
        // The same request under holder number 2; an equal key is what lets the monitor hand back
        // the screen it kept.
        segunda = co_await monitor->adquirir(pedido, 2);
    } catch (const FalhaDeTela& e) {
        erro = e.description();
    }
    if (!segunda) {
        emitir("sonda FALHOU: reatar: " + erro);
        co_await monitor->removerTudo();
        co_return statusFalhou;
    }
    const auto aberturas = recursos->aberturas.ler();
    const auto idDaSegunda = segunda->tela->displayID();
    const bool mesmoDisplay = idDaSegunda && *idDaSegunda == id;
    emitir(std::string("sonda cortesia reatada=") + (segunda->reatada ? "true" : "false") +
           " mesmo-display=" + (mesmoDisplay ? "true" : "false") +
           " aberturas=" + std::to_string(aberturas) + " ms=" + std::to_string(msDaCortesia(t1)));
    // The flag is the monitor's own word, so the screen object is compared too, and the number of
    // openings just below. A recreated screen that happened to get the same id would still be
    // caught.
    if (!segunda->reatada || segunda->tela != primeira->tela)
        problemas.push_back("reatar recriou a tela");
    if (aberturas != 1)
        problemas.push_back(std::to_string(aberturas) + " aberturas");

    monitor->soltar(2, 1.0);
    // Five seconds in nanoseconds, well beyond the grace of 1.0, so a monitor that never reaches
    // ausente cannot hang the probe. Running out of time is not itself a problem: the verdict
    // rests on whether the display is still there.
    const std::int64_t prazo = MonotonicEngineClock().nanos() + 5'000'000'000;
    while (monitor->estado().kind != EstadoDoMonitor::Kind::ausente &&
           MonotonicEngineClock().nanos() < prazo)
        co_await dormir(0.05);
    // The second check takes no id, so it can also find a probe display that is online under
    // another one.
    const bool presente = onlineNaCortesia(id) || displayDaSondaPresente();
    emitir("sonda cortesia vencida estado=" + monitor->estado().descricao() +
           " presente-apos=" + (presente ? "sim" : "nao"));
    if (presente)
        problemas.push_back("o display ficou depois do prazo");
    // Read before the final removerTudo(), so states caused by that clean-up do not appear in the
    // line.
    emitir("sonda estados=" + juntar(log->ler(), " > "));

    // Whatever the verdict, nothing of the probe stays on the screen.
    co_await monitor->removerTudo();
    if (!problemas.empty()) {
        emitir("sonda FALHOU: " + juntar(problemas, "; "));
        co_return statusFalhou;
    }
    emitir("sonda ok cortesia");
    co_return statusOk;
}

}  // namespace quorveline::SondasDeTela
