/*
 * Paints a rounded track and, over its left part, a fill as wide as the fraction says. The
 * fraction is stored as given and limited only while painting, so fraction() can return a value
 * outside 0 to 1.
 */
#include "QuorvelineApp/design/progress_bar.h"

#include <QPainter>
#include <cmath>

#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

ProgressBar::ProgressBar(double fraction, QWidget* parent) : QWidget(parent), fraction_(fraction) {
    setFixedHeight(3);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

double ProgressBar::clamped(double fraction) {
    // NaN needs its own test: comparisons with it are false, so it would otherwise be returned
    // unchanged.
    if (std::isnan(fraction) || fraction >= 1)
        return 1;
    if (fraction < 0)
        return 0;
    return fraction;
}

void ProgressBar::setFraction(double fraction) {
    // NaN never equals itself, so without the second test setting it again would repaint each
    // time.
    if (fraction == fraction_ || (std::isnan(fraction) && std::isnan(fraction_)))
        return;
    fraction_ = fraction;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const double radius = height() / 2.0;
    painter.setBrush(Velumbra::Neutral::s900.qcolor());
    painter.drawRoundedRect(QRectF(rect()), radius, radius);
    // A quarter of a 200 px bar fills 50 px.
    const double fill = clamped(fraction_) * width();
    if (fill <= 0)
        return;
    painter.setBrush(Velumbra::Accent::s500.qcolor());
    painter.drawRoundedRect(QRectF(0, 0, fill, height()), radius, radius);
}

}  // namespace quorveline::app
