/*
 * Drives a real pointer over a window of targets on a virtual display and compares what the window
 * counted with what was sent. The coroutine reaches the window and Qt's screens only through
 * naPrincipal, while gestures are queued in the injector and handled later. For that reason each
 * phase ends with a queue mark or a pause before the next one depends on it. The order matters:
 * clicks, click counting off, drag, scroll, read the count, close the window, release the display.
 */
#include <algorithm>
#include <atomic>
#include <tuple>

#include <asio/strand.hpp>
#include <asio/this_coro.hpp>

#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>

#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/sondas/qt/principal.h"
#include "QuorvelineScreen/sondas/qt/sondas.h"
#include "QuorvelineScreen/sondas/qt/vista_de_alvos.h"
#include "QuorvelineScreen/sondas/qt/x11_da_sonda.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"
#include "QuorvelineScreen/util/dormir.h"

namespace quorveline::SondasDeTela {

namespace {

constexpr std::int64_t larguraDoToque = 1920;
constexpr std::int64_t alturaDoToque = 1200;

bool onlineNoToque(std::uint32_t id) {
    const auto lista = displaysOnline();
    return std::find(lista.begin(), lista.end(), id) != lista.end();
}

Retangulo retanguloDe(const QRect& r) {
    return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
            static_cast<double>(r.height())};
}

// The window over the probe's screen, made, read and closed on Qt's thread.
struct JanelaDeAlvos {
    std::unique_ptr<VistaDeAlvos> vista;
    // A widget must be destroyed on Qt's thread. The explicit closes in the probe leave vista
    // null, so this acts only when the probe ends without reaching one of them.
    ~JanelaDeAlvos() {
        if (vista)
            naPrincipal([this] { vista.reset(); });
    }
};

// Waits, at most 5 s, until the injector has handled the marked event.
asio::awaitable<void> esperarMarcaDoToque(std::shared_ptr<std::atomic<bool>> pronto) {
    // 1000 turns of 5 ms. It returns the same way whether or not the mark arrived, and the shared
    // flag stays valid if the injector sets it after the wait has ended.
    for (int i = 0; i < 1000 && !pronto->load(); ++i)
        co_await dormir(0.005);
}

}  // namespace

