/*
 * Lets the user pick the colour of one screen edge from a row of swatches in a popup. The button
 * opens the picker beside itself; a click on a swatch runs the picker's callback, which closes the
 * popup and then hands the colour to the button's own callback. A click changes neither the
 * picker's stored colour nor the button's: the button shows a new one once setCor is called, and a
 * popup opened after that rings it. The button follows its open popup through a QPointer, which
 * becomes null when the popup is deleted.
 */
#include "QuorvelineApp/views/organizar/seletor_de_cor.h"

#include <algorithm>

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/organizar/amostra_da_cor.h"
#include "QuorvelineApp/views/organizar/textos_do_organizar.h"

namespace quorveline::app {

namespace {

// The picker builds its swatches by walking this array, so its order is both the order on screen
// and the index order of amostras(). A colour left out here could not be picked.
constexpr CorDaBorda kTodasAsCores[] = {CorDaBorda::white,  CorDaBorda::red,   CorDaBorda::orange,
                                        CorDaBorda::yellow, CorDaBorda::green, CorDaBorda::blue,
                                        CorDaBorda::lilac,  CorDaBorda::pink};

// A 22-wide disc with 4 of padding, ringed when it is the current colour.
class AmostraDoSeletor final : public QAbstractButton {
  public:
    AmostraDoSeletor(CorDaBorda cor, bool atual, QWidget* parent)
        : QAbstractButton(parent), cor_(cor) {
        // The disc's 22 plus 4 of padding on both sides; paintEvent draws with fixed coordinates
        // that count on this size.
        setFixedSize(30, 30);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setToolTip(TextosDoOrganizar::nome(cor));
        setAccessibleName(TextosDoOrganizar::nome(cor));
        // The current colour reads as the selected one.
        setCheckable(true);
        // Must follow setCheckable, since Qt ignores setChecked on a button that is not checkable.
        setChecked(atual);
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        AmostraDaCor::desenhar(painter, QRectF(4, 4, 22, 22), cor_);
        QColor anel = Velumbra::Text::primary.qcolor();
        // A swatch that is not current still draws its ring, with a fully transparent pen.
        if (!isChecked())
            anel.setAlphaF(0);
        painter.setPen(QPen(anel, 2));
        painter.setBrush(Qt::NoBrush);
        // The pen is 2 wide and centred on the outline, so the ring covers 0 to 2 at the left and
        // ends at 30 on the right. The disc starts at 4, which leaves a gap of 2 between them.
        painter.drawEllipse(QRectF(1, 1, 28, 28));
        if (hasFocus()) {
            painter.setPen(QPen(Velumbra::Accent::s400.qcolor(), 1));
            painter.drawRect(QRectF(0.5, 0.5, 29, 29));
        }
    }
    // A click on a checkable button would normally toggle it. Doing nothing here keeps the ring on
    // the current colour, while clicked is still emitted.
    void nextCheckState() override {}

  private:
    CorDaBorda cor_;
};

}  // namespace

SeletorDeCor::SeletorDeCor(CorDaBorda atual, Escolher escolher, QWidget* parent)
    : QWidget(parent), atual_(atual) {
    setAccessibleName(traduzir("Cor da borda"));
    auto* coluna = new QVBoxLayout(this);
    coluna->setContentsMargins(16, 16, 16, 16);
    coluna->setSpacing(12);
    auto* titulo = makeLabel(traduzir("Cor da borda"), Velumbra::Typography::cardTitle,
                             Velumbra::Text::primary, this);
    coluna->addWidget(titulo);
    auto* linha = new QHBoxLayout;
    linha->setSpacing(10);
    for (const CorDaBorda cor : kTodasAsCores) {
        auto* amostra = new AmostraDoSeletor(cor, cor == atual, this);
        // The callback and the colour are captured by value, so each swatch keeps its own copy
        // after the constructor's parameters are gone.
        connect(amostra, &QAbstractButton::clicked, this, [escolher, cor] {
            if (escolher)
                escolher(cor);
        });
        amostras_.push_back(amostra);
        linha->addWidget(amostra);
    }
    coluna->addLayout(linha);
}

void SeletorDeCor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Velumbra::Surface::raised.qcolor());
    painter.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1));
    // Moving the outline in by half a pixel puts the 1-wide border on whole pixels inside the
    // widget, where it is neither blurred nor cut off.
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

