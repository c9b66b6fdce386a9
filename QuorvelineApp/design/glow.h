#pragma once

#include <QColor>
#include <QImage>
#include <QRectF>

namespace quorveline::app {

// A rounded rectangle filled with a colour, then blurred by a radius: the soft
// light behind a glowing control. The image is the shape's size plus the radius
// on every side; draw it at the shape's top-left minus the radius.
QImage glowImage(const QSizeF& shape, double cornerRadius, const QColor& colour, double radius);

// Three box blurs in both directions, close to a Gaussian of that radius.
void blurImage(QImage& image, int radius);

}  // namespace quorveline::app
