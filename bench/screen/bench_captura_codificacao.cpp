// Capture → encode latency of the extra display at 1920×1080@60 with a client
// animating the whole display, next to a bare libx264 encode of the same
// frames with only the settings the stream requires, measured in the same run;
// then the encoder's optional settings side by side, each with its time and
// the luma PSNR of its output; then a screen going still on a page of text,
// the page's first picture and the refresh key frame that follows it, each
// with its size and PSNR, for bare libx264 without a rate limit and for each
// setting. The live passes (the product; the product's capture reading on
// the refresh grid alone, as before it followed the encoder; the encoder's
// former settings; the product with one slice per core, as before it took
// four whatever the cores; the product with the other entropy coder; the product
// measured the way this bench did before, copying each picture in the
// delivery) take turns a second at a time, each turn starting with another
// pass, and the reference encodes each turn's pictures of the product right
// after the turn, so that a busy machine weighs on all of them alike: compare
// the ratios of one run, not times across runs. The capture's BGRX → NV12
// conversion is timed beside swscale, which it replaced. Run by hand on Xorg's
// dummy driver (one turn per second asked for):
//   scripts/with-xorg-dummy build-cc/bench/bench_captura_codificacao [segundos]
#include <sys/resource.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <asio/co_spawn.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
#include <x264.h>
}

#include "QuorvelineScreen/capture/captura_sck.h"
#include "QuorvelineScreen/capture/conversor_nv12.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/sondas/decodificador_de_teste.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"
#include "QuorvelineScreen/sondas/veredito_da_tela_parada.h"
#include "QuorvelineScreen/tests/rodar.h"
#include "QuorvelineScreen/util/nucleos.h"
#include "QuorvelineScreen/video/annex_b.h"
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

// Picture n of the animation: BGRX noise that moves every picture.
void pintarAnimacao(std::uint32_t* pixels, int n) {
    for (int y = 0; y < altura; ++y) {
        auto* linha = pixels + static_cast<std::ptrdiff_t>(y) * largura;
        for (int i = 0; i < largura; ++i)
            linha[i] = static_cast<std::uint32_t>(((i + 7 * n) ^ (y + 3 * n)) * 2654435761u) >> 8;
    }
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
        pintarAnimacao(reinterpret_cast<std::uint32_t*>(pixels.data()), n);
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

// Encode times and the luma PSNR of what came out, over the same frames.
struct Medida {
    std::vector<double> ms;
    double psnr = 0;
    // Processor time of the whole process per frame (all threads): the work,
    // which a loaded machine does not inflate the way it does wall time.
    double cpuMs = 0;
};

double cpuDoProcessoMs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    const auto ms = [](const timeval& t) {
        return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
    };
    return ms(u.ru_utime) + ms(u.ru_stime);
}

double p95(const std::vector<double>& v) {
    return percentilMs(v, 0.95);
}

// A bare libx264, ultrafast and zerolatency, with `ajustar` applied on top;
// the times are of x264_encoder_encode alone. Frames may come in several
// batches, each continuing the stream.
class X264SemNada {
  public:
    template <typename Ajustar>
    explicit X264SemNada(Ajustar ajustar) {
        x264_param_t p;
        x264_param_default_preset(&p, "ultrafast", "zerolatency");
        p.i_width = largura;
        p.i_height = altura;
        p.i_csp = X264_CSP_NV12;
        p.i_fps_num = fps;
        p.i_fps_den = 1;
        p.rc.i_rc_method = X264_RC_ABR;
        p.rc.i_bitrate = 21875;
        p.i_log_level = X264_LOG_NONE;
        ajustar(p);
        h_ = x264_encoder_open(&p);
        if (!h_)
            return;
        x264_nal_t* nals = nullptr;
        int n = 0;
        const int tamanho = x264_encoder_headers(h_, &nals, &n);
        if (tamanho > 0)
            dec_.configurar(dividirAnnexB(
                {nals[0].p_payload, nals[0].p_payload + static_cast<std::size_t>(tamanho)}));
    }
    ~X264SemNada() {
        if (h_)
            x264_encoder_close(h_);
    }
    X264SemNada(const X264SemNada&) = delete;
    X264SemNada& operator=(const X264SemNada&) = delete;

    // Encodes quadros[desde...] after whatever came before.
    void codificar(const std::vector<std::shared_ptr<const ImagemNV12>>& quadros,
                   std::size_t desde = 0) {
        if (!h_)
            return;
        for (std::size_t i = desde; i < quadros.size(); ++i) {
            x264_picture_t in, out;
            x264_picture_init(&in);
            in.img.i_csp = X264_CSP_NV12;
            in.img.i_plane = 2;
            in.img.i_stride[0] = in.img.i_stride[1] = largura;
            in.img.plane[0] = const_cast<std::uint8_t*>(quadros[i]->y.data());
            in.img.plane[1] = const_cast<std::uint8_t*>(quadros[i]->uv.data());
            in.i_pts = pts_++;
            x264_nal_t* nals = nullptr;
            int n = 0;
            const auto t0 = agora();
            const double cpu0 = cpuDoProcessoMs();
            const int tamanho = x264_encoder_encode(h_, &nals, &n, &in, &out);
            ms_.push_back(static_cast<double>(agora() - t0) / 1e6);
            cpu_ += cpuDoProcessoMs() - cpu0;
            if (tamanho <= 0)
                continue;
            const auto img =
                dec_.decodificar({nals[0].p_payload, static_cast<std::size_t>(tamanho)}, in.i_pts);
            if (img.y) {
                soma_ += psnr(*img.y, quadros[i]->y, largura, altura);
                ++comparados_;
            }
        }
    }

