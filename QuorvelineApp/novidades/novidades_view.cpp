/*
 * Builds the what's-new window from the versions the model holds when the view is constructed: one
 * card for each, then a button that opens the full page and one that closes the window. Showing
 * the window marks the notes as seen, and destroying the view empties the model's list. With no
 * versions it builds neither cards nor buttons and closes itself once shown. Both the model and
 * the workspace are held by reference and must outlive the view.
 */
#include "QuorvelineApp/novidades/novidades_view.h"

#include <functional>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/giving_way.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/novidades/linha_do_item.h"
#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/shell/workspace.h"

namespace quorveline::app {

namespace {

// The versions' scrolled list: as tall as its full height where the screen
// has room (the window keeps its content at the heights it asks for).
class RolagemDasNovidades final : public QScrollArea {
  public:
    QSize sizeHint() const override {
        return {QScrollArea::sizeHint().width(), std::max(0, fullHeightOf(*this))};
    }
};

int px(double measure) {
    return qRound(measure);
}

QString texto(const std::string& s) {
    return QString::fromStdString(s);
}

// Text that came from the document: never read as markup.
QLabel* rotulo(const QString& text, const VelumbraFont& font, const QColor& colour,
               QWidget* parent) {
    QLabel* label = makeLabel(text, font, colour, parent);
    label->setWordWrap(true);
    return label;
}

// Return on the page button means "Entendi", as everywhere else in the window.
class ReturnIsTheDefault final : public QObject {
  public:
    // The button the filter serves is also its parent, so the two are destroyed together.
    ReturnIsTheDefault(std::function<void()> action, QObject* parent)
        : QObject(parent), action_(std::move(action)) {}

  protected:
    // Returning true keeps the key from the button, which could otherwise act on it and open the
    // page. Key_Enter is the keypad's key; other keys and events pass through untouched.
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress)
            return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key != Qt::Key_Return && key != Qt::Key_Enter)
            return false;
        action_();
        return true;
    }

  private:
    std::function<void()> action_;
};

}  // namespace

NovidadesView::NovidadesView(NovidadesPort& model, Workspace& workspace, Ajuda ajuda,
                             QWidget* parent)
    : QWidget(parent), model_(model), workspace_(workspace), ajuda_(std::move(ajuda)) {
    using namespace Velumbra;
    velumbraWindow(*this);
    setFixedWidth(kLargura);
    auto* root = new QVBoxLayout(this);
    // The view still has to be a valid widget when there is nothing to show, so it shrinks to one
    // pixel and waits for showEvent to close it.
    if (model_.versoes().empty()) {
        root->setContentsMargins(0, 0, 0, 0);
        setFixedSize(1, 1);
        return;
    }
    root->setContentsMargins(px(Space::s8), px(Space::s8), px(Space::s8), px(Space::s8));
    root->setSpacing(px(Space::s6));

    // Created without a parent: the scroll area or the root layout takes ownership below.
    auto* lista = new QWidget;
    auto* cards = new QVBoxLayout(lista);
    cards->setContentsMargins(0, 0, 0, 0);
    cards->setSpacing(px(Space::s6));
    for (const VersaoDasNovidades& versao : model_.versoes())
        cards->addWidget(secao(versao));

    // A single version sits directly in the window; from two on, the cards share a scrolled list
    // and the buttons stay outside it.
    if (model_.versoes().size() >= 2) {
        auto* rolagem = new RolagemDasNovidades;
        rolagem->setObjectName(QStringLiteral("rolagemDasNovidades"));
        // The list follows the viewport's width, which the wrapped texts need: with the horizontal
        // bar off, a list wider than the viewport would be cut at the side.
        rolagem->setWidgetResizable(true);
        rolagem->setFrameShape(QFrame::NoFrame);
        rolagem->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        rolagem->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        thinScrollBars(*rolagem);
        // On a low screen the list gives up height before the window scrolls.
        letGiveWay(*rolagem, kAlturaDaRolagem, kAlturaMinimaDaRolagem);
        rolagem->viewport()->setAutoFillBackground(false);
        lista->setAutoFillBackground(false);
        rolagem->setWidget(lista);
        root->addWidget(rolagem);
    } else {
        root->addWidget(lista);
    }

    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(px(Space::s3));
    auto* todas =
        new VelumbraButton(QCoreApplication::translate("NovidadesView", "Ver todas as novidades"),
                           VelumbraButton::Emphasis::secondary, Touch::secondaryButton);
    todas->setObjectName(QStringLiteral("verTodas"));
    todas->installEventFilter(new ReturnIsTheDefault([this] { dismiss(); }, todas));
    auto* entendi = new VelumbraButton(QCoreApplication::translate("NovidadesView", "Entendi"),
                                       VelumbraButton::Emphasis::primary, Touch::secondaryButton);
    entendi->setObjectName(QStringLiteral("entendi"));
    botoes->addWidget(todas, 1);
    botoes->addWidget(entendi, 1);
    root->addLayout(botoes);

    // The language is read at the click, and the window stays open behind the page.
    connect(todas, &QAbstractButton::clicked, this, [this] {
        workspace_.abrir(model_.emPortugues() ? ajuda_.novidades() : ajuda_.novidadesEN());
    });
    connect(entendi, &QAbstractButton::clicked, this, [this] { dismiss(); });
}

