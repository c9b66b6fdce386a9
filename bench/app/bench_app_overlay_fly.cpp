// The fly-in and landing of an edge-drag card (a three-card stack, its flash,
// the 0.55 s flight to the landing slot) on a 5120 × 2880 screen, frame by
// frame at 60 Hz, next to a plain fill of the same area in the same run, with
// the per-frame maximum, the 95th percentile and their ratios. The target is
// no frame above 16.7 ms.
//
// Run on the dummy Xorg: scripts/with-xorg-dummy build-cc/bench/bench_app_overlay_fly
// It switches the dummy's first output to 5120 × 2880 and measures the real
// overlay window (painting, shaping and the flush to the X server). On any
// other display that cannot take that size it paints into an offscreen image
// of 5120 × 2880 instead, and says so.
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QWidget>

#include "QuorvelineApp/sobreposicoes/pintura_da_sobreposicao.h"
#include "QuorvelineApp/sobreposicoes/sobreposicao.h"

namespace {

using namespace quorveline;
using namespace quorveline::app;
using Relogio = std::chrono::steady_clock;

constexpr int kLargura = 5120;
constexpr int kAltura = 2880;
constexpr double kQuadro = 1.0 / 60;

void pedirTelaGrande() {
    // A low refresh keeps the dummy's pixel clock within its limits.
    std::system(
        "xrandr --newmode 5120x2880_q 150.8 5120 5136 5152 5200 2880 2885 2890 2900 "
        ">/dev/null 2>&1;"
        "saida=$(xrandr | awk '/ connected/ {print $1; exit}');"
        "xrandr --addmode \"$saida\" 5120x2880_q >/dev/null 2>&1;"
        "xrandr --output \"$saida\" --mode 5120x2880_q >/dev/null 2>&1");
}

Bytes jpeg(QColor cor) {
    QImage img(240, 160, QImage::Format_RGB32);
    img.fill(cor);
    QPainter p(&img);
    p.setPen(QPen(Qt::white, 8));
    p.drawEllipse(QRect(60, 40, 120, 80));
    p.end();
    QByteArray dados;
    QBuffer b(&dados);
    b.open(QIODevice::WriteOnly);
    img.save(&b, "JPG", 85);
    return Bytes(dados.begin(), dados.end());
}

void sincronizarX() {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11)
        return;
    xcb_connection_t* c = x11->connection();
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

struct Medida {
    double maximo = 0;
    double p95 = 0;
};

Medida medir(std::vector<double> ms) {
    std::sort(ms.begin(), ms.end());
    if (ms.empty())
        return {};
    const auto i = static_cast<std::size_t>(std::ceil(0.95 * double(ms.size()))) - 1;
    return {ms.back(), ms[std::min(i, ms.size() - 1)]};
}

// The reference: an opaque window that fills what it is asked to repaint.
class Preenchimento final : public QWidget {
  public:
    Preenchimento()
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint) {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

  protected:
    void paintEvent(QPaintEvent* e) override {
        QPainter p(this);
        for (const QRect& r : e->region())
            p.fillRect(r, QColor(40, 120, 200));
    }
};

// The scene of one run: the card is recorded and launched at t0, its files
// land right after the fly-in ends.
struct Roteiro {
    double lancamento;
    double pouso;
    double fim;
};

template <typename Sobre>
Roteiro comecar(Sobre& o, double t0) {
    o.inicio("d", "praia.jpg", jpeg(QColor(230, 120, 40)), 3,
             {jpeg(QColor(40, 160, 90)), jpeg(QColor(60, 80, 200))});
    o.lanca("d", o.entrada(DragSide::left, kAltura / 2.0), 30, 150, CorDaBorda::green);
    return {t0, t0 + 0.86, t0 + 0.86 + 0.6};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "xcb");
    if (std::getenv("QUORVELINE_XORG_DUMMY"))
        pedirTelaGrande();
    QApplication app(argc, argv);
    QScreen* tela = QGuiApplication::primaryScreen();
    const bool janela =
        tela && tela->geometry().width() >= kLargura && tela->geometry().height() >= kAltura;
    std::vector<double> sobre;
    std::vector<double> fundo;
    // The first frame of each run maps the window and reads the desktop.
    std::vector<double> primeiros;
    constexpr int rodadas = 5;
    double agora = 1000;