    // One picture, a key frame when `idr`: its size and the decoded luma.
    std::pair<std::size_t, std::optional<std::vector<std::uint8_t>>> codificarUm(
        const ImagemNV12& quadro, bool idr) {
        if (!h_)
            return {0, std::nullopt};
        x264_picture_t in, out;
        x264_picture_init(&in);
        in.img.i_csp = X264_CSP_NV12;
        in.img.i_plane = 2;
        in.img.i_stride[0] = in.img.i_stride[1] = largura;
        in.img.plane[0] = const_cast<std::uint8_t*>(quadro.y.data());
        in.img.plane[1] = const_cast<std::uint8_t*>(quadro.uv.data());
        in.i_pts = pts_++;
        in.i_type = idr ? X264_TYPE_IDR : X264_TYPE_AUTO;
        x264_nal_t* nals = nullptr;
        int n = 0;
        const int tamanho = x264_encoder_encode(h_, &nals, &n, &in, &out);
        if (tamanho <= 0)
            return {0, std::nullopt};
        auto img =
            dec_.decodificar({nals[0].p_payload, static_cast<std::size_t>(tamanho)}, in.i_pts);
        return {static_cast<std::size_t>(tamanho), std::move(img.y)};
    }

    Medida medida() const {
        Medida m;
        m.ms = ms_;
        m.psnr = comparados_ ? soma_ / comparados_ : 0;
        m.cpuMs = ms_.empty() ? 0 : cpu_ / static_cast<double>(ms_.size());
        return m;
    }

  private:
    x264_t* h_ = nullptr;
    DecodificadorDeTeste dec_;
    std::vector<double> ms_;
    double soma_ = 0;
    double cpu_ = 0;
    int comparados_ = 0;
    std::int64_t pts_ = 0;
};

template <typename Ajustar>
Medida codificarSemNada(const std::vector<std::shared_ptr<const ImagemNV12>>& quadros,
                        Ajustar ajustar) {
    X264SemNada x264(ajustar);
    x264.codificar(quadros);
    return x264.medida();
}

// Only what the stream must have (two reference frames, no B-frames, no
// periodic key frame), everything else libx264's own.
void soOExigido(x264_param_t& p) {
    p.i_frame_reference = 2;
    p.i_bframe = 0;
    p.i_keyint_max = X264_KEYINT_MAX_INFINITE;
}

// Hands one picture to the encoder and waits for its answer.
ResultadoDaCodificacao codificarEEsperar(CodificadorVT& c, std::shared_ptr<const ImagemNV12> imagem,
                                         std::int64_t pts, bool chave) {
    std::mutex mx;
    std::condition_variable cv;
    std::optional<ResultadoDaCodificacao> r;
    c.codificar({std::move(imagem)}, pts, chave, false, [&](ResultadoDaCodificacao x) {
        std::lock_guard l(mx);
        r = std::move(x);
        cv.notify_one();
    });
    std::unique_lock l(mx);
    cv.wait(l, [&] { return r.has_value(); });
    return std::move(*r);
}

Medida codificarComAjuste(const std::vector<std::shared_ptr<const ImagemNV12>>& quadros,
                          AjusteDoX264 ajuste) {
    CodificadorVT c(largura, altura, fps, 21875, ajuste);
    DecodificadorDeTeste dec;
    Medida m;
    double soma = 0;
    int comparados = 0;
    double cpu = 0;
    for (std::size_t i = 0; i < quadros.size(); ++i) {
        const double cpu0 = cpuDoProcessoMs();
        const auto t0 = agora();
        const auto r = codificarEEsperar(c, quadros[i], static_cast<std::int64_t>(i), i == 0);
        m.ms.push_back(static_cast<double>(agora() - t0) / 1e6);
        cpu += cpuDoProcessoMs() - cpu0;
        const auto* q = std::get_if<QuadroCodificado>(&r.valor);
        if (!q)
            continue;
        if (q->config)
            dec.configurar(dividirAnnexB(*q->config));
        const auto img = dec.decodificar(q->au, static_cast<std::int64_t>(i));
        if (img.y) {
            soma += psnr(*img.y, quadros[i]->y, largura, altura);
            ++comparados;
        }
    }
    m.psnr = comparados ? soma / comparados : 0;
    m.cpuMs = quadros.empty() ? 0 : cpu / static_cast<double>(quadros.size());
    return m;
}

