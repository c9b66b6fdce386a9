/*
 * Keeps one screen's overlay: a click-through window over the whole screen, the scene it shows and
 * the timer that drives it. The public calls change the scene and most then run tique, which
 * advances it, works out the covered region, shows, shapes or hides the window, and arms the timer
 * for the next frame or deadline. `quadro_` holds the time of the current frame, so the paint
 * event draws the instant the region was computed for. Without a compositor the window is cut to
 * that region and painted over a copy of the desktop, which guardarFundo has to read before the
 * window covers it.
 */
#include "QuorvelineApp/sobreposicoes/sobreposicao.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>

#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/sobreposicoes/compositor_x11.h"
#include "QuorvelineApp/sobreposicoes/pintura_da_sobreposicao.h"
#include "QuorvelineCore/edge/miniatura_jpeg.h"

namespace quorveline::app {

// The window itself, with no state of its own: it paints from its owner's scene, painter and
// background. The owner holds it, so the reference stays valid for the window's whole life.
class PainelDaSobreposicao final : public QWidget {
  public:
    explicit PainelDaSobreposicao(Sobreposicao& dona)
        : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                               Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                               Qt::WindowDoesNotAcceptFocus | Qt::NoDropShadowWindowHint),
          dona_(dona) {
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_X11DoNotAcceptFocus);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Quorveline"));
    }

  protected:
    void paintEvent(QPaintEvent* evento) override {
        QPainter p(this);
        p.setClipRegion(evento->region());
        // Without a compositor, transparent pixels would not show the desktop, so the saved copy
        // is laid down first. Source mode overwrites what the last frame left; the scene then
        // needs normal blending on top.
        if (dona_.moldada_ && !dona_.fundo_.isNull()) {
            p.setCompositionMode(QPainter::CompositionMode_Source);
            for (const QRect& r : evento->region())
                p.drawImage(r, dona_.fundo_, r);
            p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        }
        dona_.pintura_->pintar(p, dona_.cena_, dona_.quadro_);
    }

  private:
    Sobreposicao& dona_;
};

