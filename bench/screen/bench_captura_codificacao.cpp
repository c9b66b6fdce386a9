// Capture → encode latency of the extra display at 1920×1080@60 with a client
// animating the whole display, next to a bare libx264 encode of the same
// frames measured in the same run. Run by hand on Xorg's dummy driver:
//   scripts/with-xorg-dummy build-cc/bench/bench_captura_codificacao [segundos]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

extern "C" {
#include <x264.h>
}

#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/tests/rodar.h"
#include "QuorvelineScreen/video/codificador_vt.h"

using namespace quorveline;

namespace {

constexpr int largura = 1920;
constexpr int altura = 1080;
constexpr int fps = 60;

std::int64_t agora() {
    return MonotonicEngineClock().nanos();
}

double percentilMs(std::vector<double> v, double p) {
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

// Repaints the whole display with a moving pattern, about 60 times a second.
void animar(Retangulo onde, std::atomic<bool>& parar) {
    Display* x = XOpenDisplay(nullptr);
    if (!x)
        return;
    XSetWindowAttributes a{};
    a.override_redirect = True;
    Window w = XCreateWindow(x, DefaultRootWindow(x), static_cast<int>(onde.x),
                             static_cast<int>(onde.y), largura, altura, 0, CopyFromParent,
                             InputOutput, CopyFromParent, CWOverrideRedirect, &a);
    XMapRaised(x, w);
    GC gc = XCreateGC(x, w, 0, nullptr);
    std::vector<char> pixels(static_cast<std::size_t>(largura) * altura * 4);
    XImage* img = XCreateImage(x, DefaultVisual(x, DefaultScreen(x)), 24, ZPixmap, 0, pixels.data(),
                               largura, altura, 32, 0);
    for (int n = 0; !parar.load(); ++n) {
        for (int y = 0; y < altura; ++y) {
            auto* linha = reinterpret_cast<std::uint32_t*>(pixels.data()) + y * largura;
            for (int i = 0; i < largura; ++i)
                linha[i] =
                    static_cast<std::uint32_t>(((i + 7 * n) ^ (y + 3 * n)) * 2654435761u) >> 8;
        }
        XPutImage(x, w, gc, img, 0, 0, 0, 0, largura, altura);
        XSync(x, False);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000 / fps));
    }
    img->data = nullptr;
    XDestroyImage(img);
    XFreeGC(x, gc);
    XDestroyWindow(x, w);
    XCloseDisplay(x);
}

// The same frames through a bare libx264 with its own zerolatency defaults.
std::vector<double> codificarSemNada(
    const std::vector<std::shared_ptr<const ImagemNV12>>& quadros) {
    x264_param_t p;
    x264_param_default_preset(&p, "ultrafast", "zerolatency");
    p.i_threads = 4;
    p.i_width = largura;
    p.i_height = altura;
    p.i_csp = X264_CSP_NV12;
    p.i_fps_num = fps;
    p.i_fps_den = 1;
    p.rc.i_rc_method = X264_RC_ABR;
    p.rc.i_bitrate = 21875;
    p.i_log_level = X264_LOG_NONE;
    x264_t* h = x264_encoder_open(&p);
    std::vector<double> tempos;
    if (!h)
        return tempos;
    for (std::size_t i = 0; i < quadros.size(); ++i) {
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        in.img.i_stride[0] = in.img.i_stride[1] = largura;
        in.img.plane[0] = const_cast<std::uint8_t*>(quadros[i]->y.data());
        in.img.plane[1] = const_cast<std::uint8_t*>(quadros[i]->uv.data());
        in.i_pts = static_cast<std::int64_t>(i);
        x264_nal_t* nals = nullptr;
        int n = 0;
        const auto t0 = agora();
        x264_encoder_encode(h, &nals, &n, &in, &out);
        tempos.push_back(static_cast<double>(agora() - t0) / 1e6);
    }
    x264_encoder_close(h);
    return tempos;
}

std::vector<double> codificarComAjuste(
    const std::vector<std::shared_ptr<const ImagemNV12>>& quadros, AjusteDoX264 ajuste) {
    CodificadorVT c(largura, altura, fps, 21875, ajuste);
    std::vector<double> tempos;
    for (std::size_t i = 0; i < quadros.size(); ++i) {
        std::mutex m;
        std::condition_variable cv;
        bool pronto = false;
        const auto t0 = agora();
        c.codificar({quadros[i]}, static_cast<std::int64_t>(i), i == 0, false,
                    [&](ResultadoDaCodificacao) {
                        std::lock_guard l(m);
                        pronto = true;
                        cv.notify_one();
                    });
        std::unique_lock l(m);
        cv.wait(l, [&] { return pronto; });
        tempos.push_back(static_cast<double>(agora() - t0) / 1e6);
    }
    return tempos;
}

}  // namespace