// Clearing here covers the ways the view can go, whether by button, key or the window's own close.
// The model's observers run during this call if the list was not already empty.
NovidadesView::~NovidadesView() {
    model_.setVersoes({});
}

QWidget* NovidadesView::secao(const VersaoDasNovidades& versao) {
    using namespace Velumbra;
    // The language is settled here for the whole card; a later change does not reach cards already
    // built.
    const TextoDaVersao& escolhido = versao.texto(model_.emPortugues());
    auto* card = new Card(Space::s6);
    card->setObjectName(QStringLiteral("cartaoDeNovidades"));
    QVBoxLayout* coluna = card->contentLayout();
    coluna->setSpacing(px(Space::s4));

    auto* cabecalho = new QHBoxLayout;
    cabecalho->setSpacing(px(Space::s4));
    cabecalho->addWidget(new Tile(QStringLiteral("sparkles"), 42, Accent::s300, card));
    auto* titulos = new QVBoxLayout;
    titulos->setSpacing(2);
    // Stretches above and below keep the two titles centred beside the tile when they are the
    // shorter side.
    titulos->addStretch(1);
    QLabel* titulo = rotulo(QCoreApplication::translate("NovidadesView", "Novidades da versão %1")
                                .arg(texto(versao.versao)),
                            Typography::cardTitle, Text::primary, card);
    titulo->setObjectName(QStringLiteral("tituloDaVersao"));
    titulos->addWidget(titulo);
    QLabel* subtitulo = rotulo(texto(escolhido.titulo), Typography::meta, Text::tertiary, card);
    subtitulo->setObjectName(QStringLiteral("subtituloDaVersao"));
    titulos->addWidget(subtitulo);
    titulos->addStretch(1);
    cabecalho->addLayout(titulos, 1);
    coluna->addLayout(cabecalho);

    auto* itens = new QVBoxLayout;
    itens->setSpacing(px(Space::s3));
    for (const ItemDasNovidades& item : escolhido.itens) {
        auto* row = new QHBoxLayout;
        row->setSpacing(px(Space::s3));
        // Top alignment keeps the bullet at the first line when an item wraps over several.
        row->addWidget(makeLabel(QStringLiteral("\u2022"), Typography::body, Accent::s400, card), 0,
                       Qt::AlignTop);
        // An item without a lead-in passes an empty string, for which LinhaDoItem adds neither a
        // blank nor the semibold range.
        auto* linha =
            new LinhaDoItem(texto(item.destaque.value_or(std::string())), texto(item.texto),
                            Typography::body.qfont(), Text::primary, Text::secondary, card);
        linha->setObjectName(QStringLiteral("itemDasNovidades"));
        row->addWidget(linha, 1);
        itens->addLayout(row);
    }
    coluna->addLayout(itens);
    return card;
}
void NovidadesView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The close waits for the next turn of the event loop, so the window is not closed in the
    // middle of being shown. With this as context, the call is dropped if the view is destroyed
    // first.
    if (model_.versoes().empty()) {
        // Nothing to show: never an empty window.
        QTimer::singleShot(0, this, [this] { dismiss(); });
        return;
    }
    // A widget gets a show event each time it is shown again after being hidden; the flag limits
    // the mark to the first one. The mark is set here and not in the constructor, so notes that
    // were built but not shown do not count as seen.
    if (!marcada_) {
        marcada_ = true;
        model_.marcarComoVista();
    }
}

// Keys arrive here when the focused child has not consumed them. Return, Enter and Escape close
// the window without opening the page; the rest go to the base class.
void NovidadesView::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
        case Qt::Key_Escape:
            dismiss();
            return;
        default:
            QWidget::keyPressEvent(event);
    }
}

void NovidadesView::dismiss() {
    // The view may sit inside another widget, so the top-level window is closed, which is the view
    // itself when it has no parent.
    if (QWidget* w = window())
        w->close();
}

}  // namespace quorveline::app
