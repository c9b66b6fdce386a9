#include "QuorvelineApp/design/card.h"

#include <QPainter>
#include <QVBoxLayout>

#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

Card::Card(double padding, QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    const int p = qRound(padding);
    layout_->setContentsMargins(p, p, p, p);
    layout_->setSpacing(0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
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