asio::awaitable<std::int32_t> sondaToque() {
    // Asked before anything is created, so a skipped probe has nothing to undo.
    if (!xtestPresente()) {
        emitir("sonda toque PULADA: sem Acessibilidade neste processo (a sonda nunca a pede)");
        co_return statusNaoComoEsperado;
    }
    const CursorGuardado cursor;
    // The physical size gives the same density both ways: 1920 pixels over 221.67 mm and 1200 over
    // 138.55 mm are both 220 per inch.
    auto criado = DisplayVirtual::criar(
        "Quorveline Screen – sonda do toque", serialDaSonda(), larguraDoToque, alturaDoToque, 60.0,
        DisplayVirtual::Milimetros{221.67272727272726, 138.54545454545453});
    if (const auto* erro = std::get_if<ErroDisplay>(&criado)) {
        emitir("sonda FALHOU: criacao: " + erro->texto);
        co_return statusFalhou;
    }
    const auto display = std::get<std::shared_ptr<DisplayVirtual>>(criado);
    const std::uint32_t id = display->displayID();

    const std::int64_t prazo = MonotonicEngineClock().nanos() + 3'000'000'000;
    while (!onlineNoToque(id) && MonotonicEngineClock().nanos() < prazo)
        co_await dormir(0.05);
    if (!onlineNoToque(id)) {
        co_await display->liberar();
        emitir("sonda FALHOU: display nao apareceu");
        co_return statusFalhou;
    }

    const QString nome = QString::fromStdString(nomeDaSaida(id));
    QScreen* tela = nullptr;
    // Qt updates its own screen list, which can lag behind RandR, so the name is looked up to 50
    // times, 0.1 s apart. An empty name matches no screen.
    for (int i = 0; i < 50 && !tela; ++i) {
        tela = naPrincipal([&nome]() -> QScreen* {
            for (auto* t : QGuiApplication::screens())
                if (!nome.isEmpty() && t->name() == nome)
                    return t;
            return nullptr;
        });
        if (!tela)
            co_await dormir(0.1);
    }
    if (!tela) {
        co_await display->liberar();
        emitir("sonda FALHOU: o AppKit nao viu a tela da sonda");
        co_return statusFalhou;
    }

    auto janela = std::make_shared<JanelaDeAlvos>();
    // Returns copies of the geometries, so the coroutine can use them later without touching the
    // widget from its own thread.
    const auto [geometriaDaTela, geometriaDaJanela, naMesmaTela] = naPrincipal([&] {
        janela->vista = std::make_unique<VistaDeAlvos>();
        auto* v = janela->vista.get();
        v->setScreen(tela);
        v->setGeometry(tela->geometry());
        v->show();
        v->raise();
        return std::tuple{tela->geometry(), v->geometry(), v->screen() == tela};
    });
    // Gives the window time to appear before pointer input is aimed at it.
    co_await dormir(0.5);

    const Retangulo limites = limitesDoDisplay(id);
    auto executor = co_await asio::this_coro::executor;
    std::shared_ptr<DestinoXTest> destino = DestinoXTest::abrir();
    if (!destino) {
        // The window closes while its screen still exists; only then is the display released.
        naPrincipal([&] { janela->vista.reset(); });
        co_await display->liberar();
        emitir("sonda toque PULADA: sem Acessibilidade neste processo (a sonda nunca a pede)");
        co_return statusNaoComoEsperado;
    }
    // The strand keeps the injector's handlers from running at the same time as one another,
    // though the executor may have several threads.
    auto injetor = std::make_shared<InjetorDeEventos>(asio::make_strand(executor), destino, 0.01);
    const MapaDeToque mapa{limites, static_cast<double>(larguraDoToque)};
    emitir("sonda toque tela=" + textoDoRetangulo(retanguloDe(geometriaDaTela)) +
           " janela=" + textoDoRetangulo(retanguloDe(geometriaDaJanela)) + " janela-na-tela=" +
           (naMesmaTela ? "true" : "false") + " limites=" + textoDoRetangulo(limites));

    // The view builds its own grid from its width and height, so the two agree only while the
    // window keeps this size. At 1920x1200 a cell is 192x120 and target 0 is centred on (96, 60).
    const GradeDeAlvos grade(retanguloDe(geometriaDaJanela).largura,
                             retanguloDe(geometriaDaJanela).altura);
    // Adds the display's corner to a point inside the window, which relies on the window starting
    // at that corner. With the display at x = 1920, target 0 lies at x = 2016.
    const auto global = [&](int alvo) {
        const Ponto c = grade.centro(alvo);
        return Ponto{limites.x + c.x, limites.y + c.y};
    };
    // Only queues the gesture; returning does not mean the window has seen it.
    const auto enviar = [&](GestoDaSonda gesto, Ponto p) {
        injetor->injetar(eventoDaSonda(gesto, p, limites), mapa);
    };
    // Queues a move to target 0 whose handling marks the injector's queue as
    // drained up to there; awaited with esperarMarcaDoToque.
    const auto marcarFila = [&] {
        auto pronto = std::make_shared<std::atomic<bool>>(false);
        injetor->injetar(eventoDaSonda(GestoDaSonda::mover, global(0), limites), mapa,
                         [pronto](std::int64_t) { pronto->store(true); });
        return pronto;
    };

    // Moves once before any click and reads the pointer back from the X server, so the log shows
    // whether a plain move lands on its target.
    auto marca = marcarFila();
    co_await esperarMarcaDoToque(marca);
    co_await dormir(0.1);
    const auto posicao = lerCursor();
    emitir("sonda toque cursor-apos-mover=" + (posicao ? textoDoPonto(*posicao) : "nil") +
           " alvo=" + textoDoPonto(global(0)));

    // Each target gets exactly one press and release, since the verdict counts only targets with a
    // single click.
    for (int i = 0; i < GradeDeAlvos::total; ++i) {
        enviar(GestoDaSonda::mover, global(i));
        enviar(GestoDaSonda::descer, global(i));
        enviar(GestoDaSonda::soltar, global(i));
        co_await dormir(0.025);
    }
    // Every click reached the view before the drag's press on target 0.
    marca = marcarFila();
    co_await esperarMarcaDoToque(marca);
    // The mark covers the injector's queue only. The clicks still have to travel through the X
    // server and Qt to the view.
    co_await dormir(0.3);
    // Without this the drag's press would give target 0 a second click, and the hits would fall
    // from 100 to 99.
    naPrincipal([&] { janela->vista->contarCliques(false); });

    const Ponto a = global(0);
    const Ponto b = global(9);
    enviar(GestoDaSonda::descer, a);
    // Targets 0 and 9 share the first row, so y stays fixed and 20 steps cover 1728 pixels, 86.4
    // at a time. Ten counted moves are enough to pass, which leaves room for moves that Qt merges.
    for (int k = 1; k <= 20; ++k) {
        enviar(GestoDaSonda::arrastar, Ponto{a.x + (b.x - a.x) * k / 20.0, a.y});
        co_await dormir(0.01);
    }
    enviar(GestoDaSonda::soltar, b);

    // Target 55 is column 5, row 5, centred on (1056, 660) within a 1920x1200 window.
    const Ponto s = global(55);
    for (int k = 0; k < 5; ++k) {
        enviar(GestoDaSonda::rolar, s);
        co_await dormir(0.016);
    }
    enviar(GestoDaSonda::fimDaRolagem, s);
    // Late wheel events must reach the view before the count is read.
    co_await dormir(0.5);

    // The lambda returns by value, so the count outlives the view destroyed just below.
    const auto contagem = naPrincipal([&] { return janela->vista->contagem(); });
    emitir(contagem.linha());

    naPrincipal([&] {
        janela->vista->hide();
        janela->vista.reset();
    });
    const auto remocao = co_await display->liberar();
    emitir(std::string("sonda removido=") + (remocao && remocao->removido ? "sim" : "nao") +
           " presente-apos=" + (displayDaSondaPresente() ? "sim" : "nao"));
    // The verdict rests on the count alone; the removal above is only reported.
    if (contagem.passou()) {
        emitir("sonda ok toque");
        co_return statusOk;
    }
    emitir("sonda FALHOU: toque");
    co_return statusFalhou;
}

}  // namespace quorveline::SondasDeTela