// A screen that goes still, as the session sends it: screen-like pictures,
// then a page of text (its first picture, a P-frame after a large change),
// then the same page again as a forced key frame (the refresh once the screen
// has been still for 150 ms). Sizes and luma PSNR against the page.
struct TelaParada {
    std::size_t bytesPrimeiro = 0;
    std::size_t bytesRefresco = 0;
    PsnrPorFaixas primeiro;
    PsnrPorFaixas refresco;
};

// `codificar(imagem, key)`: the encoded size and the decoded luma.
template <typename Codificar>
TelaParada medirTelaParada(const std::vector<std::shared_ptr<const ImagemNV12>>& antes,
                           const ImagemNV12& pagina, Codificar codificar) {
    for (std::size_t i = 0; i < antes.size(); ++i)
        codificar(*antes[i], i == 0);
    TelaParada t;
    const auto medir = [&](bool key, std::size_t& bytes, PsnrPorFaixas& psnr) {
        auto [tamanho, y] = codificar(pagina, key);
        bytes = tamanho;
        if (y)
            psnr = medirPsnrPorFaixas(*y, pagina.y, largura, altura);
    };
    medir(false, t.bytesPrimeiro, t.primeiro);
    medir(true, t.bytesRefresco, t.refresco);
    return t;
}

TelaParada telaParadaComAjuste(const std::vector<std::shared_ptr<const ImagemNV12>>& antes,
                               const ImagemNV12& pagina, AjusteDoX264 ajuste) {
    CodificadorVT c(largura, altura, fps, 21875, ajuste);
    DecodificadorDeTeste dec;
    std::int64_t pts = 0;
    return medirTelaParada(antes, pagina, [&](const ImagemNV12& img, bool key) {
        ++pts;
        const auto r = codificarEEsperar(c, std::make_shared<ImagemNV12>(img), pts, key);
        const auto* q = std::get_if<QuadroCodificado>(&r.valor);
        if (!q)
            return std::pair<std::size_t, std::optional<std::vector<std::uint8_t>>>{0, {}};
        if (q->config)
            dec.configurar(dividirAnnexB(*q->config));
        auto decodificada = dec.decodificar(q->au, pts);
        return std::pair{q->au.size(), std::move(decodificada.y)};
    });
}

// One live pass: the display captured and encoded with `ajuste` for
// `segundos`, keeping the first 300 captured pictures.
struct Passagem {
    std::vector<double> latencias;
    std::vector<double> capturas;
    // From the delivery to the end of x264_encoder_encode: the hand-off, the
    // wait behind the frame before, the encode.
    std::vector<double> entregaACodificado;
    // The same split: the wait before the encoder took the picture up, and
    // its encode.
    std::vector<double> esperas;
    std::vector<double> codificacoes;
    std::vector<double> codificadoASaida;
    std::vector<std::shared_ptr<const ImagemNV12>> quadros;
    // The pictures of the last turn, for the reference to encode right after it.
    std::vector<std::shared_ptr<const ImagemNV12>> daVez;
    int recusados = 0;
    // Taken by the encoder, then dropped without output.
    int descartados = 0;
};

