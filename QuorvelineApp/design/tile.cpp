/*
 * Paints a rounded raised square with its symbol centred on top. The symbol's pixmap is made anew
 * at each paint, from the symbol and tint that setSymbol() stores.
 */
#include "QuorvelineApp/design/tile.h"

#include <QPainter>

#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

Tile::Tile(const QString& symbol, double size, const QColor& tint, QWidget* parent)
    : QWidget(parent), symbol_(symbol), size_(size), tint_(tint) {
    setFixedSize(qRound(size), qRound(size));
}

void Tile::setSymbol(const QString& symbol, const QColor& tint) {
    // Unchanged values skip a repaint that would draw and tint the symbol again.
    if (symbol == symbol_ && tint == tint_)
        return;
    symbol_ = symbol;
    tint_ = tint;
    update();
}

int Tile::glyphSize() const {
    return qRound(size_ * 0.45);
}

void Tile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Velumbra::Surface::raised.qcolor());
    painter.drawRoundedRect(QRectF(rect()), Velumbra::Radius::icon, Velumbra::Radius::icon);
    const int glyph = glyphSize();
    // Centres the glyph: a tile of 32 has a glyph of 14 (14.4 rounded), placed at 9.
    const QRect target((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph);
    painter.drawPixmap(target, symbolPixmap(symbol_, glyph, tint_));
}

}  // namespace quorveline::app
