/*
 * Draws the stage where device figures are dragged to an edge of this computer or back to the
 * tray, and exposes the same choices to assistive technology. Pointer events are turned into stage
 * coordinates and handed to OrganizadorDeAparelhos, which holds the arrangement; its mudou signal
 * comes back to seguir, which sets each figure's start and target for the shared animation.
 * Layout, hit testing and painting work in design units, and escala shrinks the result when the
 * widget is narrower than the design. Painting, hit testing, tooltips and accessible rectangles
 * take a figure's place from desenhada, so they agree even in the middle of a glide.
 */
#include "QuorvelineApp/views/organizar/palco_view.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QAccessibleWidget>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolTip>
#include <QVariantAnimation>
#include <QWindow>
#include <cmath>

#include "QuorvelineApp/design/glow.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/organizar/amostra_da_cor.h"
#include "QuorvelineApp/views/organizar/logo_do_sistema.h"
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"
#include "QuorvelineApp/views/organizar/textos_do_organizar.h"

namespace quorveline::app {

namespace {

// The stage geometry has its own rectangle and point types; these overloads convert them where Qt
// needs its own.
QRectF qt(const RetanguloDoPalco& r) {
    return {r.x, r.y, r.largura, r.altura};
}

QPointF qt(PontoDoPalco p) {
    return {p.x, p.y};
}

// AbsoluteSpacing makes espaco a distance added after each letter, not a percentage of the
// letter's width.
QFont fonteComEspaco(const VelumbraFont& fonte, double espaco) {
    QFont f = fonte.qfont();
    f.setLetterSpacing(QFont::AbsoluteSpacing, espaco);
    return f;
}

// A rounded rectangle whose line sits inside its outline.
void contorno(QPainter& p, const QRectF& r, double raio, const QPen& pen) {
    // A pen is painted centred on its path, so the path moves in by half the pen. With a 1.5 pen
    // and radius 12 the rectangle shrinks by 0.75 on each side and the radius becomes 11.25, which
    // keeps the curve parallel to the outer edge. The radius stops at zero for corners tighter
    // than half the pen.
    const double meio = pen.widthF() / 2;
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(r.adjusted(meio, meio, -meio, -meio), std::max(0.0, raio - meio),
                      std::max(0.0, raio - meio));
}

// Square top corners, the bottom two rounded.
QPainterPath fundoArredondado(const QRectF& r, double raio) {
    // The path runs clockwise from the top left. Qt counts positive angles counter-clockwise, so
    // both arcs sweep by -90: from 0 (right) down to the bottom, then from -90 (bottom) round to
    // the left. The radius may equal the full height, and then the sides are curve from top to
    // bottom.
    QPainterPath path;
    path.moveTo(r.topLeft());
    path.lineTo(r.topRight());
    path.lineTo(r.right(), r.bottom() - raio);
    path.arcTo(QRectF(r.right() - 2 * raio, r.bottom() - 2 * raio, 2 * raio, 2 * raio), 0, -90);
    path.lineTo(r.left() + raio, r.bottom());
    path.arcTo(QRectF(r.left(), r.bottom() - 2 * raio, 2 * raio, 2 * raio), -90, -90);
    path.closeSubpath();
    return path;
}

// The text goes through textoDeUmaLinha before it is measured, so the width compared with largura
// is that of the text drawn.
QString umaLinha(const QString& texto, const QFont& fonte, double largura) {
    return QFontMetricsF(fonte).elidedText(textoDeUmaLinha(texto), Qt::ElideRight, largura);
}

// ---- accessibility: one element per figure, with an action per edge ----

class FiguraAcessivel final : public QAccessibleInterface, public QAccessibleActionInterface {
  public:
    // Holds the device's id rather than a pointer to it, and looks the device up at each call, so
    // the element outlives changes to the device list.
    FiguraAcessivel(PalcoView* palco, OrganizadorDeAparelhos* organizador, std::string id)
        : palco_(palco), organizador_(organizador), id_(std::move(id)) {}