// Copies the pictures it is handed on a thread of its own at the lowest
// priority, into pictures made and touched beforehand: a copy in the delivery,
// or one that faults fresh pages in, would take processor time from the frame
// being measured.
class Copiador {
  public:
    explicit Copiador(std::size_t limite) {
        for (std::size_t i = 0; i < limite; ++i)
            livres_.push_back(std::make_shared<ImagemNV12>(largura, altura));
        thread_ = std::thread([this] { executar(); });
    }
    ~Copiador() {
        {
            std::lock_guard l(m_);
            fim_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    void guardar(std::shared_ptr<const ImagemNV12> img) {
        {
            std::lock_guard l(m_);
            if (pedidos_ >= livres_.size())
                return;
            ++pedidos_;
            fila_.push_back(std::move(img));
        }
        cv_.notify_all();
    }
    // Waits for the copies still queued.
    std::vector<std::shared_ptr<const ImagemNV12>> copias() {
        std::unique_lock l(m_);
        cv_.wait(l, [&] { return copiadas_ == pedidos_; });
        return {livres_.begin(), livres_.begin() + static_cast<std::ptrdiff_t>(copiadas_)};
    }

  private:
    void executar() {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
        std::unique_lock l(m_);
        for (;;) {
            cv_.wait(l, [&] { return fim_ || !fila_.empty(); });
            if (fila_.empty())
                return;
            auto img = std::move(fila_.front());
            fila_.pop_front();
            ImagemNV12& destino = *livres_[copiadas_];
            l.unlock();
            destino.y = img->y;
            destino.uv = img->uv;
            img.reset();
            l.lock();
            ++copiadas_;
            cv_.notify_all();
        }
    }
    std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::shared_ptr<ImagemNV12>> livres_;
    std::deque<std::shared_ptr<const ImagemNV12>> fila_;
    std::size_t pedidos_ = 0;
    std::size_t copiadas_ = 0;
    bool fim_ = false;
    std::thread thread_;
};

// Pictures kept for the encodes that follow the live passes.
constexpr std::size_t quadrosGuardados = 300;

// The pictures one turn of `segundos` may capture, with room to spare.
std::size_t quadrosPorVez(double segundos) {
    return static_cast<std::size_t>(segundos * fps * 1.25) + 8;
}

// One live pass added to `p`: the display captured and encoded with `ajuste`
// for `segundos`; its first pictures (the key frame, the encoder warming up)
// are encoded but not counted. `copiaNaEntrega`: each picture kept is copied
// in the delivery, under the lock the encoder's output also takes, as this
// bench did before. `guardar`: the turn's pictures are kept in `p.daVez`.
// `seguir`: the capture times its pictures by the encoder, as the product's
// does; without, it reads on the refresh grid alone.
void passagemAoVivo(Passagem& p, std::uint32_t displayID, double segundos, AjusteDoX264 ajuste,
                    bool copiaNaEntrega = false, bool guardar = false, bool seguir = true) {
    constexpr int naoContados = 3;
    auto captura = CapturaSCK::criar({displayID}, largura, altura, fps, false);
    CodificadorVT codificador(largura, altura, fps, 21875, ajuste);
    if (seguir)
        captura->seguir(codificador.vez());
    Copiador copiador(copiaNaEntrega || !guardar ? 0 : quadrosPorVez(segundos));
    std::mutex m;
    // Delivery time by capture time of the counted pictures, for the encoded
    // frame to find.
    std::map<std::int64_t, std::int64_t> entregues;
    int recebidos = 0;
    captura->definirEntrega([&](CaixaDeImagem img, std::int64_t t) {
        const std::int64_t tEntrega = agora();
        {
            std::lock_guard l(m);
            if (++recebidos > naoContados) {
                p.capturas.push_back(static_cast<double>(tEntrega - t) / 1e6);
                entregues[t] = tEntrega;
            }
            if (copiaNaEntrega && p.quadros.size() < quadrosGuardados)
                p.quadros.push_back(std::make_shared<ImagemNV12>(*img.valor));
        }
        if (!copiaNaEntrega)
            copiador.guardar(img.valor);
        const bool aceito =
            codificador.codificar(img, t, false, false, [&](ResultadoDaCodificacao r) {
                const std::int64_t tSaida = agora();
                if (const auto* q = std::get_if<QuadroCodificado>(&r.valor)) {
                    std::lock_guard l(m);
                    const auto e = entregues.find(q->tCap);
                    if (e == entregues.end())
                        return;
                    p.latencias.push_back(static_cast<double>(q->tCod - q->tCap) / 1e6);
                    p.codificadoASaida.push_back(static_cast<double>(tSaida - q->tCod) / 1e6);
                    p.entregaACodificado.push_back(static_cast<double>(q->tCod - e->second) / 1e6);
                    p.esperas.push_back(static_cast<double>(q->tIni - e->second) / 1e6);
                    p.codificacoes.push_back(static_cast<double>(q->tCod - q->tIni) / 1e6);
                } else if (std::holds_alternative<ResultadoDaCodificacao::Descartado>(r.valor)) {
                    std::lock_guard l(m);
                    ++p.descartados;
                }
            });
        if (!aceito) {
            std::lock_guard l(m);
            ++p.recusados;
        }
    });
    rodar(captura->iniciar());
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(segundos * 1000)));
    rodar(captura->parar());
    codificador.invalidar();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    p.daVez = copiador.copias();
    std::lock_guard l(m);
}

// BGRX → NV12 of the animation's pictures at 1080p: swscale, which the
// capture used before, and the capture's converter now, in one band (its
// default at the same size) and in as many as it gives a scaler.
struct Conversoes {
    std::vector<double> swscale;
    std::vector<double> umaFaixa;
    std::vector<double> faixas;
};

