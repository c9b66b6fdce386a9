// One screen session end to end on Xorg's dummy driver, with a tablet played
// by an in-process channel that answers PINGs and every FRAME at once:
//   hello → first FRAME (target < 1.5 s),
//   the summary's cap_cod and total at 1920x1080@60 with the whole display
//   animating, next to the bare capture → encode path on a display of its own,
//   touch receive → post (target p95 < 5 ms).
// Run by hand: scripts/with-xorg-dummy build-cc/bench/bench_sessao [segundos]
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <thread>

#include <X11/Xlib.h>
#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/monitor/monitor_real.h"
#include "QuorvelineScreen/session/sessao.h"
#include "QuorvelineScreen/tests/rodar.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"
#include "QuorvelineScreen/touch/x11/destino_xtest.h"
#include "QuorvelineScreen/util/numeros.h"
#include "QuorvelineScreen/video/codificador_vt.h"

using namespace quorveline;

namespace {

constexpr int largura = 1920;
constexpr int altura = 1080;
constexpr int fps = 60;

// Every timestamp the bench hands out or subtracts comes from this clock, in nanoseconds, so
// differences divided by 1e6 are milliseconds.
std::int64_t agora() {
    return MonotonicEngineClock::shared()->nanos();
}

// The far end of the session, inside the process: what the session sends arrives in enviar, and
// the reply goes back through the callback stored by iniciar, within the same call. The mutex m
// guards that callback and tPrimeiroFrame; umaSessao waits on cv for the first picture.
class TabletDaBancada final : public CanalDeTela {
  public:
    using CanalDeTela::enviar;
    void iniciar(AoReceber r, AoTerminar) override {
        std::lock_guard l(m);
        aoReceber = std::move(r);
    }
    void enviar(Bytes frame, AoEscrever ao) override {
        // The type is the fifth byte and the payload starts right after it, so a frame must hold
        // at least five bytes.
        const std::uint8_t tipo = frame[4];
        Bytes payload(frame.begin() + 5, frame.end());
        const auto t = agora();
        AoReceber receber;
        {
            // The callback is copied under the lock but called outside it: a reply may make the
            // session send again on this thread, and entering enviar with m still held would
            // deadlock.
            std::lock_guard l(m);
            // Zero stands for no picture yet, so later frames leave the first time untouched.
            if (tipo == ScreenFrameType::frame && tPrimeiroFrame == 0)
                tPrimeiroFrame = t;
            receber = aoReceber;
        }
        cv.notify_all();
        // The write is reported as done at the moment of arrival, before any answer goes back.
        if (ao)
            ao(t);
        if (!receber)
            return;
        if (tipo == ScreenFrameType::frame) {
            const auto h = ScreenFrameHeader::decode(payload);
            // All four times are the same t, so the tablet adds no delay of its own to the
            // figures.
            receber(ScreenWireItem::frame(ScreenFrameType::frameStats,
                                          ScreenFrameStats{h.frameId, 0, t, t, t, t}.encode()),
                    t);
        } else if (tipo == ScreenFrameType::ping) {
            // The sender's t1 goes back unchanged, with one t used for both of the tablet's own
            // times: a turnaround of zero.
            const auto t1 = ScreenPing::decode(payload);
            receber(ScreenWireItem::frame(ScreenFrameType::pong, ScreenPong{t1, t, t}.encode()),
                    agora());
        }
    }
    // Each frame is consumed before enviar returns, so nothing is ever waiting, and the read time
    // below is the current time, so the channel never looks silent.
    std::int64_t bytesEmTransito() const override { return 0; }
    std::int64_t ultimaLeitura() const override { return agora(); }
    void fechar(double) override {}