    // The QPointer turns null when the stage is destroyed, and it is tested first, so the
    // organiser isn't asked after that. A device that has left the list also makes its element
    // invalid.
    bool isValid() const override { return palco_ && organizador_->aparelho(id_); }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return palco_ ? palco_->window()->windowHandle() : nullptr; }
    QList<std::pair<QAccessibleInterface*, QAccessible::Relation>> relations(
        QAccessible::Relation) const override {
        return {};
    }
    QAccessibleInterface* focusChild() const override { return nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return palco_ ? QAccessible::queryAccessibleInterface(palco_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        const auto* a = organizador_->aparelho(id_);
        if (t != QAccessible::Name || !a)
            return {};
        return TextosDoOrganizar::acessibilidade(
            textoDeUmaLinha(a->nome), organizador_->bordaDe(id_), a->conectado, a->arrastoLigado);
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        // The figure's rectangle is in stage units: naTela scales it to the widget, toAlignedRect
        // grows it to whole pixels, and only then is the corner mapped to the screen. During a
        // glide this reports where the figure is drawn, not where it is going.
        if (!palco_)
            return {};
        const QRect local = palco_->naTela(palco_->retanguloDaFigura(id_)).toAlignedRect();
        return QRect(palco_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override { return {}; }
    // Clients reach actionNames and doAction only through this cast; without it the figure would
    // be a button with nothing to do.
    void* interface_cast(QAccessible::InterfaceType tipo) override {
        return tipo == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this)
                                                    : nullptr;
    }

    QStringList actionNames() const override {
        QStringList nomes;
        // One action for each edge, then one for no edge. A device whose bordas4 equals false
        // doesn't get the edges for which horizontal holds; if the device isn't found, no edge is
        // filtered out.
        const auto* a = organizador_->aparelho(id_);
        for (const DragSide lado : dragSideTodas) {
            if (horizontal(lado) && a && a->bordas4 == false)
                continue;
            nomes << TextosDoOrganizar::nome(lado);
        }
        nomes << TextosDoOrganizar::nome(std::nullopt);
        return nomes;
    }
    void doAction(const QString& nome) override {
        if (!isValid())
            return;
        // Actions are recognised by the same text that actionNames lists. The list is asked again
        // here, so a client that kept an older list can't put the device on an edge it doesn't
        // offer now. A name that matches nothing has no effect.
        for (const DragSide lado : dragSideTodas) {
            if (nome == TextosDoOrganizar::nome(lado) && actionNames().contains(nome)) {
                organizador_->escolher(id_, lado);
                return;
            }
        }
        if (nome == TextosDoOrganizar::nome(std::nullopt))
            organizador_->tirar(id_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

  private:
    QPointer<PalcoView> palco_;
    OrganizadorDeAparelhos* organizador_;
    std::string id_;
};

// The drawn computer: one element, "Este computador: " and its name.
class ComputadorAcessivel final : public QAccessibleInterface {
  public:
    ComputadorAcessivel(PalcoView* palco, OrganizadorDeAparelhos* organizador)
        : palco_(palco), organizador_(organizador) {}

    bool isValid() const override { return palco_; }
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return palco_ ? palco_->window()->windowHandle() : nullptr; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }
    QAccessibleInterface* parent() const override {
        return palco_ ? QAccessible::queryAccessibleInterface(palco_.data()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text t) const override {
        if (t != QAccessible::Name)
            return {};
        return traduzir("Este computador: %1")
            .arg(textoDeUmaLinha(organizador_->model().displayName()));
    }
    void setText(QAccessible::Text, const QString&) override {}
    QRect rect() const override {
        if (!palco_)
            return {};
        // The computer's rectangle comes from the stage geometry at each call, so it follows the
        // widget's size without being stored.
        const QRect local = palco_->naTela(qt(palco_->palco().tela())).toAlignedRect();
        return QRect(palco_->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return QAccessible::StaticText; }
    QAccessible::State state() const override { return {}; }

  private:
    QPointer<PalcoView> palco_;
    OrganizadorDeAparelhos* organizador_;
};

// The stage's accessible element. Children are made when first asked for and registered with
// QAccessible; the ids are kept here, which is why those fields are mutable under the const
// child(). A figure is keyed by device id, so it keeps its element when the list's order changes.
class PalcoAcessivel final : public QAccessibleWidget {
  public:
    PalcoAcessivel(PalcoView* palco, OrganizadorDeAparelhos* organizador)
        : QAccessibleWidget(palco, QAccessible::Grouping), organizador_(organizador) {}
    // The child elements have no QObject whose destruction would remove them from the QAccessible
    // registry, so they are deleted here by id.
    ~PalcoAcessivel() override {
        for (const auto& [id, interface] : filhos_)
            QAccessible::deleteAccessibleInterface(interface);
        if (computador_)
            QAccessible::deleteAccessibleInterface(*computador_);
    }

    // The devices' figures, then the computer.
    int childCount() const override { return int(organizador_->aparelhos().size()) + 1; }
    QAccessibleInterface* child(int i) const override {
        const auto& aparelhos = organizador_->aparelhos();
        // The computer takes the index after the last device. With three devices childCount is 4:
        // indices 0 to 2 are figures and 3 is the computer, so its index shifts as devices come
        // and go.
        if (i == int(aparelhos.size())) {
            if (!computador_)
                computador_ = QAccessible::registerAccessibleInterface(
                    new ComputadorAcessivel(static_cast<PalcoView*>(widget()), organizador_));
            return QAccessible::accessibleInterface(*computador_);
        }
        // The upper bound matters as much as the negative one: a client may still hold an index
        // from a longer list.
        if (i < 0 || i >= int(aparelhos.size()))
            return nullptr;
        const std::string& id = aparelhos[std::size_t(i)].id;
        if (const auto it = filhos_.find(id); it != filhos_.end())
            return QAccessible::accessibleInterface(it->second);
        auto* figura = new FiguraAcessivel(static_cast<PalcoView*>(widget()), organizador_, id);
        // Registration hands the element to QAccessible; the caller gets a pointer to it but
        // doesn't own it.
        filhos_[id] = QAccessible::registerAccessibleInterface(figura);
        return figura;
    }
    int indexOfChild(const QAccessibleInterface* filho) const override {
        // Comparing pointers works because child returns the same registered element for the same
        // device each time. The walk creates elements that didn't exist yet.
        for (int i = 0; i < childCount(); ++i) {
            if (child(i) == filho)
                return i;
        }
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        const auto* palco = static_cast<const PalcoView*>(widget());
        // Accessibility gives screen coordinates, which pass through widget coordinates to stage
        // units before the hit test. Only the figures are tested, so a point on the drawn computer
        // gives null.
        const auto id = palco->figuraEm(palco->noPalco(palco->mapFromGlobal(QPoint(x, y))));
        if (!id)
            return nullptr;
        const auto& aparelhos = organizador_->aparelhos();
        for (int i = 0; i < int(aparelhos.size()); ++i) {
            if (aparelhos[std::size_t(i)].id == *id)
                return child(i);
        }
        return nullptr;
    }

  private:
    OrganizadorDeAparelhos* organizador_;
    mutable std::map<std::string, QAccessible::Id> filhos_;
    mutable std::optional<QAccessible::Id> computador_;
};

// An accessibility factory receives nothing but a class name and an object, so this map is how it
// finds the organiser for a stage. Stages enter in their constructor and leave in their
// destructor.
std::map<QObject*, OrganizadorDeAparelhos*>& organizadoresDosPalcos() {
    static std::map<QObject*, OrganizadorDeAparelhos*> mapa;
    return mapa;
}

// Returning null for an object not in the map lets Qt go on to its other factories. The cast holds
// because only the PalcoView constructor adds entries.
QAccessibleInterface* fabricaDoPalco(const QString&, QObject* objeto) {
    const auto it = organizadoresDosPalcos().find(objeto);
    if (it == organizadoresDosPalcos().end())
        return nullptr;
    return new PalcoAcessivel(static_cast<PalcoView*>(objeto), it->second);
}

}  // namespace

PalcoView::PalcoView(OrganizadorDeAparelhos& organizador, QWidget* parent)
    : QWidget(parent),
      organizador_(organizador),
      animacao_(new QVariantAnimation(this)),
      rolagem_(new QTimer(this)) {
    // The factory is installed once per process, when the first stage is built; a static
    // initialiser runs only once, so later stages share it instead of adding duplicates.
    static const bool instalada = [] {
        QAccessible::installFactory(fabricaDoPalco);
        return true;
    }();
    (void)instalada;
    // Entered before setAccessibleName, because that call can already make Qt ask for this
    // widget's accessible interface.
    organizadoresDosPalcos()[this] = &organizador_;
    setAccessibleName(traduzir("Arranjo dos aparelhos"));
    QSizePolicy politica(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Makes layouts ask heightForWidth, since the height depends on both the scale and the rows in
    // the tray.
    politica.setHeightForWidth(true);
    setSizePolicy(politica);
    // Without tracking, moves arrive only while a button is held, and the open hand over a figure
    // wouldn't appear on hover.
    setMouseTracking(true);
    animacao_->setDuration(kAnimacaoMs);
    animacao_->setEasingCurve(QEasingCurve::OutCubic);
    // The animation runs a plain fraction from 0 to 1 that is shared by all figures; desenhada
    // turns it into positions. One clock therefore moves every figure together.
    animacao_->setStartValue(0.0);
    animacao_->setEndValue(1.0);
    connect(animacao_, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        progresso_ = v.toDouble();
        update();
    });
    rolagem_->setInterval(kIntervaloDeRolagemMs);
    // The timer ends itself as soon as a step has no effect: nothing is being carried, the pointer
    // is away from the borders, or the scroll bar has reached its end.
    connect(rolagem_, &QTimer::timeout, this, [this] {
        if (!rolarAoLevar())
            rolagem_->stop();
    });
    connect(&organizador_, &OrganizadorDeAparelhos::mudou, this, [this] {
        // More or fewer rows in the tray make the stage taller or lower.
        const int linhas = palco().bandeja(int(organizador_.semBorda().size())).linhas;
        // The layout is asked to recompute only when the number of rows changes. mudou can also
        // come for changes that leave the height alone.
        if (linhas != linhasDaBandeja_) {
            linhasDaBandeja_ = linhas;
            updateGeometry();
        }
        seguir();
    });
    linhasDaBandeja_ = palco().bandeja(int(organizador_.semBorda().size())).linhas;
    // The first call finds no known figures, so each is placed straight on its target; ending the
    // animation then leaves a settled state for the first paint.
    seguir();
    terminarAnimacao();
}

PalcoView::~PalcoView() {
    // Must happen before the address can be reused: a stale entry would give the factory an
    // organiser for some other object.
    organizadoresDosPalcos().erase(this);
}

QSize PalcoView::sizeHint() const {
    return {kLarguraDoDesenho, heightForWidth(kLarguraDoDesenho)};
}

QSize PalcoView::minimumSizeHint() const {
    return {kLarguraMinima, heightForWidth(kLarguraMinima)};
}

// Lays the tray out at the design width or wider, then scales the height. At half the design width
// the scale is 0.5, so a drawing 700 units high needs 350 pixels. Rounding up keeps the last
// fraction of a pixel from being cut. It must follow the same rule as escala and palco, or the
// layout would reserve a height that the painting doesn't match.
int PalcoView::heightForWidth(int largura) const {
    const double escalaNessa = std::min(1.0, double(largura) / kLarguraDoDesenho);
    const PalcoDoOrganizar nessa{std::max(double(largura), double(kLarguraDoDesenho)),
                                 organizador_.notebook()};
    return int(std::ceil(nessa.alturaCom(int(organizador_.semBorda().size())) * escalaNessa));
}

double PalcoView::alturaDoDesenho() const {
    return palco().alturaCom(int(organizador_.semBorda().size()));
}

// Shrinks but doesn't enlarge: from the design width upwards the scale stays 1 and the stage gains
// room instead. A width of zero also gives 1, because palco divides by this value.
double PalcoView::escala() const {
    return width() > 0 && width() < kLarguraDoDesenho ? double(width()) / kLarguraDoDesenho : 1.0;
}

QRectF PalcoView::naTela(const QRectF& noPalco) const {
    const double e = escala();
    return {noPalco.topLeft() * e, noPalco.size() * e};
}

// Built anew at each call, so it follows the current width. In a narrow widget the division gives
// back exactly the design width; in a wide one it gives the widget's own width.
PalcoDoOrganizar PalcoView::palco() const {
    return {width() / escala(), organizador_.notebook()};
}

// Works out where each figure belongs now, without the glide. The pointer decides for the carried
// one, the edge and its stored position for a placed one, and the index in semBorda for one in the
// tray. The order of the result is the painting order.
std::vector<PalcoView::Figura> PalcoView::figuras() const {
    const PalcoDoOrganizar p = palco();
    const auto levado = organizador_.levandoDeVerdade();
    const std::vector<std::string> semBorda = organizador_.semBorda();
    std::vector<Figura> lista;
    std::optional<Figura> carregada;
    for (const auto& a : organizador_.aparelhos()) {
        Figura f;
        f.id = a.id;
        f.tipo = tipoDoAparelhoDe(a.plataforma, a.nome, a.tela);
        f.borda = organizador_.bordaDe(a.id);
        f.levada = levado && levado->id == a.id;
        if (f.levada) {
            f.canto = PalcoDoOrganizar::figuraLevada(f.tipo, levado->ponto);
        } else if (f.borda) {
            // Stays empty when no position is stored, leaving figuraNaBorda to decide the place
            // along the edge.
            std::optional<double> posicao;
            if (const auto it = organizador_.arranjo().posicoes.find(a.id);
                it != organizador_.arranjo().posicoes.end())
                posicao = it->second;
            f.canto = p.figuraNaBorda(*f.borda, f.tipo, posicao);
        } else {
            const auto it = std::ranges::find(semBorda, a.id);
            f.canto = p.figuraNaBandeja(f.tipo, int(it - semBorda.begin()), int(semBorda.size()));
        }
        if (f.levada)
            carregada = f;
        else
            lista.push_back(f);
    }
    // The carried figure goes last, so it is painted over the others and found first by the
    // backward search in figuraEm.
    if (carregada)
        lista.push_back(*carregada);
    return lista;
}

void PalcoView::seguir() {
    // Every figure glides from where it is drawn now to its new place; the
    // carried one follows the pointer at once.
    std::map<std::string, QPointF> de;
    std::map<std::string, QPointF> para;
    bool anda = false;
    for (const Figura& f : figuras()) {
        const QPointF alvo = qt(f.canto);
        const bool conhecida = para_.contains(f.id);
        // Reads the old start, target and progress, so the maps can be replaced only after the
        // loop. A figure not seen before starts on its target and appears without gliding.
        const QPointF agora = conhecida ? desenhada(f.id) : alvo;
        if (f.levada || !conhecida) {
            de[f.id] = alvo;
        } else {
            // A glide that is interrupted continues from where it is. A figure going from x 100 to
            // 200 is drawn at 150 when progresso_ is 0.5; if its target becomes 300, it now starts
            // at 150 with the progress back at 0, so there is no jump.
            de[f.id] = agora;
            anda = anda || agora != alvo;
        }
        para[f.id] = alvo;
    }
    de_ = std::move(de);
    para_ = std::move(para);
    // The progress is cleared together with the new starting points, or the next paint would apply
    // the old fraction to the new path. The stop comes first because start does nothing on a
    // running animation.
    if (anda) {
        progresso_ = 0;
        animacao_->stop();
        animacao_->start();
    } else if (animacao_->state() != QAbstractAnimation::Running) {
        progresso_ = 1;
    }
    update();
}

// An unknown id gives the origin, and a figure without a starting point is taken to be at its
// target.
QPointF PalcoView::desenhada(const std::string& id) const {
    const auto para = para_.find(id);
    if (para == para_.end())
        return {};
    const auto de = de_.find(id);
    if (de == de_.end())
        return para->second;
    return de->second + (para->second - de->second) * progresso_;
}

bool PalcoView::animando() const {
    return animacao_->state() == QAbstractAnimation::Running;
}

// Stopping leaves the progress where it was, so it is set to 1 here. The starting points become
// the targets too, so a later restart of the fraction can't move a settled figure back.
void PalcoView::terminarAnimacao() {
    animacao_->stop();
    progresso_ = 1;
    de_ = para_;
    update();
}

// Uses the figure's full height, including any stand below the body, but not the name. The result
// is in stage units, and empty for an unknown device.
QRectF PalcoView::retanguloDaFigura(const std::string& id) const {
    const auto* a = organizador_.aparelho(id);
    if (!a)
        return {};
    const MedidasDaFigura m = medidasDa(tipoDoAparelhoDe(a->plataforma, a->nome, a->tela));
    return {desenhada(id), QSizeF(m.largura, m.alturaTotal)};
}

// Searches from the last painted to the first, so where figures overlap the one on top is taken.
std::optional<std::string> PalcoView::figuraEm(QPointF ponto) const {
    const auto lista = figuras();
    for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
        if (retanguloDaFigura(it->id).contains(ponto))
            return it->id;
    }
    return std::nullopt;
}

void PalcoView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width moves everything to the new centre without gliding.
    seguir();
    // seguir has just stored targets for the new width and may have started a glide towards them;
    // this settles the figures there at once.
    terminarAnimacao();
}

// ---- pointer ----

void PalcoView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    const QPointF p = noPalco(event->position());
    const auto id = figuraEm(p);
    if (!id)
        return;
    // Kept in stage units, because both moves and scroll steps measure their distance from it.
    inicioDoArrasto_ = p;
    ponteiroGlobal_ = event->globalPosition();
    organizador_.pressionou(*id, {p.x(), p.y()}, palco());
}

void PalcoView::mouseMoveEvent(QMouseEvent* event) {
    const QPointF p = noPalco(event->position());
    // Asks for the button as well as the pressed figure: a move with the button up is treated as
    // hovering.
    if (organizador_.levando() && (event->buttons() & Qt::LeftButton)) {
        // Kept because the scroll timer ticks without a mouse event and needs to know where the
        // pointer was last.
        ponteiroGlobal_ = event->globalPosition();
        const QPointF d = p - inicioDoArrasto_;
        // The straight distance from the press goes along with the point: 3 to the right and 4
        // down gives 5.
        organizador_.moveu({p.x(), p.y()}, std::hypot(d.x(), d.y()), palco());
        // Held near the scrolled area's top or bottom, the stage keeps scrolling.
        if (organizador_.levandoDeVerdade() && !rolagem_->isActive() && rolarAoLevar())
            rolagem_->start();
        return;
    }
    setCursor(figuraEm(p) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

void PalcoView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !organizador_.levando())
        return QWidget::mouseReleaseEvent(event);
    // Stopped before the drop, so no later tick reports another move for a figure already put
    // down.
    rolagem_->stop();
    const QPointF p = noPalco(event->position());
    organizador_.soltou({p.x(), p.y()}, palco());
    setCursor(figuraEm(p) ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

// Does one scroll step and tells whether the scroll bar moved. A drag move calls it only while the
// timer is idle, so the first step is immediate and further moves don't add steps to those of the
// timer.
bool PalcoView::rolarAoLevar() {
    if (!organizador_.levandoDeVerdade())
        return false;
    QScrollArea* area = nullptr;
    // The nearest scroll area among the ancestors is used; a stage outside any scroll area just
    // doesn't scroll.
    for (QWidget* w = parentWidget(); w && !area; w = w->parentWidget())
        area = qobject_cast<QScrollArea*>(w);
    if (!area)
        return false;
    QScrollBar* barra = area->verticalScrollBar();
    // Measured in the viewport, not in the stage, since the stage itself slides while the viewport
    // stays put.
    const double y = area->viewport()->mapFromGlobal(ponteiroGlobal_).y();
    const double altura = area->viewport()->height();
    // Faster the nearer the pointer is to the border, or past it.
    int passo = 0;
    // The step is a third of the depth into the margin, held between 2 and 24. A depth of 30 gives
    // 10, a depth of 3 gives 1 and is raised to 2, and anything beyond 72 stays at 24. Upward
    // steps are negative.
    if (y < kMargemDeRolagem)
        passo = -std::clamp(int((kMargemDeRolagem - y) / 3), 2, 24);
    else if (y > altura - kMargemDeRolagem)
        passo = std::clamp(int((y - (altura - kMargemDeRolagem)) / 3), 2, 24);
    // setValue keeps the bar within its range, so comparing before and after covers both a zero
    // step and a bar already at its end.
    const int antes = barra->value();
    barra->setValue(antes + passo);
    if (barra->value() == antes)
        return false;
    // The stage moved under the pointer: the figure follows it there.
    const QPointF p = noPalco(mapFromGlobal(ponteiroGlobal_));
    // The start is fixed in the stage, so scrolling counts as movement even when the hand is
    // still: at scale 1, a step of 10 down adds 10 to the pointer's y in the stage.
    const QPointF d = p - inicioDoArrasto_;
    organizador_.moveu({p.x(), p.y()}, std::hypot(d.x(), d.y()), palco());
    return true;
}

bool PalcoView::event(QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return QWidget::event(event);
    // A name shortened under its figure is shown whole.
    const auto* ajuda = static_cast<QHelpEvent*>(event);
    const QPointF p = noPalco(ajuda->pos());
    const auto lista = figuras();
    // Same order as figuraEm, but the name counts as part of the figure. The first match decides,
    // even if its name is shown whole and no tip is needed.
    for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
        const auto* a = organizador_.aparelho(it->id);
        const QRectF rotulo = retanguloDoNome(*it);
        if (!a || !(retanguloDaFigura(it->id).contains(p) || rotulo.contains(p)))
            continue;
        const QString inteiro = textoDeUmaLinha(QString::fromStdString(a->nome));
        // Compared with the text actually drawn, so the tip follows the width that applies in the
        // tray or at an edge.
        if (nomeNaFigura(*it) != inteiro) {
            // The rectangle tells Qt where the tip stays valid and must be in widget pixels, hence
            // naTela. It joins figure and name, so moving between them keeps the tip.
            QToolTip::showText(ajuda->globalPos(), inteiro, this,
                               naTela(retanguloDaFigura(it->id).united(rotulo)).toAlignedRect());
            return true;
        }
        break;
    }
    QToolTip::hideText();
    event->ignore();
    return true;
}

void PalcoView::leaveEvent(QEvent* event) {
    // During a drag the pointer may leave the widget with the button held; the cursor is then left
    // as it is until the release.
    if (!organizador_.levando())
        unsetCursor();
    QWidget::leaveEvent(event);
}

// ---- drawing ----

const QImage& PalcoView::brilho(QSizeF forma, double raio, const QColor& cor, double desfoque) {
    // Every argument that shapes the image is part of the key, including the colour's alpha, so
    // two glows that differ only in strength don't share an image. Filling this cache is why the
    // methods that draw glows aren't const.
    const QString chave = QStringLiteral("%1x%2/%3/%4/%5")
                              .arg(forma.width())
                              .arg(forma.height())
                              .arg(raio)
                              .arg(cor.name(QColor::HexArgb))
                              .arg(desfoque);
    auto it = brilhos_.find(chave);
    if (it == brilhos_.end())
        it = brilhos_.emplace(chave, glowImage(forma, raio, cor, desfoque)).first;
    return it->second;
}

void PalcoView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    // From here on everything is drawn in stage units. The order sets what covers what: drop zones
    // lowest, then bars, the computer and the tray, with the figures on top.
    p.scale(escala(), escala());
    if (organizador_.levandoDeVerdade()) {
        for (const DragSide lado : dragSideTodas)
            desenharZona(p, lado);
    }
    desenharBarras(p);
    desenharComputador(p);
    desenharBandeja(p);
    for (const Figura& f : figuras())
        desenharFigura(p, f);
}

bool PalcoView::zonaAcesa(DragSide lado) const {
    const auto levado = organizador_.levandoDeVerdade();
    // Lit only if the drop would be accepted: the pointer is inside, over this edge's zone, and
    // the organiser takes the device there. Hovering a refused edge leaves it unlit.
    return levado && !levado->fora &&
           organizador_.zonaAtual() == PalcoDoOrganizar::Zona::borda(lado) &&
           organizador_.aceita(levado->id, lado);
}

void PalcoView::desenharZona(QPainter& p, DragSide lado) const {
    // Dereferenced below without a check, so this may be called only while a figure is really
    // being carried; paintEvent makes sure of that.
    const auto levado = organizador_.levandoDeVerdade();
    const bool vale = organizador_.aceita(levado->id, lado);
    const bool acesa = zonaAcesa(lado);
    const QRectF r = qt(palco().zonaDeSoltar(lado));
    QPainterPath forma;
    forma.addRoundedRect(r, 12, 12);
    if (acesa) {
        // Half the shorter side is the radius, so the light fades to nothing at the nearer
        // borders, and the rest of a long zone stays unlit.
        QRadialGradient luz(r.center(), std::min(r.width(), r.height()) / 2);
        luz.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.16f));
        luz.setColorAt(0.45, Velumbra::Accent::s300.qcolor(0.10));
        luz.setColorAt(1, Velumbra::Accent::s500.qcolor(0));
        p.fillPath(forma, luz);
    }
    QPen tracejado(acesa ? Velumbra::Accent::s400.qcolor() : Velumbra::Neutral::s700.qcolor(), 1.5);
    // Dash lengths are counted in pen widths, so dividing by the 1.5 width gives dashes of 5 units
    // and gaps of 4.
    tracejado.setDashPattern({5 / 1.5, 4 / 1.5});
    contorno(p, r, 12, tracejado);
    std::optional<QString> dono = organizador_.ocupante(lado);
    if (dono)
        dono = textoDeUmaLinha(*dono);
    QString texto = TextosDoOrganizar::rotulo(lado, dono, !vale);
    const QFont fonte = Velumbra::Typography::meta.qfont();
    p.setFont(fonte);
    p.setPen(acesa ? Velumbra::Text::primary.qcolor() : Velumbra::Text::tertiary.qcolor());
    const QRectF area = r.adjusted(8, 8, -8, -8);
    // A long name wraps inside the zone and is cut at its last line.
    QFontMetricsF medidas(fonte);
    // Each line is given 2 units beyond the font's spacing. A height of 68 with a spacing of 16
    // gives 68 / 18, so 3 lines. A zone too low for one line still gets one.
    const int linhas = std::max(1, int(area.height() / (medidas.lineSpacing() + 2)));
    QString cabe;
    QString resto = texto;
    for (int i = 0; i < linhas && !resto.isEmpty(); ++i) {
        // If the rest already fits, or this is the last line, the elided text is used as it is and
        // the loop ends.
        QString linha = medidas.elidedText(resto, Qt::ElideRight, area.width());
        if (i < linhas - 1 && linha != resto) {
            // Break at the last space that fits, or mid-word.
            int n = 1;
            // Starting at one character means each round consumes something, even in a zone
            // narrower than a single letter.
            while (n < resto.size() && medidas.horizontalAdvance(resto.left(n + 1)) <= area.width())
                ++n;
            // Looks one character past what fits, so a word ending exactly at the limit isn't
            // pushed down: if four letters of "Mesa grande" fit, the space at index 4 is found and
            // "Mesa" stays whole.
            const int espaco = resto.left(n + 1).lastIndexOf(QLatin1Char(' '));
            if (espaco > 0)
                n = espaco;
            linha = resto.left(n);
            resto = resto.mid(n).trimmed();
        } else {
            resto.clear();
        }
        cabe += (cabe.isEmpty() ? QString() : QStringLiteral("\n")) + linha;
    }
    p.drawText(area, Qt::AlignCenter, cabe);
}

