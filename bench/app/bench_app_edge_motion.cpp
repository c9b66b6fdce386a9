// A pointer move over an edge strip during a real drag (a GTK source moved
// by XTest) until the outgoing drag hands drag.edge to the server, next to an
// XTest move until a bare xcb window gets its MotionNotify (the reference),
// measured in the same run, with the ratio. Also counts global operator new
// calls from the strip's move event to the end of the drag's handling, on
// moves that send nothing and on those that send drag.edge. The target is
// one 60 Hz frame (16.7 ms) per move and no allocation on a move.
// Run on an X display without a window manager: scripts/with-xvfb.
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <new>
#include <vector>

#include <QApplication>
#include <QProcess>
#include <QScreen>

#include "QuorvelineApp/edge/saidas_do_arrasto.h"
#include "QuorvelineApp/faixas/borda.h"

// Xlib last: its macros (Bool, Status, None) break Qt's headers.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

namespace {

// Counts calls from the whole program, start-up included, so only the difference between two loads
// means anything. Atomic because library threads may allocate too. It is constant-initialized, so
// an allocation made by another static initializer already finds it ready.
std::atomic<long> novos{0};

using Relogio = std::chrono::steady_clock;

double ms(Relogio::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes its own copy because nth_element reorders it. With an even count it gives the upper of the
// two middle values: 300 samples give index 150 of the sorted order. No samples give 0.
double mediana(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2];
}

// The index rounds down: 300 samples give 297, so the third largest value is reported.
double p99(std::vector<double> v) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, v.size() * 99 / 100)];
}

class ServidorGravado final : public quorveline::SaidasDoArrasto::Arredores {
  public:
    long edges = 0;
    // Taken inside mandar, so it marks the hand-off itself and not the end of the move's handling.
    // It means something only once edges has risen.
    Relogio::time_point ultimoEdge;

    std::optional<std::string> destino(quorveline::DragSide) const override { return "phone"; }
    double yDaSaida(const quorveline::SaidasDoArrasto::Borda&, double,
                    const std::string&) const override {
        return 0.5;
    }
    // Calls pronto before returning, so the drag's start never waits for a file to be read. The
    // list must hold at least one path, since front() is taken unchecked.
    void preparar(const std::string& dragId, const std::vector<std::string>& arquivos,
                  const quorveline::DragScreen& tela,
                  quorveline::SaidasDoArrasto::Pronto pronto) override {
        pronto(quorveline::DragStartPayload(dragId, arquivos.front(), 1, "text/plain", std::nullopt,
                                            tela, std::nullopt, std::nullopt));
    }
    void mandarInicio(const quorveline::DragStartPayload&, const std::string&,
                      quorveline::DragSide) override {}
    // Other kinds of message are dropped uncounted, which lets aoMover tell a move that sent
    // drag.edge by comparing edges before and after.
    void mandar(const std::string&, const quorveline::DragMessage& m) override {
        if (std::holds_alternative<quorveline::DragEdgePayload>(m.payload())) {
            ++edges;
            ultimoEdge = Relogio::now();
        }
    }
    std::optional<std::string> enviar(const std::string&, const std::vector<std::string>&,
                                      const std::string&) override {
        return std::nullopt;
    }
    std::string novoDragId() override { return "3f2a1c9e-7b4d-4e21-9a6f-0c5d8e7b1a24"; }
    // Real elapsed time from the same steady clock as the measurements, so the pauses between
    // moves are seen by whoever asks for the time.
    quorveline::ModeloDoArrasto::Instante agora() const override {
        return std::chrono::duration_cast<quorveline::ModeloDoArrasto::Instante>(
            Relogio::now().time_since_epoch());
    }
    void registrar(const std::string&) override {}
};

// Xlib buffers requests, so without the flush the move could stay in this process while the caller
// waits for its event on another connection. Screen -1 means the one the pointer is on.
void mover(Display* d, int x, int y) {
    XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
    XFlush(d);
}

// Polls the Qt loop until pronto holds or the limit passes. The events are handled inside this
// call, on this thread, so callbacks may change what pronto reads without locking. The limit is
// checked between rounds only, so a slow handler can overrun it.
template <typename Pred>
bool ate(Pred pronto, int limiteMs = 5000) {
    const auto fim = Relogio::now() + std::chrono::milliseconds(limiteMs);
    while (!pronto()) {
        if (Relogio::now() > fim)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

}  // namespace

// Replaces the global operator for the whole process; the default new[] ends here too. Memory
// taken directly from malloc is not counted. A size of 0 asks for 1 byte because operator new must
// not return null.
void* operator new(std::size_t n) {
    novos.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1))
        return p;
    throw std::bad_alloc();
}
// Must match the malloc above, as must the sized form below, which the compiler may call instead.
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