namespace {

// A steady clock, so a change of the system time neither jumps nor freezes an animation.
double segundosMonotonicos() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A picture a device sent, if it decodes within the size a peer may send.
QImage figuraDoPar(const Bytes& dados) {
    const auto imagem =
        MiniaturaJPEG::lerDoPar(std::span<const std::uint8_t>(dados.data(), dados.size()));
    if (!imagem || imagem->largura <= 0 || imagem->altura <= 0)
        return {};
    // This QImage only borrows the decoded pixels, at 4 bytes each. The conversion makes its own
    // copy, which is what lets the result outlive `imagem`.
    return QImage(imagem->pixels.data(), imagem->largura, imagem->altura, imagem->largura * 4,
                  QImage::Format_RGBA8888)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

}  // namespace

// An empty clock falls back to the monotonic one. The timer and the scene's callback capture
// `this`, so the object has to stay at one address.
Sobreposicao::Sobreposicao(QScreen* tela, std::uint32_t numeroDaTela, Relogio relogio,
                           AbrirAvisoDoPouso abrirAviso)
    : tela_(tela),
      numero_(numeroDaTela),
      relogio_(relogio ? std::move(relogio) : Relogio(&segundosMonotonicos)),
      abrirAviso_(std::move(abrirAviso)),
      cena_(CenaDaSobreposicao::Geometria{}),
      pintura_(std::make_unique<PinturaDaSobreposicao>(tela ? tela->devicePixelRatio() : 1)),
      painel_(std::make_unique<PainelDaSobreposicao>(*this)),
      quadros_(new QTimer(painel_.get())) {
    quadros_->setSingleShot(true);
    quadros_->setTimerType(Qt::PreciseTimer);
    QObject::connect(quadros_, &QTimer::timeout, painel_.get(), [this] { tique(); });
    cena_.aoPousar = [this](const std::vector<std::string>& arquivos, double x, double y) {
        pousou(arquivos, x, y);
    };
    medir();
    moldada_ = !temCompositor();
}

Sobreposicao::~Sobreposicao() {
    if (aviso_)
        aviso_->fechar();
}

QScreen* Sobreposicao::tela() const {
    return tela_;
}

bool Sobreposicao::tiquePlanejado() const {
    return quadros_->isActive();
}

QWidget* Sobreposicao::janela() const {
    return painel_.get();
}

void Sobreposicao::medir() {
    if (!tela_)
        return;
    const QRect quadro = tela_->geometry();
    const QRect visivel = tela_->availableGeometry();
    const QSizeF qt = tela_->physicalSize();
    // Millimetres given through usarMilimetros win over the size the screen reports.
    const auto [larguraMm, alturaMm] =
        milimetros_.value_or(std::make_pair(qt.width(), qt.height()));
    const double fundo = quadro.y() + quadro.height();
    // The scene counts y upwards from the screen's bottom. On a 1080 high screen whose usable area
    // starts at 30 and is 1010 high, that area runs from 1080 - 1040 = 40 up to 1080 - 30 = 1050.
    cena_.medir({TelaDoArrasto::medir(quadro.width(), quadro.height(), larguraMm, alturaMm),
                 fundo - (visivel.y() + visivel.height()), fundo - visivel.y()});
    painel_->setScreen(tela_);
    painel_->setGeometry(quadro);
}

ChegadaDoArrasto::Entrada Sobreposicao::entrada(DragSide lado, double posPt) const {
    return geometria().entrada(lado, posPt);
}

void Sobreposicao::acende(const ChegadaDoArrasto::Entrada& e, double intensidade, CorDaBorda cor) {
    cena_.acende(e, intensidade, cor, agora());
    // The timer may be stopped while nothing moves, so each change runs a frame at once; that
    // frame shows the window and starts the timer again.
    tique();
}

void Sobreposicao::apagaBrilho() {
    cena_.apagaBrilho(agora());
    tique();
}

void Sobreposicao::clarao(DragSide lado, double posPt, CorDaBorda cor) {
    cena_.clarao(lado, posPt, cor, agora());
    tique();
}

void Sobreposicao::aviso(const std::string& texto, DragSide lado, double posPt) {
    const QFontMetricsF medida(velumbraFontAt(12, QFont::Medium));
    const QRectF caixa = medida.boundingRect(QString::fromStdString(texto));
    cena_.aviso(texto, caixa.width(), caixa.height(), lado, posPt, agora());
    tique();
}

// Prepares a drag's pictures and tells the scene their sizes. No frame is run here.
void Sobreposicao::inicio(const std::string& dragId, const std::string& nome,
                          const std::optional<Bytes>& miniatura, std::int64_t quantos,
                          const std::vector<Bytes>& pilha) {
    FigurasDoArrasto figuras;
    if (!pilha.empty()) {
        QImage primeira = figuraDoPar(pilha[0]);
        // The second picture is tried only when the first decodes, so `debaixo[0]` is the stack's
        // first picture whenever there is one.
        if (!primeira.isNull()) {
            figuras.debaixo.push_back(std::move(primeira));
            if (pilha.size() > 1) {
                QImage segunda = figuraDoPar(pilha[1]);
                if (!segunda.isNull())
                    figuras.debaixo.push_back(std::move(segunda));
            }
        }
    }
    if (miniatura)
        figuras.capa = figuraDoPar(*miniatura);
    // A missing thumbnail and one that fails to decode end the same way, with the icon for the
    // file's type.
    if (figuras.capa.isNull()) {
        figuras.capa = PinturaDaSobreposicao::iconeDoTipo(nome);
        figuras.capaEhIcone = true;
    }
    // Icons and fonts are looked up here, before the card flies, so that no
    // frame of the flight waits for the desktop's databases.
    if (quantos >= 2 &&
        figuras.debaixo.size() + 1 < static_cast<std::size_t>(std::min<std::int64_t>(quantos, 3))) {
        // Needed when pictures run short of the three cards counted here: 5 files with one picture
        // underneath give 2 < 3, while 2 files with one give 2 < 2 and need none. The icon is
        // looked up once per run.
        static const QImage generico = PinturaDaSobreposicao::iconeDoTipo({});
        figuras.generico = generico;
    }
    if (quantos >= 2)
        QFontMetricsF(velumbraFontAt(10, QFont::DemiBold)).height();
    CenaDaSobreposicao::Desenho desenho;
    // The sizes have to be read before the pictures are moved away below.
    desenho.capa = std::make_pair(figuras.capa.width(), figuras.capa.height());
    desenho.capaEhIcone = figuras.capaEhIcone;
    desenho.debaixo = static_cast<int>(figuras.debaixo.size());
    desenho.total = quantos;
    pintura_->figuras(dragId, std::move(figuras));
    cena_.inicio(dragId, desenho);
}

void Sobreposicao::lanca(const std::string& dragId, const ChegadaDoArrasto::Entrada& e,
                         double larguraMm, double velocidadeMmPorS, CorDaBorda cor) {
    cena_.lanca(dragId, e, larguraMm, velocidadeMmPorS, cor, agora());
    tique();
}

void Sobreposicao::pousa(const std::string& dragId, const std::vector<std::string>& arquivos) {
    cena_.pousa(dragId, arquivos, agora());
    tique();
}

void Sobreposicao::descarta(const std::string& dragId) {
    cena_.descarta(dragId, agora());
    tique();
}

void Sobreposicao::ficaSoNaOutra(const std::string& dragId) {
    cena_.ficaSoNaOutra(dragId, agora());
    tique();
}

void Sobreposicao::mostrar(double segundos) {
    cena_.mostrar(segundos, agora());
    tique();
}

void Sobreposicao::usarMilimetros(double largura, double altura) {
    // Kept, so later measurements use it too.
    milimetros_ = std::make_pair(largura, altura);
    medir();
}

// Without a screen the overlay goes quiet: scene hidden, timer stopped, notice closed, and false
// returned. The object remains usable, and a later call with a screen measures it and runs a frame
// again.
bool Sobreposicao::reposicionar(QScreen* tela) {
    if (!tela) {
        cena_.esconder();
        quadros_->stop();
        if (aviso_)
            aviso_->fechar();
        painel_->hide();
        tela_ = nullptr;
        return false;
    }
    tela_ = tela;
    medir();
    moldada_ = !temCompositor();
    tique();
    return true;
}

void Sobreposicao::pousou(const std::vector<std::string>& arquivos, double x, double y) {
    // An overlay keeps one notice at a time. The old one is closed and forgotten even when no new
    // one can be opened.
    if (aviso_)
        aviso_->fechar();
    aviso_.reset();
    if (!abrirAviso_ || !tela_)
        return;
    const QRect quadro = tela_->geometry();
    // From the scene's upward y to desktop coordinates: on a 1080 high screen placed at (1920, 0),
    // a landing at (300, 200) gives (2220, 880).
    const QPoint embaixoDe(quadro.x() + static_cast<int>(std::lround(x)),
                           quadro.y() + static_cast<int>(std::lround(quadro.height() - y)));
    aviso_ = abrirAviso_(std::vector<std::filesystem::path>(arquivos.begin(), arquivos.end()),
                         embaixoDe, tela_);
}

void Sobreposicao::guardarFundo() {
    if (!tela_)
        return;
    // Whole boxes are read, each part once: a growing flash or a moving card
    // then costs a few thin strips per frame, never its whole area again.
    // What was read already covers the current shape, so what is read now
    // lies outside it and shows the desktop.
    pintura_->caixas(cena_, quadro_, caixas_);
    QRegion falta;
    for (const QRect& caixa : caixas_)
        falta += caixa & painel_->rect();
    falta -= fundoLido_;
    if (falta.isEmpty())
        return;
    if (fundo_.size() != painel_->size()) {
        fundo_ = QImage(painel_->size(), QImage::Format_RGB32);
        fundoLido_ = QRegion();
    }
    QPainter p(&fundo_);
    p.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect& r : falta) {
        // Widget coordinates can be used as they are, since medir gives the window the screen's
        // own geometry.
        const QImage lida = tela_->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
        p.drawImage(r.topLeft(), lida);
    }
    fundoLido_ += falta;
}

