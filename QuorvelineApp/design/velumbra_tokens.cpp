#include "QuorvelineApp/design/velumbra_tokens.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QScreen>

namespace quorveline::app {

namespace {

// Qt sizes fonts in typographic points; the design's sizes are pixels at scale 1.
double pointsForPixels(double pixels) {
    double dpi = 96.0;
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        dpi = screen->logicalDotsPerInchY();
    return pixels * 72.0 / dpi;
}

}  // namespace

QFont velumbraFontAt(double size, QFont::Weight weight, bool monospaced) {
    QFont font =
        monospaced ? QFontDatabase::systemFont(QFontDatabase::FixedFont) : QGuiApplication::font();
    font.setPointSizeF(pointsForPixels(size));
    font.setWeight(weight);
    return font;
}

QFont VelumbraFont::qfont() const {
    return velumbraFontAt(size, weight);
}

}  // namespace quorveline::app
