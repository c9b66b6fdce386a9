#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace quorveline::app {

// The symbols the views name (in the design's own vocabulary, "arrow.clockwise")
// drawn from the desktop's icon theme, tinted; a symbol the theme lacks gets a
// small painted stand-in, so a view never shows an empty square.
QPixmap symbolPixmap(const QString& symbol, int size, const QColor& tint);

// The freedesktop icon name a symbol maps to; empty for an unknown symbol.
QString themeIconFor(const QString& symbol);

}  // namespace quorveline::app
