// Sessions one after another on Xorg's dummy driver, each creating and
// removing its virtual display: what a session opened (encoder, capture,
// threads, shared memory) goes with it. Skipped outside scripts/with-xorg-dummy.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <condition_variable>
#include <cstdio>
#include <thread>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "QuorvelineScreen/session/sessao.h"
#include "QuorvelineScreen/session/telemetria.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"
#include "fakes/motor_em_linhas.h"
#include "fakes/sessao_de_tablet.h"
#include "fakes/tablet_em_processo.h"

namespace quorveline {
namespace {

// The monitor's states as they come, for waiting on the display's removal.
struct EstadosDoMonitor {
    void mudou(const EstadoDoMonitor& e) {
        {
            std::lock_guard l(m);
            ultimo = e.kind;
            ++mudancas;
        }
        cv.notify_all();
    }
    std::mutex m;
    std::condition_variable cv;
    EstadoDoMonitor::Kind ultimo = EstadoDoMonitor::Kind::ausente;
    int mudancas = 0;
};

// The animation that keeps the capture and the encoder busy.
void pintar(Display* x, const Retangulo& onde, int n) {
    GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
    XSetForeground(x, gc, static_cast<unsigned long>((n * 0x10305) & 0xFFFFFF));
    XFillRectangle(x, DefaultRootWindow(x), gc, static_cast<int>(onde.x) + (n * 37) % 640,
                   static_cast<int>(onde.y) + (n * 23) % 400, 640, 400);
    XFreeGC(x, gc);
    XFlush(x);
}

// How far resident memory may move between the first and the last session.
constexpr double folgaEmMiB = 20;
constexpr int sessoes = 20;
constexpr int quadrosPorSessao = 30;

TEST(XorgDummyMemoria, VinteSessoesSeguidasDevolvemOQueAbriram) {
    if (!testing::xorgDummyAtivo())
        GTEST_SKIP() << "só no Xorg do driver dummy (scripts/with-xorg-dummy)";
    testing::LinhasDeIo linhas;
    linhas.rodar();
    auto& io = linhas.io;
    auto agendador = std::make_shared<AgendadorReal>(io.get_executor());
    EstadosDoMonitor estados;
    auto monitor = fabricaDeMonitorReal(io.get_executor(), agendador,
                                        std::make_shared<MemoryDefaults>(), false)(
        [&estados](const EstadoDoMonitor& e) { estados.mudou(e); }, [] { return false; });
    std::shared_ptr<DestinoDeEventosDeMouse> destino = DestinoXTest::abrir();
    ASSERT_TRUE(destino);
    Display* x = XOpenDisplay(nullptr);
    ASSERT_TRUE(x);

    std::vector<double> rss;
    std::vector<double> doResumo;
    for (int n = 1; n <= sessoes; ++n) {
        SCOPED_TRACE(n);
        auto canal = std::make_shared<testing::TabletEmProcesso>();
        std::mutex mFim;
        std::condition_variable cvFim;
        bool acabou = false;
        auto p = testing::parametrosDoTablet(
            n, "tablet-memoria", "Tab M", canal, std::make_shared<EstadoDoToque>(),
            std::make_shared<InjetorDeEventos>(io.get_executor(), destino));
        p.ganchos.terminou = [&](auto, const MotivoDeFim&,
                                 const std::optional<ScreenSessionSummary>& s) {
            std::lock_guard l(mFim);
            if (s)
                doResumo.push_back(s->rssMb);
            acabou = true;
            cvFim.notify_all();
        };
        AmbienteDaSessao amb;
        amb.tempo = tempoDaSessaoReal(io.get_executor());
        auto sessao = Sessao::criar(p, amb);
        sessao->iniciar();
        sessao->transmitir(ScreenMode::extend, testing::pedidoDe1280x800("tablet-memoria", "Tab M"),
                           n, monitor);
        {
            std::unique_lock l(canal->m);
            ASSERT_TRUE(canal->cv.wait_for(l, std::chrono::seconds(30), [&] {
                return canal->quadros > 0;
            })) << "a sessão não transmitiu";
        }
        Retangulo onde;
        {
            const auto tela = monitor->telaAtual();
            ASSERT_TRUE(tela && tela->displayID());
            onde = limitesDoDisplay(*tela->displayID());
        }
        for (int i = 0;; ++i) {
            std::unique_lock l(canal->m);
            if (canal->quadros >= quadrosPorSessao)
                break;
            l.unlock();
            pintar(x, onde, n * 1000 + i);
            l.lock();
            // Each paint is a new picture; wait for its frame (or the next paint).
            const int antes = canal->quadros;
            ASSERT_TRUE(canal->cv.wait_for(l, std::chrono::seconds(30), [&] {
                return canal->quadros > antes;
            })) << "sem quadros na sessão";
        }
        const int mudancasAntes = [&] {
            std::lock_guard l(estados.m);
            return estados.mudancas;
        }();
        sessao->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::desconectada), std::nullopt);
        {
            std::unique_lock l(mFim);
            ASSERT_TRUE(cvFim.wait_for(l, std::chrono::seconds(30), [&] { return acabou; }));
        }
        monitor->soltar(n, std::nullopt);
        {
            std::unique_lock l(estados.m);
            ASSERT_TRUE(estados.cv.wait_for(l, std::chrono::seconds(30), [&] {
                return estados.mudancas > mudancasAntes &&
                       estados.ultimo == EstadoDoMonitor::Kind::ausente;
            }));
        }
        sessao.reset();
        rss.push_back(memoriaResidenteMb());
    }
    XCloseDisplay(x);
    monitor->encerrar(0.9);
    linhas.parar();

    ASSERT_EQ(rss.size(), static_cast<std::size_t>(sessoes));
    ASSERT_EQ(doResumo.size(), static_cast<std::size_t>(sessoes));
    std::string linha;
    for (std::size_t i = 0; i < rss.size(); ++i)
        linha += " " + decimal(doResumo[i], 1) + "/" + decimal(rss[i], 1);
    std::printf("RSS (MiB) no resumo / depois de cada sessão:%s\n", linha.c_str());
    // The summary's figure, taken as each session ends with its screen still
    // open, long after the previous screen went: what every earlier session
    // left behind. Right after a session the figure depends on whether the
    // encoder's thread has finished closing yet, so it is only printed.
    EXPECT_LE(doResumo.back() - doResumo.front(), folgaEmMiB)
        << "RSS (MiB) no resumo / depois de cada sessão:" << linha;
}

}  // namespace
}  // namespace quorveline