void PalcoView::desenharBarras(QPainter& p) {
    const auto levado = organizador_.levandoDeVerdade();
    const PalcoDoOrganizar palcoAtual = palco();
    for (const auto& [lado, id] : organizador_.arranjo().lugares) {
        // The carried device's bar is hidden while it is away from its edge, and a place whose
        // device isn't known is skipped.
        if (!organizador_.aparelho(id) || (levado && levado->id == id))
            continue;
        // Without a stored position the bar is asked for at 0.
        double posicao = 0;
        if (const auto it = organizador_.arranjo().posicoes.find(id);
            it != organizador_.arranjo().posicoes.end())
            posicao = it->second;
        const QRectF r = qt(palcoAtual.barra(lado, posicao));
        const QColor cor = corNaTela(organizador_.cores()[lado]);
        QColor sombra = cor;
        sombra.setAlphaF(0.55f);
        const QImage& luz = brilho(r.size(), 2, sombra, 7);
        // The offset equals the blur of 7 passed to brilho, so the glow spreads evenly round the
        // bar. The bar is filled afterwards and stays sharp on top.
        p.drawImage(r.topLeft() - QPointF(7, 7), luz);
        QPainterPath barra;
        barra.addRoundedRect(r, 2, 2);
        p.fillPath(barra, cor);
    }
}

