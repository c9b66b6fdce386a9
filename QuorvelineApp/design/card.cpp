#include "QuorvelineApp/design/card.h"

#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

Card::Card(double padding, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    const int p = qRound(padding);
    layout_->setContentsMargins(p, p, p, p);
    layout_->setSpacing(0);
    // As tall as its content: a card never takes up a column's spare height.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
}

QSize Card::sizeHint() const {
    QSize hint = QWidget::sizeHint();
    // The card's height never passes its hint (its policy), and a wrapping text
    // inside needs more lines at a narrower width than the hint was made for: the
    // hint follows the width the card really has, or the text's last lines are cut.
    if (width() > 0 && hasHeightForWidth())
        hint.setHeight(heightForWidth(width()));
    return hint;
}

void Card::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Another width, another height for the wrapping texts.
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

void Card::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The border is drawn inside the outline, so it never grows the card.
    const QRectF outline = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1.0));
    painter.setBrush(Velumbra::Surface::surface.qcolor());
    painter.drawRoundedRect(outline, Velumbra::Radius::lg, Velumbra::Radius::lg);
}

}  // namespace quorveline::app