int main(int argc, char** argv) {
    // Has to come before QApplication, whose constructor picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "xcb");
    QApplication app(argc, argv);
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "sem X (rode com scripts/with-xvfb)\n");
        return 1;
    }
    constexpr int voltas = 300;
    const QRect tela = QGuiApplication::primaryScreen()->geometry();

    // ---- reference: XTest move → MotionNotify at a bare window ----
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t janela = xcb_generate_id(c);
    // The values follow the order of the mask bits, not of the flags as written: override-redirect
    // first, then the event mask.
    const std::uint32_t valores[] = {1, XCB_EVENT_MASK_POINTER_MOTION};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, janela, s->root, 400, 200, 300, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, valores);
    xcb_map_window(c, janela);
    xcb_flush(c);
    // The reply comes only after the server has dealt with the earlier requests on this
    // connection, so the window is mapped before the first move.
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    std::vector<double> referencia;
    for (int i = 0; i < voltas; ++i) {
        const auto t0 = Relogio::now();
        // The points run over x 450 to 649 and y 300 to 301, all inside the 300 × 300 window at
        // (400, 200). Two moves in a row never share a point, since a move to the same place would
        // bring no event and the wait below would hang.
        mover(d, 450 + (i % 200), 300 + (i % 2));
        for (;;) {
            xcb_generic_event_t* e = xcb_wait_for_event(c);
            if (!e)
                break;
            // The top bit only marks events sent by another client; the mask leaves the type.
            const bool movimento = (e->response_type & 0x7f) == XCB_MOTION_NOTIFY;
            free(e);
            if (movimento)
                break;
        }
        referencia.push_back(ms(Relogio::now() - t0));
    }
    // Removed so that it cannot lie under the pointer during the drag.
    xcb_destroy_window(c, janela);
    xcb_flush(c);

    // ---- the strip during a GTK drag ----
    using quorveline::app::Borda;
    Borda borda(quorveline::DragSide::right,
                {{double(tela.x()), double(tela.y()), double(tela.width()), double(tela.height())},
                 {double(tela.x()), double(tela.y()), double(tela.width()), double(tela.height())},
                 {double(tela.width()) / 5, double(tela.height()) / 5},
                 "bench"},
                {double(tela.y()), double(tela.y() + tela.height())});
    quorveline::ModeloDoArrasto modelo;
    ServidorGravado servidor;
    quorveline::SaidasDoArrasto::Palco palco;
    quorveline::SaidasDoArrasto saidas(modelo, servidor, palco);
    const quorveline::SaidasDoArrasto::Borda daSaida{quorveline::DragSide::right,
                                                     double(tela.width()),
                                                     double(tela.height()),
                                                     {256, 160},
                                                     "bench",
                                                     quorveline::CorDaBorda::white};
    long movimentos = 0, antesDoMovimento = 0;
    long novosSemEnvio = 0, movimentosSemEnvio = 0, novosComEnvio = 0, movimentosComEnvio = 0;
    Relogio::time_point ultimoMovimento;
    bool entrou = false;
    borda.aoEntrar = [&](Borda&, const Borda::Arquivos& a, int n, double pos) {
        entrou = true;
        saidas.encostou(daSaida, a, n, pos);
    };
    // The strip's move event starts the count; the drag's handling ends it.
    struct Contador : QObject {
        long* inicio;
        // A filter runs before the strip's own handler, so the count includes what the strip
        // allocates. Returning false lets the event go on to the strip.
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::DragMove)
                *inicio = novos.load(std::memory_order_relaxed);
            return false;
        }
    } contador;
    contador.inicio = &antesDoMovimento;
    borda.installEventFilter(&contador);
    // The allocation count is read right after andou, before any bookkeeping. The rise of
    // movimentos is what the measuring loop waits for, and ultimoMovimento is the end of its
    // interval.
    borda.aoMover = [&](Borda&, double pos) {
        const long edgesAntes = servidor.edges;
        saidas.andou(daSaida, pos);
        const long n = novos.load(std::memory_order_relaxed) - antesDoMovimento;
        if (servidor.edges != edgesAntes) {
            novosComEnvio += n;
            ++movimentosComEnvio;
        } else {
            novosSemEnvio += n;
            ++movimentosSemEnvio;
        }
        ++movimentos;
        ultimoMovimento = Relogio::now();
    };
    borda.show();

    const std::string arquivo = "/tmp/quorveline-bench-edge.txt";
    // The temporary stream closes at the end of the statement, so the content is on file before
    // the source starts.
    std::ofstream(arquivo) << "x";
    QProcess origem;
    origem.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral(QUORVELINE_SOURCE_DIR "/QuorvelineApp/tests/python/gtk_drag_source.py"),
         QString::fromStdString(arquivo)});
    if (!ate([&] { return origem.readAllStandardOutput().contains("ready"); }, 10000)) {
        std::fprintf(stderr, "a origem GTK não abriu\n");
        return 1;
    }
    const int x = tela.x() + tela.width() - 1;
    // The predicate never holds, so ate serves as a pause that keeps the strip's events flowing.
    const auto passo = [&](int px, int py, int esperaMs) {
        mover(d, px, py);
        ate([] { return false; }, esperaMs);
    };
    passo(60, 60, 200);
    XTestFakeButtonEvent(d, 1, True, CurrentTime);
    XFlush(d);
    // GTK begins a drag only after the pointer has travelled some way with the button held, hence
    // the short steps before the jump to the edge.
    passo(70, 70, 200);
    passo(90, 90, 200);
    passo(300, 200, 300);
    passo(x, 100, 400);
    passo(x, 105, 400);
    // Without this stop, each of the 300 rounds below would wait out its 2 s.
    if (!entrou) {
        std::fprintf(stderr, "a borda não viu o arrasto\n");
        return 1;
    }
    std::vector<double> faixa;
    std::vector<double> ateEdge;
    for (int i = 0; i < voltas; ++i) {
        const long antes = movimentos;
        const long edgesAntes = servidor.edges;
        const auto t0 = Relogio::now();
        // Alternates so that each move changes y by about 40: 110, 151, 112, 153, up to 449. x
        // stays on the last column of the screen.
        mover(d, x, 110 + (i % 2 ? 40 : 0) + (i % 300));
        // A move that never reached the strip gives no sample, so the printed count can be below
        // 300.
        if (!ate([&] { return movimentos != antes; }, 2000))
            continue;
        // Uses the time noted in the callback, which leaves out the rest of the polling round.
        faixa.push_back(ms(ultimoMovimento - t0));
        if (servidor.edges != edgesAntes)
            ateEdge.push_back(ms(servidor.ultimoEdge - t0));
        // Spaced as a hand moves (about 120 Hz), so some moves send drag.edge.
        ate([] { return false; }, 8);
    }
    // The release ends the drag, and the pause lets its last events be handled before the source
    // is stopped.
    XTestFakeButtonEvent(d, 1, False, CurrentTime);
    XFlush(d);
    ate([] { return false; }, 300);
    origem.terminate();
    origem.waitForFinished(3000);

    const double ref = mediana(referencia);
    std::printf(
        "XTest move → MotionNotify at a bare xcb window (reference): median %.3f ms, "
        "p99 %.3f ms (%zu moves)\n",
        ref, p99(referencia), referencia.size());
    std::printf(
        "XTest move → strip move handled (GTK source, XDND):        median %.3f ms, "
        "p99 %.3f ms (%zu moves)\n",
        mediana(faixa), p99(faixa), faixa.size());
    std::printf(
        "XTest move → drag.edge handed to the server:               median %.3f ms, "
        "p99 %.3f ms (%zu sends)\n",
        mediana(ateEdge), p99(ateEdge), ateEdge.size());
    std::printf(
        "ratio strip / reference: %.2f; ratio drag.edge / reference: %.2f; "
        "target ≤ 16.7 ms\n",
        mediana(faixa) / ref, mediana(ateEdge) / ref);
    // These totals begin with the strip's first move, so they also take in moves made before the
    // timed loop.
    std::printf(
        "operator new per move, strip event to end of handling: %.3f on %ld moves "
        "without a send, %.3f on %ld moves that sent drag.edge\n",
        movimentosSemEnvio ? double(novosSemEnvio) / movimentosSemEnvio : 0.0, movimentosSemEnvio,
        movimentosComEnvio ? double(novosComEnvio) / movimentosComEnvio : 0.0, movimentosComEnvio);
    std::remove(arquivo.c_str());
    XCloseDisplay(d);
    xcb_disconnect(c);
    return 0;
}