void PalcoView::desenharComputador(QPainter& p) const {
    const PalcoDoOrganizar palcoAtual = palco();
    const QRectF tela = qt(palcoAtual.tela());
    QPainterPath forma;
    forma.addRoundedRect(tela, 12, 12);
    p.fillPath(forma, Velumbra::Surface::surface.qcolor());
    contorno(p, tela, 12, QPen(Velumbra::Neutral::s300.qcolor(), 1.5));
    for (const DragSide lado : dragSideTodas) {
        const CorDaBorda cor = organizador_.cores()[lado];
        // A white edge gets no stroke on the computer, although desenharBarras still paints the
        // bar of a device placed there.
        if (cor == CorDaBorda::white)
            continue;
        const QRectF r = qt(palcoAtual.traco(lado));
        const double raio = std::min(r.width(), r.height()) / 2;
        QPainterPath capsula;
        capsula.addRoundedRect(r, raio, raio);
        p.fillPath(capsula, corNaTela(cor));
    }
    const auto pecas = palcoAtual.base();
    for (std::size_t i = 0; i < pecas.size(); ++i) {
        const QRectF r = qt(pecas[i]);
        // Only the last piece of the base has rounded bottom corners; the ones before it are plain
        // rectangles.
        if (i + 1 == pecas.size())
            p.fillPath(fundoArredondado(r, r.height() / 2), Velumbra::Neutral::s800.qcolor());
        else
            p.fillRect(r, Velumbra::Neutral::s800.qcolor());
    }
    // The logo, "Este computador" and the computer's name, centred as one column.
    const QFont meta = Velumbra::Typography::meta.qfont();
    const QFont titulo = Velumbra::Typography::cardTitle.qfont();
    const double alturaMeta = QFontMetricsF(meta).height();
    const double alturaTitulo = QFontMetricsF(titulo).height();
    // Logo, gap, small text, gap, name. With text heights of 14 and 20 the total is 84, so the
    // column starts 42 above the middle of the screen. The steps added to y below must match these
    // terms, or the column is no longer centred.
    const double total = 34 + 8 + alturaMeta + 8 + alturaTitulo;
    double y = tela.center().y() - total / 2;
    p.save();
    p.translate(tela.center().x() - 17, y);
    LogoDoSistema::desenhar(p, Platform::macos, 34);
    p.restore();
    y += 34 + 8;
    p.setFont(meta);
    p.setPen(Velumbra::Text::tertiary.qcolor());
    p.drawText(QRectF(tela.left(), y, tela.width(), alturaMeta), Qt::AlignCenter,
               traduzir("Este computador"));
    y += alturaMeta + 8;
    p.setFont(titulo);
    p.setPen(Velumbra::Text::primary.qcolor());
    // Keeps 12 units free on each side. A long name is cut in the middle, so its beginning and end
    // both stay readable.
    const QRectF linhaDoNome(tela.left() + 12, y, tela.width() - 24, alturaTitulo);
    p.drawText(linhaDoNome, Qt::AlignCenter,
               QFontMetricsF(titulo).elidedText(
                   textoDeUmaLinha(QString::fromStdString(organizador_.model().displayName())),
                   Qt::ElideMiddle, linhaDoNome.width()));
}