// Runs one frame and decides when the next is due. The timer is single-shot, so each pass has to
// arm it again or leave it stopped.
void Sobreposicao::tique() {
    const double t = agora();
    cena_.avancar(t);
    quadro_ = t;
    if (cena_.camadas().size() != camadasVistas_) {
        pintura_->podar(cena_);
        camadasVistas_ = cena_.camadas().size();
    }
    const QRegion regiao = pintura_->regiao(cena_, t);
    // An empty mask means no mask to Qt, so without a compositor an empty region has to hide the
    // window or it would cover the whole screen.
    const bool mostrar = tela_ && cena_.visivel() && (!moldada_ || !regiao.isEmpty());
    if (mostrar) {
        if (!painel_->isVisible()) {
            // A compositor may have come or gone while the window was hidden.
            moldada_ = !temCompositor();
            // Makes the comparison below differ, so the first frame reads the desktop and sets the
            // mask.
            anterior_ = QRegion();
        }
        if (moldada_ && regiao != anterior_) {
            // The desktop is read before the mask grows; afterwards the window would already lie
            // over the part to be read.
            guardarFundo();
            painel_->setMask(regiao);
        } else if (!moldada_ && !painel_->mask().isEmpty())
            painel_->clearMask();
        // The previous region is repainted too, which wipes what has moved away: a card going from
        // 0-100 to 10-110 repaints 0-110.
        painel_->update(regiao + anterior_);
        if (!painel_->isVisible())
            painel_->show();
    } else if (painel_->isVisible()) {
        painel_->hide();
    }
    if (!mostrar && !fundo_.isNull()) {
        // Hidden, the desktop may change: it is read again at the next showing.
        fundo_ = QImage();
        fundoLido_ = QRegion();
    }
    anterior_ = mostrar ? regiao : QRegion();
    if (cena_.animando(t)) {
        // About 60 frames a second while something moves.
        quadros_->start(16);
        return;
    }
    const double prazo = cena_.proximoPrazo();
    // No deadline is pending, so the timer rests until the next call changes the scene.
    if (!std::isfinite(prazo)) {
        quadros_->stop();
        return;
    }
    // Rounded up so as not to wake before the deadline: 1.2504 s becomes 1251 ms. A deadline
    // already past gives 0, and the one-hour ceiling keeps the value within an int; a longer wait
    // is simply worked out again then.
    quadros_->start(static_cast<int>(std::clamp(std::ceil((prazo - t) * 1000), 0.0, 3.6e6)));
}

}  // namespace quorveline::app