BotaoDaCorDaBorda::BotaoDaCorDaBorda(DragSide borda, CorDaBorda cor, Escolher escolher,
                                     QWidget* parent)
    : BotaoRedondo(TextosDoOrganizar::nome(borda), false, parent),
      borda_(borda),
      cor_(cor),
      escolher_(std::move(escolher)) {
    nomear();
    connect(this, &QAbstractButton::clicked, this, [this] { abrir(); });
}

// Does not call escolher_, so the owner can call this in answer to a choice without starting
// another round. The accessible name includes the colour and has to be rebuilt with it.
void BotaoDaCorDaBorda::setCor(CorDaBorda cor) {
    if (cor == cor_)
        return;
    cor_ = cor;
    nomear();
    update();
}

void BotaoDaCorDaBorda::nomear() {
    setAccessibleName(TextosDoOrganizar::nome(borda_) + QStringLiteral(": ") +
                      TextosDoOrganizar::nome(cor_));
}

void BotaoDaCorDaBorda::abrir() {
    // Still set while a popup is open, so a second call does not stack another. A popup closed by
    // an outside click is deleted through WA_DeleteOnClose, which clears the pointer and lets the
    // next click open a new one.
    if (seletor_)
        return;
    // A popup closes itself on a click outside it, as a popover does; a
    // choice closes it before the choice is handed on.
    QPointer<BotaoDaCorDaBorda> self(this);
    // The popup gets no parent, so destroying the button does not destroy it; the guarded pointer
    // turns a later choice into a no-op.
    auto* seletor = new SeletorDeCor(cor_, [self](CorDaBorda cor) {
        if (!self)
            return;
        if (self->seletor_) {
            // Closing deletes it once the click that chose has returned.
            self->seletor_->close();
            // Deletion is deferred, so the pointer is cleared by hand: the owner's callback below
            // already sees seletor() as null and could open the popup again.
            self->seletor_ = nullptr;
        }
        if (self->escolher_)
            self->escolher_(cor);
    });
    seletor->setWindowFlags(Qt::Popup);
    seletor->setAttribute(Qt::WA_DeleteOnClose);
    // Gives the popup its final size before it is shown; the placement below reads its width and
    // height.
    seletor->adjustSize();
    QPoint onde = mapToGlobal(QPoint(0, height() + 6));
    if (const QScreen* tela = screen()) {
        const QRect area = tela->availableGeometry();
        // Keeps the popup within the screen horizontally: with an area from 0 to 1919 and a popup
        // 350 wide, x stays between 0 and 1569. The inner max covers a popup wider than the
        // screen, because std::clamp needs an upper bound no lower than the lower one.
        onde.setX(std::clamp(onde.x(), area.left(),
                             std::max(area.left(), area.right() - seletor->width())));
        // Without room below, the popup goes above the button with the same gap of 6.
        if (onde.y() + seletor->height() > area.bottom())
            onde.setY(mapToGlobal(QPoint(0, 0)).y() - seletor->height() - 6);
    }
    seletor->move(onde);
    seletor_ = seletor;
    seletor->show();
}

QSize BotaoDaCorDaBorda::tamanhoDoConteudo() const {
    // A disc of 12, a gap of 8 and the text: a text 50 wide gives 70. desenharConteudo relies on
    // the same sum when it starts the text at x + 20.
    return {12 + 8 + fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

void BotaoDaCorDaBorda::desenharConteudo(QPainter& painter, const QRectF& area) {
    const QSize conteudo = tamanhoDoConteudo();
    const double x = area.center().x() - conteudo.width() / 2.0;
    AmostraDaCor::desenhar(painter, QRectF(x, area.center().y() - 6, 12, 12), cor_);
    painter.setPen(Velumbra::Text::primary.qcolor());
    painter.setFont(font());
    painter.drawText(QRectF(x + 20, area.top(), conteudo.width() - 20, area.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace quorveline::app