    std::mutex m;
    std::condition_variable cv;
    AoReceber aoReceber;
    std::int64_t tPrimeiroFrame = 0;
};

// Grants every permission, so the session's checks through this object cannot stop the run.
class TudoPermitido final : public VerificadorDePermissoes {
  public:
    bool tem(ScreenPermission) const override { return true; }
};

// Repaints `onde` with a moving pattern about 60 times a second.
void animar(Retangulo onde, std::atomic<bool>& parar) {
    // The drawing thread opens a connection of its own instead of sharing one with other threads.
    // If that fails it returns, and the measurement goes on over a still picture.
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return;
    GC gc = XCreateGC(x, DefaultRootWindow(x), 0, nullptr);
    for (int n = 0; !parar.load(); ++n) {
        for (int faixa = 0; faixa < 16; ++faixa) {
            XSetForeground(x, gc,
                           static_cast<unsigned long>((n * 0x10305 + faixa * 0x3711) & 0xFFFFFF));
            // Each of the 16 bands is 1080 / 16 = 67 rows high and holds a bar 240 wide that moves
            // 9 pixels a turn. With n = 10 and faixa = 3 the bar starts at (90 + 360) % 1920 =
            // 450, row 201, relative to the display's corner in the root window.
            XFillRectangle(x, DefaultRootWindow(x), gc,
                           static_cast<int>(onde.x) + (n * 9 + faixa * 120) % largura,
                           static_cast<int>(onde.y) + faixa * (altura / 16), 240, altura / 16);
        }
        // Waits until the server has handled the drawing, so requests do not pile up; the 16 ms
        // pause (1000 / 60 in whole numbers) comes on top of that.
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps));
    }
    XFreeGC(x, gc);
    XCloseDisplay(x);
}

// Takes a copy because it sorts. The empty case returns before percentil's results are
// dereferenced.
std::string p5095(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    if (v.empty())
        return "-";
    char b[64];
    std::snprintf(b, sizeof b, "p50=%.2f ms p95=%.2f ms", *percentil(v, 0.5), *percentil(v, 0.95));
    return b;
}

// What one session leaves behind. resumo stays empty if the session ends without a summary.
struct Resultado {
    double helloAoPrimeiroMs = 0;
    std::optional<ScreenSessionSummary> resumo;
};

// Runs one session from request to release: builds it around a fresh tablet, waits for the first
// picture, streams with touches for segundos, then ends it and gives the monitor back. With
// segundos at 0 it ends right after the first picture. The monitor and the touch destination are
// shared with the other sessions.
Resultado umaSessao(asio::io_context& io, std::shared_ptr<MonitorDoHost> monitor,
                    std::shared_ptr<DestinoDeEventosDeMouse> destino, std::int64_t id,
                    double segundos) {
    auto canal = std::make_shared<TabletDaBancada>();
    auto toque = std::make_shared<EstadoDoToque>();
    toque->ligado.gravar(true);
    std::mutex mFim;
    std::condition_variable cvFim;
    Resultado r;
    bool acabou = false;
    ParametrosDaSessao p;
    p.id = id;
    p.peer.deviceId = "tablet-bancada";
    p.peer.displayName = "Bancada";
    p.canal = canal;
    p.toque = toque;
    p.injetor = std::make_shared<InjetorDeEventos>(io.get_executor(), destino);
    p.permissoes = std::make_shared<TudoPermitido>();
    // The summary is stored before acabou is set, under the same lock, so whoever sees acabou also
    // sees the summary.
    p.ganchos.terminou = [&](auto, const MotivoDeFim&,
                             const std::optional<ScreenSessionSummary>& s) {
        std::lock_guard l(mFim);
        r.resumo = s;
        acabou = true;
        cvFim.notify_all();
    };
    AmbienteDaSessao amb;
    amb.tempo = tempoDaSessaoReal(io.get_executor());
    auto sessao = Sessao::criar(p, amb);
    sessao->iniciar();
    PedidoDeTela pedido;
    // Carries the same device id as the peer above, and the size and rate that the reference run
    // also uses, so the two figures can be compared.
    pedido.chave = {"tablet-bancada", largura, altura, fps, ScreenMode::extend};
    pedido.modelo = "Bancada";
    pedido.hzDoDisplay = fps;
    pedido.bitrateKbps = bitrateKbps(largura, altura, fps);
    // The host admits an invited tablet at once: the hello's arrival is the start.
    const auto tHello = agora();
    sessao->transmitir(ScreenMode::extend, pedido, id, monitor);
    {
        std::unique_lock l(canal->m);
        // The predicate covers a picture that came before the wait began; the wait then returns at
        // once. Reading tPrimeiroFrame also needs this lock.
        canal->cv.wait_for(l, std::chrono::seconds(20), [&] { return canal->tPrimeiroFrame != 0; });
        r.helloAoPrimeiroMs = static_cast<double>(canal->tPrimeiroFrame - tHello) / 1e6;
    }
    if (segundos > 0) {
        auto tela = monitor->telaAtual();
        // Looked up only after the wait for the first picture, since the session creates the
        // display. animar needs its place within the root window, which holds every display.
        const auto onde = limitesDoDisplay(*tela->displayID());
        std::atomic<bool> parar{false};
        std::thread animador([&] { animar(onde, parar); });
        const auto fim = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(segundos * 1000));
        int n = 0;
        while (std::chrono::steady_clock::now() < fim) {
            // A finger moving across the picture, 100 events a second.
            ScreenInputEvent e;
            e.action = n == 0 ? ScreenInputAction::move : ScreenInputAction::move;
            // Steps of 331 wrap around after 198 events, about two seconds: n = 197 gives 65207
            // and n = 198 gives 2. The fixed y is the middle of the 16-bit range.
            e.x = static_cast<std::uint16_t>((n * 331) % 65536);
            e.y = 32768;
            // The same value serves as event time and arrival time, so no travel time enters the
            // touch figure.
            e.tEvt = agora();
            // Calls the session's callback straight from this thread, as if the record had just
            // been read from the channel.
            canal->aoReceber(ScreenWireItem::frame(ScreenFrameType::input, e.encode()), e.tEvt);
            ++n;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // The thread reads onde and parar by reference, so it has to be joined before they leave
        // scope.
        parar = true;
        animador.join();
    }
    sessao->encerrar(MotivoDeFim::of(MotivoDeFim::Kind::desconectada), std::nullopt);
    // The summary arrives through terminou, not as a result of encerrar, so it has to be waited
    // for.
    std::unique_lock l(mFim);
    cvFim.wait_for(l, std::chrono::seconds(5), [&] { return acabou; });
    // Uses the id given to transmitir, and comes after the session's end, so the display is not
    // let go under a running session.
    monitor->soltar(id, std::nullopt);
    return r;
}

