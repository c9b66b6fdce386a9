/*
 * Paints a small round dot whose opacity a looping animation can drive. The animation writes the
 * "opacity" property by name, so each step goes through setOpacity, which stores the value and
 * schedules the repaint that uses it.
 */
#include "QuorvelineApp/design/dot.h"

#include <QPainter>
#include <QPropertyAnimation>
#include <QSequentialAnimationGroup>

namespace quorveline::app {

Dot::Dot(const QColor& colour, bool pulsing, QWidget* parent) : QWidget(parent), colour_(colour) {
    setFixedSize(6, 6);
    if (!pulsing)
        return;
    // Qt's property animation cannot reverse itself: two halves in a loop.
    auto* group = new QSequentialAnimationGroup(this);
    // The first half ends at 0.35 where the second begins, and the second ends at 1.0, so the loop
    // restarts without a jump.
    for (auto [from, to] : {std::pair{1.0, kDim}, std::pair{kDim, 1.0}}) {
        auto* half = new QPropertyAnimation(this, "opacity", group);
        half->setStartValue(from);
        half->setEndValue(to);
        half->setDuration(kHalfCycleMs);
        half->setEasingCurve(QEasingCurve::InOutQuad);
        group->addAnimation(half);
    }
    // A count of -1 loops until stopped; the group is the dot's child and is destroyed with it.
    group->setLoopCount(-1);
    group->start();
    animation_ = group;
}

Dot::~Dot() = default;

void Dot::setColor(const QColor& colour) {
    if (colour == colour_)
        return;
    colour_ = colour;
    update();
}

void Dot::setOpacity(double opacity) {
    opacity_ = opacity;
    update();
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacity_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour_);
    painter.drawEllipse(QRectF(rect()));
}

}  // namespace quorveline::app