Conversoes medirConversoes(int n) {
    std::vector<std::uint32_t> bgrx(static_cast<std::size_t>(largura) * altura);
    ImagemNV12 destino(largura, altura);
    SwsContext* sws =
        sws_getContext(largura, altura, AV_PIX_FMT_BGR0, largura, altura, AV_PIX_FMT_NV12,
                       SWS_POINT | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
    ConversorNV12 um(largura, altura, largura, altura, 1);
    ConversorNV12 varios(largura, altura, largura, altura, ConversorNV12::faixasPadrao(false));
    Conversoes c;
    const auto medir = [&](std::vector<double>& ms, auto converter) {
        const auto t0 = agora();
        converter();
        ms.push_back(static_cast<double>(agora() - t0) / 1e6);
    };
    const auto* origem = reinterpret_cast<const std::uint8_t*>(bgrx.data());
    for (int k = 0; k < n; ++k) {
        // A new picture each time, as the server hands over: nothing of it in
        // the caches but what the painting left.
        pintarAnimacao(bgrx.data(), k);
        medir(c.swscale, [&] {
            const std::uint8_t* o[4] = {origem, nullptr, nullptr, nullptr};
            const int passos[4] = {4 * largura, 0, 0, 0};
            std::uint8_t* d[4] = {destino.y.data(), destino.uv.data(), nullptr, nullptr};
            const int passosD[4] = {largura, largura, 0, 0};
            sws_scale(sws, o, passos, 0, altura, d, passosD);
        });
        pintarAnimacao(bgrx.data(), k + 1);
        medir(c.umaFaixa, [&] { um.converter(origem, 4 * largura, destino); });
        pintarAnimacao(bgrx.data(), k + 2);
        medir(c.faixas, [&] { varios.converter(origem, 4 * largura, destino); });
    }
    sws_freeContext(sws);
    return c;
}

// Screen-like pictures: lines of "words" on a light page scrolling 3 rows
// a picture, and a coloured window with a gradient moving across it. Noise
// like the capture's animation says nothing about quality; this does.
std::vector<std::shared_ptr<const ImagemNV12>> quadrosDeTela(int n) {
    std::vector<std::shared_ptr<const ImagemNV12>> v;
    for (int k = 0; k < n; ++k) {
        auto img = std::make_shared<ImagemNV12>(largura, altura);
        for (int y = 0; y < altura; ++y) {
            const int linhaDaPagina = y + 3 * k;
            const int linhaDeTexto = linhaDaPagina / 24;
            const bool traco = linhaDaPagina % 24 >= 6 && linhaDaPagina % 24 < 18;
            auto* l = img->y.data() + static_cast<std::ptrdiff_t>(y) * largura;
            for (int x = 0; x < largura; ++x) {
                const auto h = static_cast<std::uint32_t>((x / 9) * 7919 + linhaDeTexto * 104729) *
                               2654435761u;
                const bool letra = traco && (h >> 28) > 4 && (x % 9) < 7 &&
                                   ((x + linhaDaPagina) * 2654435761u >> 29) > 1;
                l[x] = letra ? 40 : 230;
            }
        }
        std::fill(img->uv.begin(), img->uv.end(), std::uint8_t{128});
        const int jx = (k * 11) % (largura - 480);
        const int jy = (k * 5) % (altura - 320);
        for (int y = jy; y < jy + 320; ++y) {
            auto* l = img->y.data() + static_cast<std::ptrdiff_t>(y) * largura;
            for (int x = jx; x < jx + 480; ++x)
                l[x] = static_cast<std::uint8_t>(60 + (x - jx + y - jy) * 150 / 800);
        }
        for (int y = jy / 2; y < (jy + 320) / 2; ++y) {
            auto* l = img->uv.data() + static_cast<std::ptrdiff_t>(y) * largura;
            for (int x = jx & ~1; x < jx + 480; x += 2) {
                l[x] = static_cast<std::uint8_t>(90 + (x - jx) / 8);
                l[x + 1] = static_cast<std::uint8_t>(170 - (y - jy / 2) / 4);
            }
        }
        v.push_back(std::move(img));
    }
    return v;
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

    const AjusteDoX264 doProduto;
    // The settings the encoder had before, on the same animation in the same run.
    AjusteDoX264 antes;
    antes.cabac = true;
    antes.threads = 4;
    antes.quadrosNoBuffer = 1;
    // The passes take turns, a second at a time, so that whatever else the
    // machine does weighs on each of them alike.
    // The reference encodes the product's pictures of each turn right after that turn.
    Passagem ao, aoAntes, comCopia, comOutraEntropia;
    // The product's capture reading on the refresh grid alone, as it did before it
    // followed the encoder.
    Passagem semVez;
    // The product with one slice per core, as before it took four whatever
    // the cores, its ratio per turn.
    Passagem umaPorNucleo;
    AjusteDoX264 comUmaPorNucleo = doProduto;
    comUmaPorNucleo.threads = 0;
    std::vector<double> razoesUmaPorNucleoPorVez;
    // The product with the other entropy coder (CABAC against CAVLC).
    AjusteDoX264 outraEntropia = doProduto;
    outraEntropia.cabac = !doProduto.cabac;
    const char* entropiaDoProduto = doProduto.cabac ? "CABAC" : "CAVLC";
    const char* outraEntropiaNome = doProduto.cabac ? "CAVLC" : "CABAC";
    X264SemNada exigidoNaVez(soOExigido);
    const int rodadas = std::max(1, static_cast<int>(segundos));
    // Capture → encoded p95 over the reference's p95, and pictures refused, of each turn.
    std::vector<double> razoesPorVez;
    std::vector<int> recusadosPorVez;
    std::vector<double> razoesSemVezPorVez;
    // Whose capture → encoded p95 over the reference's is kept per turn.
    std::vector<std::pair<Passagem*, std::vector<double>*>> comRazao = {
        {&ao, &razoesPorVez},
        {&semVez, &razoesSemVezPorVez},
        {&umaPorNucleo, &razoesUmaPorNucleoPorVez}};
    const auto id = (*display)->displayID();
    for (int k = 0; k < rodadas; ++k) {
        const double s = segundos / rodadas;
        std::map<const Passagem*, std::size_t> antesDaVez;
        for (const auto& [p, r] : comRazao)
            antesDaVez[p] = p->latencias.size();
        const int recusadosAntes = ao.recusados;
        // The pictures of the passes that keep them are copied alike, and only
        // the product's are encoded by the reference.
        const std::vector<std::function<void()>> passagens = {
            [&] { passagemAoVivo(ao, id, s, doProduto, false, true); },
            [&] { passagemAoVivo(semVez, id, s, doProduto, false, true, false); },
            [&] { passagemAoVivo(aoAntes, id, s, antes); },
            [&] { passagemAoVivo(comOutraEntropia, id, s, outraEntropia); },
            [&] { passagemAoVivo(umaPorNucleo, id, s, comUmaPorNucleo, false, true); },
            // How this bench measured before: a copy of each picture in the delivery.
            [&] { passagemAoVivo(comCopia, id, s, doProduto, true); },
        };
        // Each turn starts with another pass: none always follows the same one
        // or comes first.
        for (std::size_t j = 0; j < passagens.size(); ++j)
            passagens[(j + static_cast<std::size_t>(k)) % passagens.size()]();
        const std::size_t exigidoAntes = exigidoNaVez.medida().ms.size();
        exigidoNaVez.codificar(ao.daVez);
        const auto exigidoTudo = exigidoNaVez.medida().ms;
        const std::vector<double> exigidoDaVez(
            exigidoTudo.begin() + static_cast<std::ptrdiff_t>(exigidoAntes), exigidoTudo.end());
        for (const auto& [p, r] : comRazao) {
            const auto desde = static_cast<std::ptrdiff_t>(antesDaVez[p]);
            if (p95(exigidoDaVez) > 0 && p->latencias.size() > antesDaVez[p])
                r->push_back(p95({p->latencias.begin() + desde, p->latencias.end()}) /
                             p95(exigidoDaVez));
        }
        recusadosPorVez.push_back(ao.recusados - recusadosAntes);
        for (auto& q : ao.daVez)
            if (ao.quadros.size() < quadrosGuardados)
                ao.quadros.push_back(std::move(q));
        ao.daVez.clear();
        semVez.daVez.clear();
        umaPorNucleo.daVez.clear();
    }
    parar = true;
    animador.join();
    const auto& nossos = ao.latencias;
    const auto& soCaptura = ao.capturas;
    const auto& amostra = ao.quadros;
    const auto recusados = ao.recusados;
    std::printf(
        "captura (XShm, cursor, BGRX→NV12 em faixas): quadros=%zu p50=%.2f ms p95=%.2f ms\n",
        soCaptura.size(), percentilMs(soCaptura, 0.5), percentilMs(soCaptura, 0.95));
    std::printf(
        "captura→codificado 1920x1080@60: quadros=%zu recusados=%d p50=%.2f ms p95=%.2f ms "
        "(meta p95 < 8 ms)\n",
        nossos.size(), recusados, percentilMs(nossos, 0.5), percentilMs(nossos, 0.95));
    // Pictures a second the viewer gets are those encoded: a picture read and
    // then refused counts among those captured only.
    std::printf(
        "  descartados pelo codificador depois de aceitos: %d; quadros por segundo: capturados "
        "%.1f, codificados %.1f\n",
        ao.descartados, static_cast<double>(soCaptura.size()) / segundos,
        static_cast<double>(nossos.size()) / segundos);
    std::printf(
        "  entrega→codificado dividido: espera até o codificador pegar p50=%.2f p95=%.2f max=%.2f "
        "ms; codificação p50=%.2f p95=%.2f ms\n",
        percentilMs(ao.esperas, 0.5), p95(ao.esperas), percentilMs(ao.esperas, 1.0),
        percentilMs(ao.codificacoes, 0.5), p95(ao.codificacoes));
    std::printf(
        "  etapas: captura p50=%.2f p95=%.2f ms; entrega→fim do x264_encoder_encode (passagem, "
        "espera, codificação) p50=%.2f p95=%.2f ms; fim da codificação→saída p50=%.2f p95=%.2f "
        "ms\n",
        percentilMs(soCaptura, 0.5), p95(soCaptura), percentilMs(ao.entregaACodificado, 0.5),
        p95(ao.entregaACodificado), percentilMs(ao.codificadoASaida, 0.5),
        p95(ao.codificadoASaida));
    const auto conversoes = medirConversoes(60);
    std::printf(
        "conversão BGRX→NV12 1920x1080 da animação: swscale (a captura antes) p50=%.2f p95=%.2f "
        "ms; conversor da captura, 1 faixa (o padrão) p50=%.2f p95=%.2f ms, %d faixas p50=%.2f "
        "p95=%.2f ms\n",
        percentilMs(conversoes.swscale, 0.5), p95(conversoes.swscale),
        percentilMs(conversoes.umaFaixa, 0.5), p95(conversoes.umaFaixa),
        ConversorNV12::faixasPadrao(false), percentilMs(conversoes.faixas, 0.5),
        p95(conversoes.faixas));
    const auto exigido = exigidoNaVez.medida();
    std::printf(
        "referência libx264 só com o exigido (ultrafast, zerolatency, 2 referências, sem B, "
        "threads=auto), mesmos %zu quadros, cada vez logo após a sua: p50=%.2f ms p95=%.2f ms "
        "psnr=%.2f dB\n",
        exigido.ms.size(), percentilMs(exigido.ms, 0.5), p95(exigido.ms), exigido.psnr);
    const auto antiga = codificarSemNada(amostra, [](x264_param_t& p) { p.i_threads = 4; });
    std::printf(
        "referência libx264 sozinho (ultrafast, zerolatency, 4 threads): p50=%.2f ms p95=%.2f ms "
        "psnr=%.2f dB\n",
        percentilMs(antiga.ms, 0.5), p95(antiga.ms), antiga.psnr);
    if (p95(exigido.ms) > 0)
        std::printf("razão p95 captura→codificado / libx264 só com o exigido: %.2f (meta <= 1.3)\n",
                    percentilMs(nossos, 0.95) / p95(exigido.ms));
    if (!razoesPorVez.empty()) {
        std::printf(
            "razão p95 captura→codificado / exigido por vez (%zu vezes): min=%.2f mediana=%.2f "
            "max=%.2f (meta <= 1.3); recusados por vez:",
            razoesPorVez.size(), *std::min_element(razoesPorVez.begin(), razoesPorVez.end()),
            percentilMs(razoesPorVez, 0.5),
            *std::max_element(razoesPorVez.begin(), razoesPorVez.end()));
        for (const int r : recusadosPorVez)
            std::printf(" %d", r);
        std::printf("\n");
    }
    if (!razoesUmaPorNucleoPorVez.empty())
        std::printf(
            "captura→codificado com uma fatia por núcleo (%d fatias), mesma execução: "
            "quadros=%zu (%.1f codificados por segundo) recusados=%d p50=%.2f ms p95=%.2f ms; "
            "codificação p50=%.2f p95=%.2f ms; razão p95 / exigido por vez: min=%.2f "
            "mediana=%.2f max=%.2f; p95 do produto / uma por núcleo: %.2f\n",
            std::min(nucleosDisponiveis(), AjusteDoX264::maisThreads),
            umaPorNucleo.latencias.size(),
            static_cast<double>(umaPorNucleo.latencias.size()) / segundos, umaPorNucleo.recusados,
            percentilMs(umaPorNucleo.latencias, 0.5), p95(umaPorNucleo.latencias),
            percentilMs(umaPorNucleo.codificacoes, 0.5), p95(umaPorNucleo.codificacoes),
            *std::min_element(razoesUmaPorNucleoPorVez.begin(), razoesUmaPorNucleoPorVez.end()),
            percentilMs(razoesUmaPorNucleoPorVez, 0.5),
            *std::max_element(razoesUmaPorNucleoPorVez.begin(), razoesUmaPorNucleoPorVez.end()),
            p95(umaPorNucleo.latencias) > 0 ? p95(nossos) / p95(umaPorNucleo.latencias) : 0.0);
    std::printf(
        "captura→codificado lendo só na grade do refresco (sem seguir o codificador), mesma "
        "execução: quadros=%zu (%.1f codificados por segundo) recusados=%d p50=%.2f ms p95=%.2f "
        "ms; espera até o codificador pegar p50=%.2f p95=%.2f ms; codificação p50=%.2f p95=%.2f "
        "ms\n",
        semVez.latencias.size(), static_cast<double>(semVez.latencias.size()) / segundos,
        semVez.recusados, percentilMs(semVez.latencias, 0.5), p95(semVez.latencias),
        percentilMs(semVez.esperas, 0.5), p95(semVez.esperas),
        percentilMs(semVez.codificacoes, 0.5), p95(semVez.codificacoes));
    if (!razoesSemVezPorVez.empty())
        std::printf(
            "razão p95 sem seguir / exigido por vez: min=%.2f mediana=%.2f max=%.2f; p95 "
            "seguindo / sem seguir: %.2f\n",
            *std::min_element(razoesSemVezPorVez.begin(), razoesSemVezPorVez.end()),
            percentilMs(razoesSemVezPorVez, 0.5),
            *std::max_element(razoesSemVezPorVez.begin(), razoesSemVezPorVez.end()),
            p95(semVez.latencias) > 0 ? p95(nossos) / p95(semVez.latencias) : 0.0);
    std::printf(
        "captura→codificado com o ajuste anterior (cabac, 4 threads, buffer 1), mesma execução: "
        "quadros=%zu recusados=%d p50=%.2f ms p95=%.2f ms\n",
        aoAntes.latencias.size(), aoAntes.recusados, percentilMs(aoAntes.latencias, 0.5),
        p95(aoAntes.latencias));
    if (p95(exigido.ms) > 0 && p95(aoAntes.latencias) > 0)
        std::printf("razão p95 antes / exigido: %.2f; agora / antes: %.2f\n",
                    p95(aoAntes.latencias) / p95(exigido.ms),
                    percentilMs(nossos, 0.95) / p95(aoAntes.latencias));
    std::printf(
        "captura→codificado com %s (o produto usa %s), mesma execução: quadros=%zu recusados=%d "
        "p50=%.2f ms p95=%.2f ms; razão p95 / exigido %.2f; %s / %s %.2f\n",
        outraEntropiaNome, entropiaDoProduto, comOutraEntropia.latencias.size(),
        comOutraEntropia.recusados, percentilMs(comOutraEntropia.latencias, 0.5),
        p95(comOutraEntropia.latencias),
        p95(exigido.ms) > 0 ? p95(comOutraEntropia.latencias) / p95(exigido.ms) : 0.0,
        entropiaDoProduto, outraEntropiaNome,
        p95(comOutraEntropia.latencias) > 0
            ? percentilMs(nossos, 0.95) / p95(comOutraEntropia.latencias)
            : 0.0);
    std::printf(
        "captura→codificado com a cópia de cada quadro na entrega (como este bench media antes), "
        "mesma execução: quadros=%zu recusados=%d p50=%.2f ms p95=%.2f ms; captura p50=%.2f "
        "p95=%.2f ms; entrega→codificado p50=%.2f p95=%.2f ms\n",
        comCopia.latencias.size(), comCopia.recusados, percentilMs(comCopia.latencias, 0.5),
        p95(comCopia.latencias), percentilMs(comCopia.capturas, 0.5), p95(comCopia.capturas),
        percentilMs(comCopia.entregaACodificado, 0.5), p95(comCopia.entregaACodificado));
    struct Variante {
        const char* nome;
        AjusteDoX264 ajuste;
    };
    std::vector<Variante> variantes;
    const auto com = [&](const char* nome, auto mudar) {
        AjusteDoX264 a = doProduto;
        mudar(a);
        variantes.push_back({nome, a});
    };
    com("produto", [](AjusteDoX264&) {});
    com("antes: cabac, 4 threads, buffer 1", [](AjusteDoX264& a) {
        a.cabac = true;
        a.threads = 4;
        a.quadrosNoBuffer = 1;
    });
    com("buffer 1", [](AjusteDoX264& a) { a.quadrosNoBuffer = 1; });
    com("buffer 4 (o limite antes do refresco nítido)",
        [](AjusteDoX264& a) { a.quadrosNoBuffer = 4; });
    com(doProduto.cabac ? "cavlc" : "cabac", [](AjusteDoX264& a) { a.cabac = !a.cabac; });
    com("sem 8x8", [](AjusteDoX264& a) { a.transformada8x8 = false; });
    com("uma fatia por núcleo", [](AjusteDoX264& a) { a.threads = 0; });
    const auto tela = quadrosDeTela(180);
    const auto exigidoNaTela = codificarSemNada(tela, soOExigido);
    std::printf(
        "imagens de tela (texto rolando, janela em movimento), %zu quadros: libx264 só com o "
        "exigido p50=%.2f ms p95=%.2f ms psnr=%.2f dB\n",
        tela.size(), percentilMs(exigidoNaTela.ms, 0.5), p95(exigidoNaTela.ms), exigidoNaTela.psnr);
    for (const auto& v : variantes) {
        const auto t = codificarComAjuste(amostra, v.ajuste);
        const auto q = codificarComAjuste(tela, v.ajuste);
        std::printf(
            "codificador do produto [%s] %s threads=%d cabac=%d 8x8=%d buffer=%d: capturados "
            "p50=%.2f "
            "p95=%.2f ms (razão p95 / exigido %.2f); tela p50=%.2f p95=%.2f ms cpu=%.2f ms/quadro "
            "psnr=%.2f dB (razão p95 / exigido %.2f)\n",
            v.nome, v.ajuste.preset.c_str(), v.ajuste.threads, v.ajuste.cabac,
            v.ajuste.transformada8x8, v.ajuste.quadrosNoBuffer, percentilMs(t.ms, 0.5), p95(t.ms),
            p95(exigido.ms) > 0 ? p95(t.ms) / p95(exigido.ms) : 0.0, percentilMs(q.ms, 0.5),
            p95(q.ms), q.cpuMs, q.psnr,
            p95(exigidoNaTela.ms) > 0 ? p95(q.ms) / p95(exigidoNaTela.ms) : 0.0);
    }
    // The still screen: sixty screen-like pictures, then the page and its refresh.
    ImagemNV12 pagina(largura, altura);
    desenharPaginaDeTexto(pagina);
    const std::vector<std::shared_ptr<const ImagemNV12>> antesDaParada(tela.begin(),
                                                                       tela.begin() + 60);
    const auto linhaParada = [](const char* nome, const TelaParada& t) {
        std::printf(
            "tela parada [%s]: primeiro quadro da página %zu bytes psnr=%.2f dB pior faixa=%.2f "
            "dB; refresco (key) %zu bytes psnr=%.2f dB pior faixa=%.2f dB; refresco - primeiro "
            "%+.2f dB\n",
            nome, t.bytesPrimeiro, t.primeiro.total, t.primeiro.piorFaixa, t.bytesRefresco,
            t.refresco.total, t.refresco.piorFaixa, t.refresco.total - t.primeiro.total);
    };
    {
        X264SemNada semLimite(soOExigido);
        linhaParada("libx264 só com o exigido, sem limite de taxa",
                    medirTelaParada(antesDaParada, pagina, [&](const ImagemNV12& img, bool key) {
                        return semLimite.codificarUm(img, key);
                    }));
    }
    for (const auto& v : variantes)
        linhaParada(v.nome, telaParadaComAjuste(antesDaParada, pagina, v.ajuste));
    rodar((*display)->liberar());
    return 0;
}
