/*
 * Builds the arrangement window: a header, then a reflowing row with the stage and colour cards on
 * one side and the device list on the other, all inside one scroll area. The window owns the
 * organizer that the stage, list and colour buttons share. User actions go to the organizer, and
 * its `mudou` signal comes back to `atualizar`, which refreshes the hint and the button colours.
 * Showing the window starts a new undo point.
 */
#include "QuorvelineApp/views/organizar/organizar_aparelhos_view.h"

#include <QAccessible>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/reflowing_row.h"
#include "QuorvelineApp/design/section_label.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/organizar/botao_redondo.h"
#include "QuorvelineApp/views/organizar/lista_do_organizar.h"
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"
#include "QuorvelineApp/views/organizar/palco_view.h"
#include "QuorvelineApp/views/organizar/seletor_de_cor.h"

namespace quorveline::app {

namespace {

// The id under which the window is closed through the model.
constexpr const char* kJanela = "organizar-aparelhos";

// A raised card with a thin border; the stage's card also clips to its shape.
class CartaoElevado final : public QWidget {
  public:
    using QWidget::QWidget;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1));
        p.setBrush(Velumbra::Surface::raised.qcolor());
        // A pen 1 wide is centred on its path, so the half-pixel inset keeps the whole border
        // inside the widget: at a width of 100 the path runs from 0.5 to 99.5 and the stroke from
        // 0 to 100.
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 14, 14);
    }
};

// The hint under the stage, with a line along its top.
class DicaDoPalco final : public TextLabel {
  public:
    // The sentence is shown as plain text, so a device name containing markup characters appears
    // literally. The 12 pixels of top margin keep the text clear of the line drawn in
    // `paintEvent`.
    explicit DicaDoPalco(QWidget* parent) : TextLabel(parent) {
        setFont(Velumbra::Typography::meta.qfont());
        setTextColor(*this, Velumbra::Text::secondary);
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setContentsMargins(18, 12, 18, 16);
        // The stage's width decides; the sentence wraps inside it.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Minimum);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

  protected:
    void paintEvent(QPaintEvent* event) override {
        // The label paints first, so its own background cannot cover the line.
        TextLabel::paintEvent(event);
        QPainter p(this);
        p.fillRect(QRect(0, 0, width(), 1), Velumbra::Neutral::s900.qcolor());
    }
};

}  // namespace

// Returns null without a model. The view has no parent, so the caller must take ownership, and the
// closer holds a plain pointer, so the model must outlive the view.
QWidget* OrganizarAparelhosView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    AppModel* model = context.appModel;
    // "Pronto" closes through the model's window closer, as any code would.
    return new OrganizarAparelhosView(*model, [model] { model->fechar(kJanela); });
}

// The order matters: the sections create `dica_`, `palco_` and the colour buttons, and `atualizar`
// reads the hint and the buttons without null checks, so it is connected and called last.
OrganizarAparelhosView::OrganizarAparelhosView(AppModel& model, std::function<void()> fechar,
                                               QWidget* parent)
    : QWidget(parent),
      organizador_(new OrganizadorDeAparelhos(model, this)),
      fechar_(std::move(fechar)) {
    velumbraWindow(*this);
    auto* raiz = new QVBoxLayout(this);
    raiz->setContentsMargins(0, 0, 0, 0);
    // The one scroll bar of the window, shown where the content is taller
    // than the window; the content reflows rather than scroll sideways.
    rolagem_ = new QScrollArea(this);
    rolagem_->setFrameShape(QFrame::NoFrame);
    // The page follows the viewport's width, which is what lets the row reflow when the window is
    // resized.
    rolagem_->setWidgetResizable(true);
    rolagem_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rolagem_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    rolagem_->viewport()->setAutoFillBackground(false);
    thinScrollBars(*rolagem_);
    raiz->addWidget(rolagem_);

    // Created without a parent; `setWidget` below hands it to the scroll area once its content is
    // complete.
    auto* pagina = new QWidget;
    pagina->setAutoFillBackground(false);
    auto* faixa = new QHBoxLayout(pagina);
    faixa->setContentsMargins(0, 0, 0, 0);
    faixa->setSpacing(0);
    conteudo_ = new QWidget(pagina);
    conteudo_->setMaximumWidth(kLarguraMaxima);
    // Wider than the column's maximum, the spare width stays on the trailing side.
    conteudo_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    faixa->addWidget(conteudo_, 1);
    faixa->addStretch(0);

    auto* coluna = new QVBoxLayout(conteudo_);
    coluna->setContentsMargins(24, 28, 24, 32);
    coluna->setSpacing(22);
    coluna->addWidget(cabecalho());
    // The same gap as the column's spacing, so the parts are as far apart side by side as the
    // blocks are from top to bottom.
    linha_ = new ReflowingRow(22);
    auto* colunaDoPalco = new QWidget(conteudo_);
    auto* esquerda = new QVBoxLayout(colunaDoPalco);
    esquerda->setContentsMargins(0, 0, 0, 0);
    esquerda->setSpacing(14);
    esquerda->addWidget(secaoDoPalco());
    esquerda->addWidget(secaoDasCores());
    // Takes up spare height below the two cards, so they stay at the top when the list is taller
    // than they are.
    esquerda->addStretch(1);
    linha_->addWidget(colunaDoPalco, kColunaDoPalcoNaLinha, 1);
    // `fechar_` is looked at when the button is used, not now, and an empty closer makes the
    // button do nothing.
    lista_ = new ListaDoOrganizar(*organizador_, [this] {
        if (fechar_)
            fechar_();
    });
    linha_->addWidget(lista_, kLarguraDaLista, 0);
    coluna->addLayout(linha_);
    coluna->addStretch(1);
    rolagem_->setWidget(pagina);
    // Never narrower than the content laid out one part under the other, with
    // room for the scroll bar; as low as the screen needs.
    setMinimumWidth(pagina->minimumSizeHint().width() +
                    rolagem_->verticalScrollBar()->sizeHint().width());

    // The signal is the one route by which changes reach this view, whether they come from the
    // stage, the list, the buttons or the model.
    connect(organizador_, &OrganizadorDeAparelhos::mudou, this, [this] { atualizar(); });
    // No signal has been handled yet, so the hint would stay empty until the first change without
    // this call.
    atualizar();
}