int main(int argc, char** argv) {
    const double segundos = argc > 1 ? std::atof(argv[1]) : 5.0;
    auto criado =
        DisplayVirtual::criar("Quorveline Screen – bench", 99, largura, altura, fps, std::nullopt);
    auto* display = std::get_if<std::shared_ptr<DisplayVirtual>>(&criado);
    if (!display) {
        std::fprintf(stderr, "sem display virtual: %s (rode com scripts/with-xorg-dummy)\n",
                     std::get<ErroDisplay>(criado).texto.c_str());
        return 1;
    }
    const Retangulo onde = limitesDoDisplay((*display)->displayID());
    std::atomic<bool> parar{false};
    std::thread animador([&] { animar(onde, parar); });

    auto captura = CapturaSCK::criar({(*display)->displayID()}, largura, altura, fps, false);
    CodificadorVT codificador(largura, altura, fps, 21875);
    std::mutex m;
    std::vector<double> latencias;
    std::vector<double> capturas;
    std::vector<std::shared_ptr<const ImagemNV12>> quadros;
    std::atomic<int> recusados{0};
    captura->definirEntrega([&](CaixaDeImagem img, std::int64_t t) {
        {
            std::lock_guard l(m);
            capturas.push_back(static_cast<double>(agora() - t) / 1e6);
            if (quadros.size() < 300) {
                auto copia = std::make_shared<ImagemNV12>(*img.valor);
                quadros.push_back(copia);
            }
        }
        const bool aceito =
            codificador.codificar(img, t, false, false, [&](ResultadoDaCodificacao r) {
                if (const auto* q = std::get_if<QuadroCodificado>(&r.valor)) {
                    std::lock_guard l(m);
                    latencias.push_back(static_cast<double>(q->tCod - q->tCap) / 1e6);
                }
            });
        if (!aceito)
            ++recusados;
    });
    rodar(captura->iniciar());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(segundos * 1000)));
    rodar(captura->parar());
    codificador.invalidar();
    parar = true;
    animador.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));

    std::vector<double> nossos;
    std::vector<double> soCaptura;
    std::vector<std::shared_ptr<const ImagemNV12>> amostra;
    {
        std::lock_guard l(m);
        nossos = latencias;
        soCaptura = capturas;
        amostra = quadros;
    }
    std::printf(
        "captura (XShm, cursor, BGRX→NV12 em 4 faixas): quadros=%zu p50=%.2f ms p95=%.2f ms\n",
        soCaptura.size(), percentilMs(soCaptura, 0.5), percentilMs(soCaptura, 0.95));
    const auto bare = codificarSemNada(amostra);
    std::printf(
        "captura→codificado 1920x1080@60: quadros=%zu recusados=%d p50=%.2f ms p95=%.2f ms "
        "(meta p95 < 8 ms)\n",
        nossos.size(), recusados.load(), percentilMs(nossos, 0.5), percentilMs(nossos, 0.95));
    std::printf(
        "referência libx264 sozinho (ultrafast, zerolatency, 4 threads), mesmos %zu quadros: "
        "p50=%.2f ms p95=%.2f ms\n",
        bare.size(), percentilMs(bare, 0.5), percentilMs(bare, 0.95));
    if (!bare.empty() && percentilMs(bare, 0.95) > 0)
        std::printf("razão p95 captura→codificado / libx264 sozinho: %.2f\n",
                    percentilMs(nossos, 0.95) / percentilMs(bare, 0.95));
    for (const auto& [preset, threads] : std::vector<std::pair<const char*, int>>{
             {"ultrafast", 2}, {"ultrafast", 4}, {"superfast", 4}, {"veryfast", 4}}) {
        const auto t = codificarComAjuste(amostra, {preset, threads});
        std::printf("codificador do produto %s threads=%d: p50=%.2f ms p95=%.2f ms\n", preset,
                    threads, percentilMs(t, 0.5), percentilMs(t, 0.95));
    }
    rodar((*display)->liberar());
    return 0;
}
