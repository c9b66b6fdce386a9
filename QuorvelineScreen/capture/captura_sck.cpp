/*
 * Captures one lit RandR output of an X server and hands its pictures on as NV12 images.
 * CapturaSCK is the object callers hold: starting it opens a RecursosX, which owns the connection
 * and the shared image, and gives that to a Fluxo, whose thread runs the loop. The loop waits for
 * damage, pointer, screen saver and layout changes, reads the screen when a picture is due, draws
 * the pointer in, converts and passes the result to TratadorDeAmostras. Receiver, event handler
 * and current run are guarded by trava_, which must not be held while a run is joined. Stopping is
 * final: a stopped capture does not start again.
 */
#include "QuorvelineScreen/capture/captura_sck.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/Xrandr.h>
#include <X11/extensions/dpms.h>
#include <X11/extensions/scrnsaver.h>

#include "QuorvelineCore/common/reaper.h"
#include "QuorvelineScreen/capture/conversor_nv12.h"
#include "QuorvelineScreen/capture/tratador_de_amostras.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/shim.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/util/dormir.h"
#include "QuorvelineScreen/util/memoria_livre.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"
#include "QuorvelineScreen/video/vez_do_codificador.h"

namespace quorveline {

namespace {

std::int64_t agoraNs() {
    return MonotonicEngineClock().nanos();
}

// An output's place on the root window, in pixels, and its refresh rate. The default value, with
// acesa false, stands for a dark or unknown output.
struct Geometria {
    int x = 0, y = 0, largura = 0, altura = 0;
    double hz = 60;
    bool acesa = false;
};

// Goes from the output to its CRTC and then to the CRTC's mode. A missing step leaves g at its
// defaults, so the caller sees a dark output rather than an error.
Geometria lerGeometria(Display* x, RROutput saida) {
    Geometria g;
    XRRScreenResources* r = XRRGetScreenResourcesCurrent(x, DefaultRootWindow(x));
    if (!r)
        return g;
    if (XRROutputInfo* o = XRRGetOutputInfo(x, r, saida)) {
        if (o->crtc != None) {
            if (XRRCrtcInfo* c = XRRGetCrtcInfo(x, r, o->crtc)) {
                if (c->mode != None && c->width > 0 && c->height > 0) {
                    g = {c->x, c->y, static_cast<int>(c->width), static_cast<int>(c->height),
                         60,   true};
                    for (int i = 0; i < r->nmode; ++i) {
                        const auto& m = r->modes[i];
                        // The refresh rate is the pixel clock over the full raster, blanking
                        // included: 148,500,000 / (2200 × 1125) = 60 Hz. A mode with a zero total
                        // would divide by zero, so it keeps the 60 set above.
                        if (m.id == c->mode && m.hTotal && m.vTotal)
                            g.hz = static_cast<double>(m.dotClock) /
                                   (static_cast<double>(m.hTotal) * m.vTotal);
                    }
                }
                XRRFreeCrtcInfo(c);
            }
        }
        XRRFreeOutputInfo(o);
    }
    XRRFreeScreenResources(r);
    return g;
}

// An output that does not exist must not end the process through Xlib's
// default error handler.
Geometria geometriaDaSaida(Display* x, RROutput saida) {
    // Opens the error trap that QRVLSoltarErros closes. Any X error in between discards the
    // geometry, even one that was read in part.
    QRVLCapturarErros(x);
    const Geometria g = lerGeometria(x, saida);
    if (QRVLSoltarErros(x))
        return {};
    return g;
}

// The X side of one running capture; owned by the capture thread once it runs.
class RecursosX {
  public:
    ~RecursosX() {
        // The image and the damage object need the connection, so it is closed last.
        liberarImagem();
        // A lost connection takes no more requests.
        if (damage_ && !perdida())
            XDamageDestroy(x_, damage_);
        fecharConexaoX11(x_);
    }