void PalcoView::desenharBandeja(QPainter& p) const {
    const PalcoDoOrganizar palcoAtual = palco();
    p.fillRect(qt(palcoAtual.linhaDaBandejaDesenhada()), Velumbra::Neutral::s900.qcolor());
    const QFont rotulo = fonteComEspaco(Velumbra::Typography::sectionLabel, 1.05);
    p.setFont(rotulo);
    p.setPen(Velumbra::Text::tertiary.qcolor());
    const double alturaRotulo = QFontMetricsF(rotulo).height();
    // The heights 520 and 580 are written out here, while the line above them comes from the stage
    // geometry; moving the tray there doesn't move these texts. The width stops at zero for a
    // stage narrower than its margins.
    p.drawText(QRectF(18, 520, std::max(0.0, palcoAtual.largura - 36), alturaRotulo),
               Qt::AlignLeft | Qt::AlignTop, TextosDoOrganizar::nome(std::nullopt).toUpper());
    // The note takes the place of the figures and keeps the pen set for the heading.
    if (organizador_.semBorda().empty()) {
        const QFont meta = Velumbra::Typography::meta.qfont();
        p.setFont(meta);
        p.drawText(QRectF(0, 580, palcoAtual.largura, QFontMetricsF(meta).height()),
                   Qt::AlignHCenter | Qt::AlignTop,
                   traduzir("Todos os aparelhos já têm uma borda."));
    }
}

