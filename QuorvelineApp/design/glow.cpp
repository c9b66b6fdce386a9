/*
 * Draws a rounded rectangle on a transparent image and softens it with repeated box blurs.
 * glowImage leaves a margin around the shape for the light to spread into, then hands the image to
 * blurImage, which alternates horizontal and vertical passes. Each pass averages along one
 * direction only, so the two together blur in both.
 */
#include "QuorvelineApp/design/glow.h"

#include <QPainter>
#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace quorveline::app {

namespace {

// Averages each pixel with its neighbours along one row or column, in place. The image must have
// 32-bit pixels, as they are read and written directly as QRgb.
void boxPass(QImage& image, int radius, bool horizontal) {
    const int width = image.width();
    const int height = image.height();
    const int lines = horizontal ? height : width;
    const int length = horizontal ? width : height;
    std::vector<std::array<int, 4>> line(static_cast<std::size_t>(length));
    // The pixel itself plus `radius` on each side: radius 4 gives 9.
    const int window = 2 * radius + 1;
    for (int l = 0; l < lines; ++l) {
        for (int i = 0; i < length; ++i) {
            const QRgb pixel = horizontal
                                   ? reinterpret_cast<const QRgb*>(image.constScanLine(l))[i]
                                   : reinterpret_cast<const QRgb*>(image.constScanLine(i))[l];
            // The line is copied first, because writing results back would otherwise change pixels
            // that later sums still need.
            line[static_cast<std::size_t>(i)] = {qAlpha(pixel), qRed(pixel), qGreen(pixel),
                                                 qBlue(pixel)};
        }
        std::array<int, 4> sum{};
        auto at = [&](int i) -> const std::array<int, 4>& {
            return line[static_cast<std::size_t>(std::clamp(i, 0, length - 1))];
        };
        // Pixels beyond the ends count as transparent but the divisor stays the full window, so
        // the light fades out at the image's edge.
        static const std::array<int, 4> zero{};
        auto sample = [&](int i) -> const std::array<int, 4>& {
            return (i < 0 || i >= length) ? zero : at(i);
        };
        for (int i = -radius; i <= radius; ++i)
            for (int c = 0; c < 4; ++c)
                sum[static_cast<std::size_t>(c)] += sample(i)[static_cast<std::size_t>(c)];
        for (int i = 0; i < length; ++i) {
            const QRgb out =
                qRgba(sum[1] / window, sum[2] / window, sum[3] / window, sum[0] / window);
            if (horizontal)
                reinterpret_cast<QRgb*>(image.scanLine(l))[i] = out;
            else
                reinterpret_cast<QRgb*>(image.scanLine(i))[l] = out;
            // Sliding the window adds the pixel that enters and drops the one that leaves, so the
            // cost per pixel doesn't grow with the radius. With radius 4, going from 10 to 11 adds
            // 15 and drops 6.
            for (int c = 0; c < 4; ++c) {
                sum[static_cast<std::size_t>(c)] +=
                    sample(i + radius + 1)[static_cast<std::size_t>(c)] -
                    sample(i - radius)[static_cast<std::size_t>(c)];
            }
        }
    }
}

}  // namespace

void blurImage(QImage& image, int radius) {
    if (radius < 1 || image.isNull())
        return;
    // With premultiplied colours, transparent pixels add no colour of their own to an average.
    if (image.format() != QImage::Format_ARGB32_Premultiplied)
        image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Three passes of a third of the radius approach a Gaussian.
    const int pass = std::max(1, radius / 3);
    for (int i = 0; i < 3; ++i) {
        boxPass(image, pass, true);
        boxPass(image, pass, false);
    }
}

QImage glowImage(const QSizeF& shape, double cornerRadius, const QColor& colour, double radius) {
    // Rounded up to whole pixels: a radius of 7.2 gives 8 on each side, so a shape 100 wide makes
    // an image 116 wide.
    const int margin = static_cast<int>(std::ceil(radius));
    QImage image(static_cast<int>(std::ceil(shape.width())) + 2 * margin,
                 static_cast<int>(std::ceil(shape.height())) + 2 * margin,
                 QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
        // The painter's scope ends before the blur, which rewrites the image's pixels directly.
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawRoundedRect(QRectF(QPointF(margin, margin), shape), cornerRadius, cornerRadius);
    }
    blurImage(image, margin);
    return image;
}

}  // namespace quorveline::app