    // Opens what a capture needs or throws ErroDeCaptura. The half-built object is already owned
    // by r, so a throw at any step runs the destructor, which frees just what was obtained.
    static std::unique_ptr<RecursosX> abrir(std::uint32_t saida) {
        auto r = std::unique_ptr<RecursosX>(new RecursosX);
        // The connection gets the address of perdida_, so the object must stay where it is on the
        // heap for as long as the connection is open.
        r->x_ = abrirConexaoX11(nullptr, &r->perdida_);
        if (!r->x_)
            throw ErroDeCaptura("startCapture falhou: sem servidor X", false);
        Display* x = r->x_;
        int erro = 0, maior = 0, menor = 0;
        Bool pixmaps = False;
        // Each extension returns the base of its event numbers; the loop adds the event's own
        // offset to recognise it.
        if (!XShmQueryVersion(x, &maior, &menor, &pixmaps) ||
            !XDamageQueryExtension(x, &r->eventoDamage_, &erro) ||
            !XFixesQueryExtension(x, &r->eventoFixes_, &erro) ||
            !XRRQueryExtension(x, &r->eventoRandr_, &erro))
            throw ErroDeCaptura("startCapture falhou: faltam MIT-SHM, DAMAGE, XFIXES ou RANDR",
                                false);
        r->saida_ = saida;
        r->geometria_ = geometriaDaSaida(x, saida);
        if (!r->geometria_.acesa)
            throw ErroDeCaptura(
                "startCapture falhou: display " + std::to_string(saida) + " não está aceso", false);
        if (!r->criarImagem())
            throw ErroDeCaptura("startCapture falhou: MIT-SHM recusado", false);
        Window raiz = DefaultRootWindow(x);
        // With bounding-box reports the server speaks again only when the damaged box grows, so
        // the loop has to subtract the damage after each report.
        r->damage_ = XDamageCreate(x, raiz, XDamageReportBoundingBox);
        XFixesSelectCursorInput(x, raiz, XFixesDisplayCursorNotifyMask);
        XRRSelectInput(
            x, raiz, RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
        int ssErro = 0;
        // The screen saver extension is optional. Its events tell of changes only, so the state at
        // the start is asked for once here.
        if (XScreenSaverQueryExtension(x, &r->eventoSS_, &ssErro)) {
            XScreenSaverSelectInput(x, raiz, ScreenSaverNotifyMask);
            XScreenSaverInfo* info = XScreenSaverAllocInfo();
            if (info && XScreenSaverQueryInfo(x, raiz, info))
                r->protetor_ = info->state == ScreenSaverOn;
            if (info)
                XFree(info);
        } else {
            // Marks the extension as missing, so that the loop does not compare events with a base
            // that was never filled in.
            r->eventoSS_ = -1;
        }
        int dpmsEvento = 0, dpmsErro = 0;
        r->temDpms_ = DPMSQueryExtension(x, &dpmsEvento, &dpmsErro) && DPMSCapable(x);
        // Makes the server process the selections above before the run starts.
        XSync(x, False);
        return r;
    }

    Display* x() const { return x_; }
    // The X server went: the capture stops.
    bool perdida() const { return perdida_.load(); }
    const Geometria& geometria() const { return geometria_; }
    XImage* imagem() const { return imagem_; }
    int eventoDamage() const { return eventoDamage_; }
    int eventoFixes() const { return eventoFixes_; }
    int eventoRandr() const { return eventoRandr_; }
    int eventoSS() const { return eventoSS_; }
    Damage damage() const { return damage_; }
    // Returned by reference because the loop writes the new state into it when a screen saver
    // event comes.
    bool& protetor() { return protetor_; }
    bool temDpms() const { return temDpms_; }
    std::uint32_t saida() const { return saida_; }

    // Rereads the output after a RandR change; false when it went dark.
    bool atualizarGeometria() {
        // If the output is dark the old geometry stays in place. A move without a new size keeps
        // the image, since the position is passed with every read. Also false if the image for a
        // new size cannot be made.
        const Geometria g = geometriaDaSaida(x_, saida_);
        if (!g.acesa)
            return false;
        const bool outroTamanho = g.largura != geometria_.largura || g.altura != geometria_.altura;
        geometria_ = g;
        if (outroTamanho) {
            // The old image goes first: criarImagem overwrites imagem_ and shm_, and the old
            // segment would stay mapped with nothing pointing to it.
            liberarImagem();
            return criarImagem();
        }
        return true;
    }

    // Reads the output's rectangle of the root window into the shared image; false if the server
    // refuses, as when the layout shrank after the geometry was read.
    bool capturar() {
        // Xlib's default handler would end the process on such an error. The handler is one for
        // the whole process, so the previous one is put back right after the read.
        XErrorHandler anterior = XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        const bool ok =
            XShmGetImage(x_, DefaultRootWindow(x_), imagem_, geometria_.x, geometria_.y, AllPlanes);
        XSetErrorHandler(anterior);
        return ok;
    }

  private:
    RecursosX() = default;

    // Makes an image of the current geometry backed by System V shared memory. Pointer drawing and
    // conversion step four bytes per pixel, hence the demand for 32 bits. On failure the parts
    // already made stay in the members for liberarImagem to clear.
    bool criarImagem() {
        const int tela = DefaultScreen(x_);
        if (DefaultDepth(x_, tela) != 24 && DefaultDepth(x_, tela) != 32)
            return false;
        imagem_ = XShmCreateImage(x_, DefaultVisual(x_, tela),
                                  static_cast<unsigned>(DefaultDepth(x_, tela)), ZPixmap, nullptr,
                                  &shm_, static_cast<unsigned>(geometria_.largura),
                                  static_cast<unsigned>(geometria_.altura));
        if (!imagem_ || imagem_->bits_per_pixel != 32)
            return false;
        // The size comes from bytes_per_line, which includes any row padding: 1920 × 1080 without
        // padding is 7680 × 1080 = 8,294,400 bytes.
        shm_.shmid = shmget(IPC_PRIVATE,
                            static_cast<std::size_t>(imagem_->bytes_per_line) *
                                static_cast<std::size_t>(imagem_->height),
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0)
            return false;
        shm_.shmaddr = imagem_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = False;
        // shmat reports failure as -1, not null. The sync lets the server handle the attach before
        // the segment is marked for removal.
        const bool ok = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(x_, &shm_);
        XSync(x_, False);
        // Removed now: the segment goes away with the last attachment.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        anexada_ = ok;
        return ok;
    }

    // Undoes criarImagem from any stage and may be called with nothing allocated. The server's
    // attachment and the local mapping are tracked apart, as one can exist without the other.
    void liberarImagem() {
        if (anexada_) {
            if (!perdida()) {
                XShmDetach(x_, &shm_);
                XSync(x_, False);
            }
            anexada_ = false;
        }
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(shm_.shmaddr);
        shm_ = {};
        if (imagem_) {
            // The pixels belonged to the segment just unmapped, so the image must not keep a
            // pointer to them when it is destroyed.
            imagem_->data = nullptr;
            XDestroyImage(imagem_);
            imagem_ = nullptr;
        }
    }

    std::atomic<bool> perdida_{false};
    Display* x_ = nullptr;
    std::uint32_t saida_ = 0;
    Geometria geometria_;
    XShmSegmentInfo shm_{};
    XImage* imagem_ = nullptr;
    bool anexada_ = false;
    Damage damage_ = 0;
    int eventoDamage_ = 0;
    int eventoFixes_ = 0;
    int eventoRandr_ = 0;
    int eventoSS_ = -1;
    bool protetor_ = false;
    bool temDpms_ = false;
};

// Draws the pointer (premultiplied ARGB) into the captured BGRX pixels.
void desenharCursor(const XFixesCursorImage& c, const Geometria& g, XImage* img) {
    // The top left corner of the pointer's picture within the image. With the pointer at x 1930,
    // its hot spot 4 pixels in and the output starting at 1920, ox is 6. It can be negative near
    // an edge, so rows and columns are clipped below.
    const int ox = c.x - c.xhot - g.x;
    const int oy = c.y - c.yhot - g.y;
    for (int j = 0; j < c.height; ++j) {
        const int y = oy + j;
        if (y < 0 || y >= g.altura)
            continue;
        auto* linha = reinterpret_cast<std::uint8_t*>(img->data) +
                      static_cast<std::ptrdiff_t>(y) * img->bytes_per_line;
        for (int i = 0; i < c.width; ++i) {
            const int px = ox + i;
            if (px < 0 || px >= g.largura)
                continue;
            // XFixes stores each pixel in an unsigned long, which may be 64 bits wide; the colour
            // is in the low 32.
            const auto argb = static_cast<std::uint32_t>(c.pixels[j * c.width + i]);
            const unsigned a = argb >> 24;
            if (a == 0)
                continue;
            std::uint8_t* p = linha + px * 4;
            const unsigned inv = 255 - a;
            // The colour is already multiplied by its alpha, so only the pixel below is weighted.
            // Alpha 128 with blue 64 over blue 200: 200 × 127 / 255 = 99, plus 64 gives 163. The
            // cap keeps a colour larger than its alpha from wrapping round.
            p[0] = static_cast<std::uint8_t>(std::min(255u, (argb & 0xFF) + p[0] * inv / 255));
            p[1] =
                static_cast<std::uint8_t>(std::min(255u, ((argb >> 8) & 0xFF) + p[1] * inv / 255));
            p[2] =
                static_cast<std::uint8_t>(std::min(255u, ((argb >> 16) & 0xFF) + p[2] * inv / 255));
        }
    }
}

// Touching edges do not count: damage at x 0 with width 1920 misses an output that starts at 1920,
// because 1920 > 1920 is false.
bool intersecta(const XRectangle& a, const Geometria& g) {
    return a.x < g.x + g.largura && a.x + a.width > g.x && a.y < g.y + g.altura &&
           a.y + a.height > g.y;
}

}  // namespace

// A running capture: the thread and how to stop it. The X resources live in
// the thread, which frees them when it ends.
class CapturaSCK::Fluxo {
  public:
    // What the owner and the thread share. Both hold it by shared_ptr, so the descriptor stays
    // open until the later of the two lets go.
    struct Controle {
        // An eventfd that asks the thread to end. The loop never reads it, so once written it
        // stays readable and the request cannot be missed.
        int efd = -1;
        // A new receiver wants the current picture even if nothing changes.
        std::atomic<bool> pedirQuadro{false};
        // Nobody takes images (a courtesy period): nothing is read or converted.
        std::atomic<bool> comEntrega{false};
        ~Controle() {
            if (efd >= 0)
                ::close(efd);
        }
    };