    if (janela) {
        Sobreposicao o(tela, 1, [&agora] { return agora; });
        // The dummy's output reports no size in mm, as the application reads it
        // from RandR: 5 points per mm, the largest flash and cards.
        o.usarMilimetros(0, 0);
        Preenchimento referencia;
        referencia.setGeometry(tela->geometry());
        referencia.show();
        for (int i = 0; i < 20; ++i)
            QCoreApplication::processEvents();
        for (int rodada = 0; rodada < rodadas; ++rodada) {
            agora += 20;
            // The launch (recording the card, decoding its pictures, the
            // first reading of the desktop) belongs to the first frame.
            auto t0 = Relogio::now();
            const Roteiro r = comecar(o, agora);
            bool pousou = false;
            for (double t = r.lancamento; t <= r.fim; t += kQuadro) {
                agora = t;
                if (t != r.lancamento)
                    t0 = Relogio::now();
                if (!pousou && t >= r.pouso) {
                    o.pousa("d", {"/r/praia.jpg", "/r/b", "/r/c"});
                    pousou = true;
                } else {
                    o.tique();
                }
                QCoreApplication::processEvents();
                sincronizarX();
                sobre.push_back(
                    std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
                if (t == r.lancamento)
                    primeiros.push_back(sobre.back());
                // The same area, painted flat.
                const QRegion area = o.regiaoDesenhada();
                const auto t1 = Relogio::now();
                referencia.update(area);
                QCoreApplication::processEvents();
                sincronizarX();
                fundo.push_back(
                    std::chrono::duration<double, std::milli>(Relogio::now() - t1).count());
            }
        }
    } else {
        // Offscreen: the same scene and painter on an image of the screen's size.
        struct Imagem {
            CenaDaSobreposicao cena{{TelaDoArrasto::medir(kLargura, kAltura, 0, 0), 0, kAltura}};
            PinturaDaSobreposicao pintura;
            double* agora;
            void inicio(const std::string& id, const std::string&, const Bytes& capa,
                        std::int64_t total, const std::vector<Bytes>&) {
                FigurasDoArrasto f;
                f.capa = QImage::fromData(
                    QByteArray(reinterpret_cast<const char*>(capa.data()), qsizetype(capa.size())));
                cena.inicio(id, {std::make_pair(f.capa.width(), f.capa.height()), false, 0, total});
                pintura.figuras(id, std::move(f));
            }
            ChegadaDoArrasto::Entrada entrada(DragSide l, double p) {
                return cena.geometria().tela.entrada(l, p);
            }
            void lanca(const std::string& id, const ChegadaDoArrasto::Entrada& e, double w,
                       double v, CorDaBorda c) {
                cena.lanca(id, e, w, v, c, *agora);
            }
        } o;
        o.agora = &agora;
        QImage imagem(kLargura, kAltura, QImage::Format_ARGB32_Premultiplied);
        imagem.fill(Qt::transparent);
        QRegion anterior;
        for (int rodada = 0; rodada < rodadas; ++rodada) {
            agora += 20;
            o.cena.avancar(agora);
            auto t0 = Relogio::now();
            const Roteiro r = comecar(o, agora);
            bool pousou = false;
            for (double t = r.lancamento; t <= r.fim; t += kQuadro) {
                agora = t;
                if (t != r.lancamento)
                    t0 = Relogio::now();
                if (!pousou && t >= r.pouso) {
                    o.cena.pousa("d", {"/r/a", "/r/b", "/r/c"}, t);
                    pousou = true;
                }
                o.cena.avancar(t);
                const QRegion area = o.pintura.regiao(o.cena, t);
                {
                    QPainter p(&imagem);
                    p.setClipRegion(area + anterior);
                    p.setCompositionMode(QPainter::CompositionMode_Source);
                    p.fillRect(imagem.rect(), Qt::transparent);
                    p.setCompositionMode(QPainter::CompositionMode_SourceOver);
                    o.pintura.pintar(p, o.cena, t);
                }
                anterior = area;
                sobre.push_back(
                    std::chrono::duration<double, std::milli>(Relogio::now() - t0).count());
                if (t == r.lancamento)
                    primeiros.push_back(sobre.back());
                const auto t1 = Relogio::now();
                {
                    QPainter p(&imagem);
                    for (const QRect& q : area)
                        p.fillRect(q, QColor(40, 120, 200));
                }
                fundo.push_back(
                    std::chrono::duration<double, std::milli>(Relogio::now() - t1).count());
            }
        }
    }
    const Medida m = medir(sobre);
    const Medida f = medir(fundo);
    std::printf(
        "fly-in and landing at 60 Hz on %d x %d (%s), %zu frames in %d runs\n", kLargura, kAltura,
        janela ? "overlay window on the X server" : "offscreen QImage: the display is smaller",
        sobre.size(), rodadas);
    std::printf("overlay frame:              max %7.2f ms   p95 %7.2f ms\n", m.maximo, m.p95);
    std::printf("plain fill of the same area: max %7.2f ms   p95 %7.2f ms\n", f.maximo, f.p95);
    std::printf("ratio overlay / fill:        max %7.2f      p95 %7.2f\n",
                f.maximo > 0 ? m.maximo / f.maximo : 0.0, f.p95 > 0 ? m.p95 / f.p95 : 0.0);
    const auto acima = std::count_if(sobre.begin(), sobre.end(), [](double v) { return v > 16.7; });
    std::printf(
        "frames over 16.7 ms: %td of %zu; the first frame of each run (card recorded, window\n"
        "shown, desktop read under it; the process's very first also maps the window and\n"
        "makes its backing store for the first time):",
        acima, sobre.size());
    for (const double v : primeiros)
        std::printf(" %.1f", v);
    std::printf(" ms\n");
    std::printf("target: no frame over 16.7 ms: %s\n", m.maximo <= 16.7 ? "met" : "MISSED");
    return 0;
}