// Capture → encoded on a display of its own, without the session.
std::vector<double> capturaECodificacao(double segundos) {
    auto criado =
        DisplayVirtual::criar("Quorveline Screen – bench", 98, largura, altura, fps, std::nullopt);
    // If the display cannot be created the list stays empty; main then prints "-" and 0 frames and
    // leaves out the ratio.
    auto* display = std::get_if<std::shared_ptr<DisplayVirtual>>(&criado);
    if (!display)
        return {};
    const Retangulo onde = limitesDoDisplay((*display)->displayID());
    std::atomic<bool> parar{false};
    std::thread animador([&] { animar(onde, parar); });
    auto captura = CapturaSCK::criar({(*display)->displayID()}, largura, altura, fps, false);
    // Same size, rate and bitrate formula as the session, so the difference between the two
    // figures comes from the path around the encoder.
    CodificadorVT codificador(largura, altura, fps, bitrateKbps(largura, altura, fps));
    std::mutex m;
    std::vector<double> latencias;
    // Each captured image goes straight to the encoder, and only successful results are counted.
    // The mutex protects the list, since results need not arrive on this function's thread.
    captura->definirEntrega([&](CaixaDeImagem img, std::int64_t t) {
        codificador.codificar(img, t, false, false, [&](ResultadoDaCodificacao r) {
            if (const auto* q = std::get_if<QuadroCodificado>(&r.valor)) {
                std::lock_guard l(m);
                latencias.push_back(static_cast<double>(q->tCod - q->tCap) / 1e6);
            }
        });
    });
    rodar(captura->iniciar());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(segundos * 1000)));
    // Capture stops first because its delivery calls the encoder; only then is the encoder
    // invalidated, and the animation and the display go last.
    rodar(captura->parar());
    codificador.invalidar();
    parar = true;
    animador.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    rodar((*display)->liberar());
    std::lock_guard l(m);
    return latencias;
}

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number gives 0, and then the long session also stops after its first
    // picture.
    const double segundos = argc > 1 ? std::atof(argv[1]) : 30.0;
    asio::io_context io;
    // Keeps run() from returning while no work is queued; the threads start before anything has
    // been posted.
    auto guarda = asio::make_work_guard(io);
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i)
        threads.emplace_back([&io] { io.run(); });
    auto agendador = std::make_shared<AgendadorReal>(io.get_executor());
    auto monitor =
        fabricaDeMonitorReal(io.get_executor(), agendador, std::make_shared<MemoryDefaults>(),
                             false)([](const EstadoDoMonitor&) {}, [] { return false; });
    std::shared_ptr<DestinoDeEventosDeMouse> destino = DestinoXTest::abrir();
    if (!destino) {
        std::fprintf(stderr, "sem X (rode com scripts/with-xorg-dummy)\n");
        return 1;
    }
    // Warms up beside the first sessions, as the host does; joined on return.
    const std::jthread aquecimento = CodificadorVT::preAquecer();
    // hello → first FRAME over a few short sessions, each creating the
    // display anew, then the long one that streams.
    constexpr int curtas = 5;
    std::vector<double> primeiros;
    // Ids run from 1 to 5 and the long session takes 6, so no two sessions share one on the same
    // monitor.
    for (int i = 1; i <= curtas; ++i) {
        primeiros.push_back(umaSessao(io, monitor, destino, i, 0).helloAoPrimeiroMs);
        // A display is created only 1.5 s after the last removal settled: a
        // tablet that comes back sooner waits for that, which is not what
        // this figure measures.
        std::this_thread::sleep_for(std::chrono::milliseconds(1600));
    }
    const auto longa = umaSessao(io, monitor, destino, curtas + 1, segundos);
    primeiros.push_back(longa.helloAoPrimeiroMs);
    // Six values, the long session's included. Sorting serves percentil and makes back() the
    // maximum.
    std::sort(primeiros.begin(), primeiros.end());
    std::printf(
        "hello → primeiro FRAME (display criado), %zu sessões: p50=%.2f ms max=%.2f ms "
        "(meta p50 < 1500 ms)\n",
        primeiros.size(), *percentil(primeiros, 0.5), primeiros.back());
    if (longa.resumo) {
        const auto& s = *longa.resumo;
        std::printf(
            "sessão %dx%d@%d por %.0f s: cap_cod p50=%.2f ms p95=%.2f ms, total p50=%.2f ms "
            "p95=%.2f ms, desc_pct=%.2f\n",
            largura, altura, fps, segundos, s.captureToEncoded.p50Ms, s.captureToEncoded.p95Ms,
            s.total.p50Ms, s.total.p95Ms, s.droppedPercent);
        if (s.touchLatency)
            std::printf("toque recebido → postado: p50=%.2f ms p95=%.2f ms (meta p95 < 5 ms)\n",
                        s.touchLatency->p50Ms, s.touchLatency->p95Ms);
        std::printf("%s\n", s.linha.c_str());
    }
    // The session's monitor is closed before the reference run creates a display of its own.
    monitor->encerrar(0.9);
    // Capped at ten seconds: the default 30 gives 10, while 5 stays 5.
    auto nua = capturaECodificacao(std::min(segundos, 10.0));
    std::printf("referência captura→codificado sem a sessão, mesma resolução: %s (%zu quadros)\n",
                p5095(nua).c_str(), nua.size());
    // Above 1 the session is slower than the bare path: 12 ms against 8 ms prints 1.50.
    if (longa.resumo && !nua.empty()) {
        std::sort(nua.begin(), nua.end());
        std::printf("razão p95 cap_cod da sessão / captura→codificado sem a sessão: %.2f\n",
                    longa.resumo->captureToEncoded.p95Ms / *percentil(nua, 0.95));
    }
    // Without the guard and with the context stopped, run() returns in all four threads, even with
    // work still queued, and the joins can finish.
    guarda.reset();
    io.stop();
    for (auto& t : threads)
        t.join();
    return 0;
}