void PalcoView::desenharFigura(QPainter& p, const Figura& f) {
    const auto* a = organizador_.aparelho(f.id);
    if (!a)
        return;
    const MedidasDaFigura m = medidasDa(f.tipo);
    // The carried figure is drawn right at the pointer's place; the others are drawn where their
    // glide has brought them. retanguloDoNome makes the same choice, so name and figure stay
    // together.
    const QPointF canto = f.levada ? qt(f.canto) : desenhada(f.id);
    p.save();
    p.translate(canto);
    // Faded when the device is disconnected or arrastoLigado is off, but a carried figure is
    // always drawn in full.
    p.setOpacity((a->conectado && a->arrastoLigado) || f.levada ? 1.0 : 0.55);
    const QRectF corpo(0, 0, m.largura, m.alturaDoCorpo);
    if (f.levada) {
        const QImage& sombra = brilho(corpo.size(), m.raio, QColor::fromRgbF(0, 0, 0, 0.65f), 20);
        // The -20 makes up for the blur of 20, and the 16 pushes the shadow down so that the
        // figure seems lifted.
        p.drawImage(QPointF(-20, -20 + 16), sombra);
    }
    QPainterPath forma;
    forma.addRoundedRect(corpo, m.raio, m.raio);
    p.fillPath(forma, Velumbra::Surface::surface.qcolor());
    const VelumbraColor borda = f.levada  ? Velumbra::Accent::s400
                                : f.borda ? Velumbra::Neutral::s300
                                          : Velumbra::Neutral::s600;
    contorno(p, corpo, m.raio, QPen(borda.qcolor(), 1.5));
    p.save();
    p.translate(corpo.center() - QPointF(m.ladoDoLogo / 2, m.ladoDoLogo / 2));
    LogoDoSistema::desenhar(p, a->plataforma, m.ladoDoLogo);
    p.restore();
    const QColor base = Velumbra::Neutral::s800.qcolor();
    // The stands hang below the body and are centred on it. For a pc 180 wide, the neck starts at
    // 82 and the foot at 64, and together they add 12 units under the body. Other types get none.
    if (f.tipo == TipoDoAparelho::mac) {
        const QRectF barra((m.largura - 116) / 2, m.alturaDoCorpo, 116, 6);
        p.fillPath(fundoArredondado(barra, 6), base);
    } else if (f.tipo == TipoDoAparelho::pc) {
        p.fillRect(QRectF((m.largura - 16) / 2, m.alturaDoCorpo, 16, 7), base);
        QPainterPath pe;
        pe.addRoundedRect(QRectF((m.largura - 52) / 2, m.alturaDoCorpo + 7, 52, 5), 3, 3);
        p.fillPath(pe, base);
    }
    p.setFont(Velumbra::Typography::meta.qfont());
    p.setPen(Velumbra::Text::secondary.qcolor());
    // The name's rectangle is in stage coordinates while the painter has already moved to the
    // figure's corner, so the corner is taken off again.
    p.drawText(retanguloDoNome(f).translated(-canto), Qt::AlignHCenter | Qt::AlignTop,
               nomeNaFigura(f));
    p.restore();
}

