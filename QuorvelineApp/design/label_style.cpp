/*
 * Provides labels that wrap or shorten their text, and helpers for font and colour. TextLabel
 * answers height questions from a small cache and falls back on QLabel's own measuring.
 * ElidedLabel keeps the full string apart and refits the shown one on each resize or change of
 * text, so QLabel's text() may hold the shortened form.
 */
#include "QuorvelineApp/design/label_style.h"

#include <QFontMetrics>
#include <QResizeEvent>

namespace quorveline::app {

int TextLabel::heightForWidth(int width) const {
    // Pictures and texts on one line are cheap to measure.
    if (!wordWrap() || !pixmap().isNull())
        return QLabel::heightForWidth(width);
    // Together with the text and font these values form the cache's key: if any differs from the
    // last call, the kept heights are dropped. A new measure that moves the lines must be added
    // here, or old heights would be returned.
    const QMargins m = contentsMargins();
    // Kept apart for a screen of another resolution, which measures the font again.
    const HeightsByWidth::Layout layout = {int(alignment()),
                                           margin(),
                                           indent(),
                                           m.left(),
                                           m.top(),
                                           m.right(),
                                           m.bottom(),
                                           int(textFormat()),
                                           int(textInteractionFlags()),
                                           int(layoutDirection()),
                                           logicalDpiX(),
                                           logicalDpiY()};
    return heights_.at(width, text(), font(), layout,
                       [this](int w) { return QLabel::heightForWidth(w); });
}

void TextLabel::changeEvent(QEvent* event) {
    switch (event->type()) {
        // The style is not part of the cache's key, so a change of it has to empty the cache here,
        // before QLabel handles the event.
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::LayoutDirectionChange:
        case QEvent::ContentsRectChange:
            heights_.clear();
            break;
        default:
            break;
    }
    QLabel::changeEvent(event);
}

// Works on a copy of the label's palette, so its other colours stay as they are.
void setTextColor(QLabel& label, const QColor& colour) {
    QPalette palette = label.palette();
    palette.setColor(QPalette::WindowText, colour);
    palette.setColor(QPalette::Text, colour);
    label.setPalette(palette);
}

QLabel* makeLabel(const QString& text, const VelumbraFont& font, const QColor& colour,
                  QWidget* parent) {
    auto* label = new TextLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font.qfont());
    setTextColor(*label, colour);
    return label;
}

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QLabel(parent), full_(text), mode_(mode) {
    setTextFormat(Qt::PlainText);
    // Ignored lets a layout give the label any width whatever its hint says; the text is then cut
    // to fit.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    refit();
}

void ElidedLabel::setFullText(const QString& text) {
    if (text == full_)
        return;
    full_ = text;
    refit();
    // The size hint is measured from the full text, so layouts must ask for it again.
    updateGeometry();
}

QSize ElidedLabel::minimumSizeHint() const {
    // Zero width lets the label shrink below its shown text; QLabel's own minimum would follow
    // that text.
    return QSize(0, QLabel::minimumSizeHint().height());
}

// Measures the full text, not the shown one, so a label once shortened still reports the width it
// needs to show everything.
QSize ElidedLabel::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(full_), metrics.height());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    refit();
}

void ElidedLabel::refit() {
    const QFontMetrics metrics(font());
    const QString shown = metrics.elidedText(full_, mode_, qMax(0, width()));
    QLabel::setText(shown);
    // A shortened text can still be read whole under the pointer.
    setToolTip(shown == full_ ? QString() : full_);
}

}  // namespace quorveline::app
