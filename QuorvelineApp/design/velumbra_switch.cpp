/*
 * Draws a checkable button as a label on the left and a track with a knob at the right edge.
 * Measuring and painting both take the label's width from textWidth(), so a wrapped label is
 * measured at the width it is drawn in. setWrapping() governs whether the height follows the width
 * and whether a long label wraps or is elided. The base class holds the checked state, which
 * painting only reads.
 */
#include "QuorvelineApp/design/velumbra_switch.h"

#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>

namespace quorveline::app {

VelumbraSwitch::VelumbraSwitch(const QString& label, const VelumbraFont& font, const QColor& colour,
                               Size size, QWidget* parent)
    : QAbstractButton(parent), colour_(colour), size_(size) {
    setText(label);
    setFont(font.qfont());
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    setAccessibleName(label);
    // Comes after setSizePolicy(), which would otherwise replace the policy carrying the
    // height-for-width flag.
    setWrapping(true);
}

// Shows a state without emitting toggled(), so connected slots do not take it for the user's own
// change. The repaint still happens, as it does not depend on signals.
void VelumbraSwitch::mostrar(bool on) {
    const QSignalBlocker block(this);
    setChecked(on);
}

void VelumbraSwitch::setWrapping(bool on) {
    wrapping_ = on;
    QSizePolicy policy = sizePolicy();
    policy.setHeightForWidth(on);
    setSizePolicy(policy);
    updateGeometry();
}

int VelumbraSwitch::textWidth(int width) const {
    // Leaves out the track, the gap before it and the 1 pixel paintEvent() keeps to its right; 0
    // when the widget is narrower than that.
    return std::max(0, width - qRound(track().width() + Velumbra::Space::s4) - 1);
}

int VelumbraSwitch::heightForWidth(int width) const {
    const QMargins m = contentsMargins();
    // The track's size and the margins change the height as well, so they accompany the text and
    // font.
    const HeightsByWidth::Layout layout = {int(size_), m.left(), m.top(), m.right(), m.bottom()};
    return heights_.at(width, text(), font(), layout, [this, m](int w) {
        const QRect text = QFontMetrics(font()).boundingRect(QRect(0, 0, textWidth(w), 10000),
                                                             Qt::TextWordWrap, this->text());
        // The taller of track and label decides: a small track asks for 15 + 4 = 19, the other for
        // 20 + 4 = 24.
        return std::max(qRound(track().height()) + 4, text.height() + 2) + m.top() + m.bottom();
    });
}

QSizeF VelumbraSwitch::track() const {
    return size_ == Size::small ? QSizeF(26, 15) : QSizeF(34, 20);
}

// The size for a label on one line; the height of a wrapped one comes from heightForWidth().
QSize VelumbraSwitch::sizeHint() const {
    const QFontMetrics metrics(font());
    const QSizeF t = track();
    const QMargins m = contentsMargins();
    const int height =
        std::max(qRound(t.height()) + 4, metrics.height() + 2) + m.top() + m.bottom();
    return {metrics.horizontalAdvance(text()) + qRound(Velumbra::Space::s4 + t.width()), height};
}

QSize VelumbraSwitch::minimumSizeHint() const {
    const QSize hint = sizeHint();
    // Keeps 40 pixels for the label however long it is; the rest wraps or is elided.
    return {qRound(track().width() + Velumbra::Space::s4) + 40, hint.height()};
}

// The whole rectangle toggles the switch, label and padding included.
bool VelumbraSwitch::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

void VelumbraSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QSizeF t = track();
    // Vertical contents margins pad the row; the label and track sit inside.
    const QRect area = contentsRect();
    const QRectF trackRect(width() - t.width() - 1, area.top() + (area.height() - t.height()) / 2.0,
                           t.width(), t.height());

    const QRect textRect(0, area.top(), textWidth(width()), area.height());
    painter.setFont(font());
    painter.setPen(isEnabled() ? colour_ : Velumbra::Text::faint.qcolor());
    if (wrapping_) {
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    } else {
        const QString shown =
            QFontMetrics(font()).elidedText(text(), Qt::ElideRight, textRect.width());
        painter.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }

    const bool on = isChecked();
    QPainterPath path;
    path.addRoundedRect(trackRect, t.height() / 2, t.height() / 2);
    painter.fillPath(path, on ? Velumbra::Accent::s500.qcolor() : Velumbra::Neutral::s800.qcolor());
    if (hasFocus()) {
        painter.setPen(QPen(Velumbra::Accent::s300.qcolor(), 1));
        painter.drawPath(path);
    }
    const double inset = 2;
    const double knob = t.height() - 2 * inset;
    // In a widget 200 wide, a small track spans 173 to 199 and its knob is 11 across: it starts at
    // 175 when off and at 186 when on.
    const double x = on ? trackRect.right() - inset - knob : trackRect.left() + inset;
    painter.setPen(Qt::NoPen);
    painter.setBrush(on ? Velumbra::Text::primary.qcolor() : Velumbra::Neutral::s400.qcolor());
    painter.drawEllipse(QRectF(x, trackRect.top() + inset, knob, knob));
}

}  // namespace quorveline::app