QWidget* OrganizarAparelhosView::cabecalho() {
    auto* caixa = new QWidget(conteudo_);
    auto* coluna = new QVBoxLayout(caixa);
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(8);
    coluna->addWidget(new SectionLabel(traduzir("Ajustes · Arrastar entre telas"), caixa));
    coluna->addWidget(makeLabel(traduzir("Organizar aparelhos"), Velumbra::Typography::screenTitle,
                                Velumbra::Text::primary, caixa));
    auto* texto = makeLabel(
        traduzir(
            "Arraste cada aparelho para o lado do computador onde ele fica na sua mesa. Cada borda leva a um aparelho: a foto que você arrastar até ela atravessa para ele, e o que vem dele entra por ela."),
        Velumbra::Typography::body, Velumbra::Text::secondary, caixa);
    texto->setWordWrap(true);
    // Keeps the lines of the paragraph readable on a wide window; below 760 the text wraps to the
    // space it gets.
    texto->setMaximumWidth(760);
    coluna->addWidget(texto);
    return caixa;
}

QWidget* OrganizarAparelhosView::secaoDoPalco() {
    auto* cartao = new CartaoElevado(conteudo_);
    auto* coluna = new QVBoxLayout(cartao);
    // The card has no margins, so the stage and the line above the hint run to its edges; the hint
    // brings its own margins for the text.
    coluna->setContentsMargins(0, 0, 0, 0);
    coluna->setSpacing(0);
    palco_ = new PalcoView(*organizador_, cartao);
    coluna->addWidget(palco_);
    dica_ = new DicaDoPalco(cartao);
    coluna->addWidget(dica_);
    return cartao;
}

QWidget* OrganizarAparelhosView::secaoDasCores() {
    auto* cartao = new CartaoElevado(conteudo_);
    cartao->setAccessibleName(traduzir("Cor de cada borda"));
    auto* coluna = new QVBoxLayout(cartao);
    coluna->setContentsMargins(18, 14, 18, 16);
    coluna->setSpacing(12);
    coluna->addWidget(new SectionLabel(traduzir("Cor de cada borda"), cartao));
    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(10);
    for (const DragSide lado : dragSideTodas) {
        // The button does not settle the colour by itself: the choice goes to `pintar`, whose
        // signal brings the model's colour back through `atualizar`.
        auto* botao = new BotaoDaCorDaBorda(
            lado, organizador_->cores()[lado],
            [this, lado](CorDaBorda cor) { organizador_->pintar(lado, cor); }, cartao);
        // The edge's numeric value is the index, so the values in `dragSideTodas` must stay within
        // the size of `cores_`. `atualizar` walks the same list and needs a button at each of
        // them.
        cores_[std::size_t(lado)] = botao;
        botoes->addWidget(botao);
    }
    // Spare width goes after the last button, which keeps the buttons together at the leading
    // side.
    botoes->addStretch(1);
    coluna->addLayout(botoes);
    auto* texto =
        makeLabel(traduzir("A cor acende a faixa da borda e o brilho do aparelho que está nela."),
                  Velumbra::Typography::meta, Velumbra::Text::tertiary, cartao);
    texto->setWordWrap(true);
    coluna->addWidget(texto);
    return cartao;
}

bool OrganizarAparelhosView::listaAoLado() const {
    // Asks about the width the row has now, so the answer is meaningful only after the layout has
    // run.
    return linha_->sideBySideAt(linha_->geometry().width());
}

int OrganizarAparelhosView::wholeHeightAt(int width) const {
    const QWidget* pagina = rolagem_->widget();
    // The height the page needs to show everything without scrolling at that width.
    // `heightForWidth` gives -1 when a widget's height does not depend on its width.
    return pagina->heightForWidth(width);
}

BotaoDaCorDaBorda* OrganizarAparelhosView::botaoDaCor(DragSide lado) const {
    return cores_[std::size_t(lado)];
}

void OrganizarAparelhosView::atualizar() {
    const QString frase = organizador_->frase();
    // `mudou` fires on each move of a drag, but the sentence often stays the same. Comparing first
    // avoids a new layout and stops screen readers from repeating it.
    if (dica_->text() != frase) {
        dica_->setText(frase);
        // Screen readers hear the hint as it follows the drag.
        QAccessibleEvent aviso(dica_, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&aviso);
    }
    // All the buttons are set on each change, so an undo or a colour changed elsewhere shows here
    // as well.
    for (const DragSide lado : dragSideTodas)
        cores_[std::size_t(lado)]->setCor(organizador_->cores()[lado]);
}

void OrganizarAparelhosView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, for example when a minimised window is
    // restored. Taking the snapshot then would lose the state that undo should return to.
    if (!event->spontaneous())
        organizador_->abriu();
}

void OrganizarAparelhosView::keyPressEvent(QKeyEvent* event) {
    // "Pronto" is the window's default button.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Goes through the button, so the key does the same as a click, and nothing while the
        // button is disabled. A key press already accepted by the focused child does not arrive
        // here.
        lista_->pronto()->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quorveline::app