QRectF PalcoView::retanguloDoNome(const Figura& f) const {
    const MedidasDaFigura m = medidasDa(f.tipo);
    const PontoDoPalco r = PalcoDoOrganizar::rotulo(f.tipo, f.borda, f.levada);
    const double altura = QFontMetricsF(Velumbra::Typography::meta.qfont()).height();
    const QPointF canto = f.levada ? qt(f.canto) : desenhada(f.id);
    // The tray's columns set the label width, so it shrinks as they do. The label is centred under
    // the figure: a 140 wide label under a 100 wide figure starts 20 to its left.
    if (!f.borda && !f.levada) {
        // In the tray the label is as wide as the figure's column leaves.
        const double largura = palco().bandeja(int(organizador_.semBorda().size())).larguraDoRotulo;
        return {canto + QPointF((m.largura - largura) / 2, r.y), QSizeF(largura, altura)};
    }
    return {canto + qt(r), QSizeF(PalcoDoOrganizar::larguraDoRotulo, altura)};
}

// The text as drawn, cut to the label's current width. The same device can thus show more or less
// of its name as it moves between tray and edge.
QString PalcoView::nomeNaFigura(const Figura& f) const {
    const auto* a = organizador_.aparelho(f.id);
    if (!a)
        return {};
    return umaLinha(QString::fromStdString(a->nome), Velumbra::Typography::meta.qfont(),
                    retanguloDoNome(f).width());
}

}  // namespace quorveline::app