    Fluxo(std::unique_ptr<RecursosX> recursos, std::weak_ptr<CapturaSCK> dono,
          std::shared_ptr<TratadorDeAmostras> tratador, std::int64_t largura, std::int64_t altura,
          Area area, std::shared_ptr<VezDoCodificador> vez)
        : controle_(std::make_shared<Controle>()) {
        controle_->efd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        // The thread holds its own references to the control block, the sample handler and the
        // encoder's turn. The capture is held weakly, or the run would keep its owner alive. The
        // raw self only identifies this run in fluxoParou.
        thread_ = std::thread([c = controle_, r = std::move(recursos), dono, tratador, largura,
                               altura, area, vez = std::move(vez), self = this]() mutable {
            executar(*c, std::move(r), dono, *tratador, largura, altura, area, vez.get(), self);
            // The shared memory, the converter's scalers and threads and the
            // pictures are gone with the run.
            devolverMemoriaLivre();
        });
    }

    ~Fluxo() {
        // The request has to come before the join, which would otherwise wait for a loop with no
        // reason to end.
        parar();
        // Let go of on its own thread (the capture's last owner was the run
        // reporting its stop): the thread cannot join itself, so the reaper
        // joins it once it ends. What the run still uses it holds itself.
        if (thread_.get_id() == std::this_thread::get_id())
            reaper::hand([t = std::make_shared<std::thread>(std::move(thread_))] { t->join(); });
        else if (thread_.joinable())
            thread_.join();
    }

    // Neither flag wakes the thread; the loop waits at most 50 ms at a time and then looks at
    // them.
    void pedirQuadro() { controle_->pedirQuadro.store(true); }
    void definirComEntrega(bool com) { controle_->comEntrega.store(com); }

    void parar() {
        // An eventfd takes exactly eight bytes. Repeated calls just add to its counter, so asking
        // twice does no harm.
        const std::uint64_t um = 1;
        if (controle_->efd >= 0)
            (void)!::write(controle_->efd, &um, sizeof um);
    }

  private:
    static void executar(Controle& c, std::unique_ptr<RecursosX> r, std::weak_ptr<CapturaSCK> dono,
                         TratadorDeAmostras& tratador, std::int64_t largura, std::int64_t altura,
                         Area area, VezDoCodificador* vez, Fluxo* self);

    std::shared_ptr<Controle> controle_;
    std::thread thread_;
};

// One pass waits, drains the X events, polls pointer and power state, and then either goes round
// again or delivers a picture. A requested stop returns directly and is not reported; a dark
// output or a lost connection breaks out with a reason, which goes to the owner.
void CapturaSCK::Fluxo::executar(Controle& c, std::unique_ptr<RecursosX> r,
                                 std::weak_ptr<CapturaSCK> dono, TratadorDeAmostras& tratador,
                                 std::int64_t largura, std::int64_t altura, Area area,
                                 VezDoCodificador* vez, Fluxo* self) {
    Display* x = r->x();
    // The converter is built for one source size, so a resize needs a new one. The target area
    // stays the same for the whole run.
    const auto novoConversor = [&] {
        return std::make_unique<ConversorNV12>(r->geometria().largura, r->geometria().altura,
                                               area.largura, area.altura,
                                               ConversorNV12::faixasAutomaticas, area.x, area.y);
    };
    auto conversor = novoConversor();
    std::vector<std::shared_ptr<ImagemNV12>> reserva;
    // Reuses an image whose only owner is the reserve; a higher count means someone downstream
    // still holds it. With eight kept and all in use, further images are made but not kept, so a
    // slow receiver costs allocations rather than overwritten pictures.
    const auto proximaImagem = [&]() -> std::shared_ptr<ImagemNV12> {
        for (auto& img : reserva)
            if (img.use_count() == 1)
                return img;
        auto nova = std::make_shared<ImagemNV12>(largura, altura);
        // Black in limited range, for the bars around a fitted picture.
        std::fill(nova->y.begin(), nova->y.end(), std::uint8_t{16});
        std::fill(nova->uv.begin(), nova->uv.end(), std::uint8_t{128});
        if (reserva.size() < 8)
            reserva.push_back(nova);
        return nova;
    };
    // Starts true, so the first picture goes out without waiting for a change.
    bool sujo = true;
    bool avisadoVazio = false;
    std::int64_t proximoPermitido = 0;
    std::int64_t proximoPonteiro = 0;
    std::int64_t proximoDpms = 0;
    bool dpmsApagado = false;
    int ultimoX = -1, ultimoY = -1;
    std::string motivoDaParada;
    // A picture due but held for the encoder: since when, and until when at
    // most unless the encoder reports an end first.
    std::int64_t devida = 0;
    std::int64_t adiadaAte = 0;
    // The smoothed time from deciding to read to a converted picture.
    std::int64_t duracaoDaCaptura = 0;
    for (;;) {
        // Computed on each pass because a layout change can alter the rate: 60 Hz gives 16,666,666
        // ns. Rates under 1 Hz count as 1.
        const std::int64_t intervalo =
            static_cast<std::int64_t>(1e9 / std::max(1.0, r->geometria().hz));
        const std::int64_t agora = agoraNs();
        // Sleeps until the next pointer poll, or less if a changed picture may be read sooner.
        // That picture must satisfy both the pacing and the encoder's delay, hence the later of
        // the two.
        std::int64_t espera = proximoPonteiro - agora;
        if (sujo && c.comEntrega.load())
            espera = std::min(espera, std::max(proximoPermitido, adiadaAte) - agora);
        // A deadline already past gives a negative wait, which ppoll refuses. The 50 ms ceiling
        // bounds how late the flags are noticed.
        espera = std::clamp<std::int64_t>(espera, 0, 50'000'000);
        const int avisoDaVez = vez ? vez->aviso() : -1;
        pollfd fds[3] = {
            {ConnectionNumber(x), POLLIN, 0}, {c.efd, POLLIN, 0}, {avisoDaVez, POLLIN, 0}};
        // Xlib may already have taken events off the socket into its own queue. Polling then would
        // sleep although there is work to do.
        if (!XPending(x)) {
            const timespec ts{0, static_cast<long>(espera)};
            ::ppoll(fds, avisoDaVez >= 0 ? 3 : 2, &ts, nullptr);
            if (fds[1].revents & POLLIN)
                return;
            if (fds[2].revents & POLLIN)
                vez->consumirAviso();
        }
        while (XPending(x)) {
            XEvent ev;
            XNextEvent(x, &ev);
            if (ev.type == r->eventoDamage() + XDamageNotify) {
                const auto* d = reinterpret_cast<XDamageNotifyEvent*>(&ev);
                if (intersecta(d->area, r->geometria()))
                    sujo = true;
                // Done for damage outside the output too: without it the server would hold back
                // later reports that fall within the same box.
                XDamageSubtract(x, r->damage(), None, None);
            } else if (ev.type == r->eventoFixes() + XFixesCursorNotify) {
                sujo = true;
            } else if (r->eventoSS() >= 0 && ev.type == r->eventoSS() + ScreenSaverNotify) {
                r->protetor() =
                    reinterpret_cast<XScreenSaverNotifyEvent*>(&ev)->state == ScreenSaverOn;
                sujo = true;
            } else if (ev.type == r->eventoRandr() + RRScreenChangeNotify ||
                       ev.type == r->eventoRandr() + RRNotify) {
                // Lets Xlib refresh the screen sizes it caches.
                XRRUpdateConfiguration(&ev);
                const int antesL = r->geometria().largura, antesA = r->geometria().altura;
                // The break leaves only the event loop; the check of motivoDaParada below ends the
                // run.
                if (!r->atualizarGeometria()) {
                    motivoDaParada =
                        "display " + std::to_string(r->saida()) + " não está mais aceso";
                    break;
                }
                if (antesL != r->geometria().largura || antesA != r->geometria().altura)
                    conversor = novoConversor();
                sujo = true;
            }
        }
        if (r->perdida())
            motivoDaParada = "a conexão com o servidor X caiu";
        if (!motivoDaParada.empty())
            break;
        // Reading and clearing in one step means a request made at the same moment is either seen
        // now or kept for the next pass.
        if (c.pedirQuadro.exchange(false))
            sujo = true;
        const std::int64_t t = agoraNs();
        // Pointer movement raises neither a damage nor a cursor event here, so it is polled once
        // per refresh interval.
        if (t >= proximoPonteiro) {
            proximoPonteiro = t + intervalo;
            Window raiz = 0, filho = 0;
            int rx = 0, ry = 0, wx = 0, wy = 0;
            unsigned mascara = 0;
            if (XQueryPointer(x, DefaultRootWindow(x), &raiz, &filho, &rx, &ry, &wx, &wy,
                              &mascara) &&
                (rx != ultimoX || ry != ultimoY)) {
                const auto& g = r->geometria();
                // The 64 pixel margin covers a pointer whose hot spot is outside the output while
                // part of its picture reaches in.
                const auto dentro = [&g](int px, int py) {
                    return px >= g.x - 64 && px < g.x + g.largura + 64 && py >= g.y - 64 &&
                           py < g.y + g.altura + 64;
                };
                // The last position counts as well: a pointer that has just left needs one more
                // picture to disappear.
                if (dentro(rx, ry) || dentro(ultimoX, ultimoY))
                    sujo = true;
                ultimoX = rx;
                ultimoY = ry;
            }
        }
        // Power state is polled every half second, as no event is selected for it. The level
        // counts only while DPMS is enabled.
        if (r->temDpms() && t >= proximoDpms) {
            proximoDpms = t + 500'000'000;
            CARD16 nivel = 0;
            BOOL ligado = False;
            dpmsApagado = DPMSInfo(x, &nivel, &ligado) && ligado && nivel != DPMSModeOn;
        }
        // A blank screen yields one empty sample on entry and nothing more. The sujo flag is left
        // alone, so a change seen meanwhile is delivered when the screen returns.
        const bool vazio = r->protetor() || dpmsApagado;
        if (vazio) {
            if (!avisadoVazio)
                tratador.amostra(t, TratadorDeAmostras::Situacao::vazio, {});
            avisadoVazio = true;
            continue;
        }
        avisadoVazio = false;
        if (!sujo || t < proximoPermitido || !c.comEntrega.load()) {
            devida = 0;
            adiadaAte = 0;
            continue;
        }
        if (vez) {
            // Set on the first pass that finds the picture due and kept through later delays, so
            // that the maximum wait runs from that moment and cannot be extended.
            if (devida == 0)
                devida = t;
            const auto decisao = decidirCaptura(vez->inicio(t, duracaoDaCaptura), t, devida);
            if (!decisao.ler) {
                adiadaAte = decisao.ate;
                continue;
            }
        }
        devida = 0;
        adiadaAte = 0;
        // Cleared before the read: a change during the read arrives as an event on the next pass
        // and sets it again.
        sujo = false;
        proximoPermitido = proximaCapturaPermitida(proximoPermitido, t, intervalo);
        // The pointer and the picture to convert into come first: neither
        // holds up a screen already read. The capture time is the read's.
        const std::unique_ptr<XFixesCursorImage, int (*)(void*)> cursor(XFixesGetCursorImage(x),
                                                                        XFree);
        auto img = proximaImagem();
        const std::int64_t tCaptura = agoraNs();
        if (!r->capturar())
            continue;
        if (cursor)
            desenharCursor(*cursor, r->geometria(), r->imagem());
        if (!conversor->converter(reinterpret_cast<const std::uint8_t*>(r->imagem()->data),
                                  r->imagem()->bytes_per_line, *img))
            continue;
        const std::int64_t d = agoraNs() - t;
        // The first measurement is taken whole, later ones move the average by an eighth of the
        // difference: 8 ms followed by 16 ms gives 9 ms. The encoder's turn uses it to judge when
        // to start.
        duracaoDaCaptura =
            duracaoDaCaptura == 0 ? d : duracaoDaCaptura + (d - duracaoDaCaptura) / 8;
        // The scale from screen to picture, taking the tighter side: a 2560 × 1440 output in a
        // 1280 × 720 area gives 0.5.
        const double conteudo = std::min(static_cast<double>(area.largura) / r->geometria().largura,
                                         static_cast<double>(area.altura) / r->geometria().altura);
        tratador.amostra(tCaptura, TratadorDeAmostras::Situacao::completo, {img}, 1.0, conteudo);
    }
    if (auto d = dono.lock())
        d->fluxoParou(self, motivoDaParada);
}

std::shared_ptr<CapturaSCK> CapturaSCK::criar(DisplayDeCaptura display, std::int64_t largura,
                                              std::int64_t altura, std::int64_t fps, bool espelho,
                                              std::optional<Area> area) {
    manterBlocosGrandesForaDoHeap();
    Area a = area.value_or(Area{0, 0, static_cast<int>(largura), static_cast<int>(altura)});
    // NV12 keeps chroma per 2×2 block: the picture starts and ends on even pixels.
    a.x &= ~1;
    a.y &= ~1;
    // Clearing the low bit rounds down to even, and the clamp keeps the area inside the picture.
    // In a picture 1280 wide, x 101 becomes 100 and a width of 1281 becomes 1280, then 1180. The
    // offset must leave at least 2 pixels, since clamp needs its bounds in order.
    a.largura = std::clamp(a.largura & ~1, 2, static_cast<int>(largura) - a.x);
    a.altura = std::clamp(a.altura & ~1, 2, static_cast<int>(altura) - a.y);
    return std::shared_ptr<CapturaSCK>(new CapturaSCK(display, largura, altura, fps, espelho, a));
}

CapturaSCK::CapturaSCK(DisplayDeCaptura display, std::int64_t largura, std::int64_t altura,
                       std::int64_t fps, bool espelho, Area area)
    : display_(display),
      largura_(largura),
      altura_(altura),
      fps_(fps),
      espelho_(espelho),
      area_(area) {}

CapturaSCK::~CapturaSCK() {
    // Declared outside the locked block, so the run is joined after trava_ is released.
    std::shared_ptr<Fluxo> fluxo;
    {
        std::lock_guard lock(trava_);
        fluxo = std::move(fluxo_);
    }
}

void CapturaSCK::definirEntrega(Entrega entrega) {
    std::lock_guard lock(trava_);
    // An empty receiver pauses reading without ending the run. The new one is stored before a
    // picture is requested, so that picture finds it.
    const bool nova = static_cast<bool>(entrega);
    entrega_ = std::move(entrega);
    if (fluxo_) {
        fluxo_->definirComEntrega(nova);
        // The picture may not change for a while: the new receiver gets it now.
        if (nova)
            fluxo_->pedirQuadro();
    }
}

// Takes effect at the next start; a run in progress keeps the one it was given.
void CapturaSCK::seguir(std::shared_ptr<VezDoCodificador> vez) {
    std::lock_guard lock(trava_);
    vez_ = std::move(vez);
}

void CapturaSCK::definirEventos(Eventos eventos) {
    std::lock_guard lock(trava_);
    eventos_ = std::move(eventos);
}

void CapturaSCK::tentarIniciar() {
    // Opened before the lock because it makes round trips to the server and may throw. A failure
    // therefore leaves the current run and all state untouched.
    auto recursos = RecursosX::abrir(display_.id);
    std::weak_ptr<CapturaSCK> fraco = weak_from_this();
    std::shared_ptr<Fluxo> antigo;
    std::shared_ptr<Fluxo> novo;
    {
        std::lock_guard lock(trava_);
        if (parado_)
            return;
        // Made once and kept across restarts. Its callbacks hold the capture weakly to avoid a
        // cycle, and return copies made under the lock, so the receiver is not called with trava_
        // held.
        if (!tratador_) {
            tratador_ = std::make_shared<TratadorDeAmostras>(
                fps_, espelho_,
                [fraco] {
                    auto self = fraco.lock();
                    if (!self)
                        return Entrega{};
                    std::lock_guard l(self->trava_);
                    return self->entrega_;
                },
                [fraco] {
                    auto self = fraco.lock();
                    if (!self)
                        return Eventos{};
                    std::lock_guard l(self->trava_);
                    return self->eventos_;
                });
        }
        // The old run is joined when antigo goes out of scope, after the lock is released. Its
        // thread may be waiting for trava_ in the callbacks above, and joining under the lock
        // would then never finish.
        antigo = std::move(fluxo_);
        fluxo_ = std::make_shared<Fluxo>(std::move(recursos), fraco, tratador_, largura_, altura_,
                                         area_, vez_);
        fluxo_->definirComEntrega(static_cast<bool>(entrega_));
    }
}

// Runs on the capture thread. The handler is copied out and called without the lock, so it may
// call back into this object. After parar nothing is reported.
void CapturaSCK::fluxoParou(Fluxo* fluxo, const std::string& texto) {
    Eventos eventos;
    {
        std::lock_guard lock(trava_);
        // Kept until the next start or stop: the thread cannot wait for itself.
        if (fluxo_.get() == fluxo)
            fluxo_->parar();
        if (parado_)
            return;
        eventos = eventos_;
    }
    if (eventos)
        eventos(EventoDaFonte::falhou({FalhaDaFonte::Kind::outra, "captura parou: " + texto}));
}

asio::awaitable<void> CapturaSCK::iniciar() {
    // Seconds to wait before each of the four attempts, 3.5 in all. The wait sits at the top of
    // the round because co_await is not allowed inside a catch block, and parado_ is checked again
    // after it.
    static constexpr double pausas[] = {0, 0.5, 1.0, 2.0};
    for (int k = 0; k < 4; ++k) {
        if (pausas[k] > 0)
            co_await dormir(pausas[k]);
        {
            std::lock_guard lock(trava_);
            if (parado_)
                co_return;
        }
        try {
            tentarIniciar();
            co_return;
        } catch (const ErroDeCaptura& e) {
            // A refused permission will not change by waiting, so it is passed on at once; other
            // capture errors are passed on after the fourth attempt.
            if (e.semPermissao() || k == 3)
                throw;
        }
    }
}

asio::awaitable<void> CapturaSCK::parar() {
    std::shared_ptr<Fluxo> fluxo;
    {
        std::lock_guard lock(trava_);
        if (parado_)
            co_return;
        // Set under the same lock that takes the run, so a start still opening its resources finds
        // it and gives up instead of installing a new run.
        parado_ = true;
        fluxo = std::move(fluxo_);
        entrega_ = nullptr;
    }
    // Joins the capture thread: no image is delivered after this.
    fluxo.reset();
    std::lock_guard lock(trava_);
    eventos_ = nullptr;
}

asio::awaitable<std::optional<CaixaInsegura<DisplayDeCaptura>>> buscarSCDisplay(
    std::uint32_t id, double prazo, std::function<bool()> cancelado) {
    // The list is read at least once, even with a prazo of zero, unless cancelled first.
    const std::int64_t limite = agoraNs() + static_cast<std::int64_t>(prazo * 1e9);
    for (;;) {
        if (cancelado && cancelado())
            co_return std::nullopt;
        const auto lista = displaysOnline();
        if (std::find(lista.begin(), lista.end(), id) != lista.end())
            co_return CaixaInsegura<DisplayDeCaptura>{DisplayDeCaptura{id}};
        if (agoraNs() >= limite)
            co_return std::nullopt;
        // Half a second between lookups, in short sleeps. Cancellation is looked at once per
        // round, so it can take that long to be noticed.
        for (int i = 0; i < 10; ++i)
            co_await dormir(0.05);
        if (agoraNs() >= limite)
            co_return std::nullopt;
    }
}

std::int64_t proximaCapturaPermitida(std::int64_t permitida, std::int64_t agora,
                                     std::int64_t intervalo) {
    // Keeps a steady beat while pictures are on time and avoids a burst after a pause. With an
    // interval of 16 and permitida 100, a read at 102 allows the next at 116; a read at 150 gives
    // 158, half an interval on.
    return std::max(permitida + intervalo, agora + intervalo / 2);
}

DecisaoDeCaptura decidirCaptura(std::optional<std::int64_t> inicio, std::int64_t agora,
                                std::int64_t devida) {
    // The encoder's suggested start is followed but cannot push a picture past this limit. Take
    // devida 100 and a limit of 120: with inicio 105, at 103 the answer is to wait until 105 and
    // at 105 to read; with no inicio it waits until 120.
    const std::int64_t limite = devida + esperaMaximaPeloCodificador;
    if (agora >= limite || (inicio && *inicio <= agora))
        return {true, 0};
    return {false, inicio ? std::min(*inicio, limite) : limite};
}

bool ehErroDePermissao(const std::exception& erro) {
    // The pointer form of dynamic_cast gives null for other exception types, which then count as
    // no permission error.
    const auto* e = dynamic_cast<const ErroDeCaptura*>(&erro);
    return e && e->semPermissao();
}

}  // namespace quorveline
