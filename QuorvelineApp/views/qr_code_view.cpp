/*
 * Paints a payload as black modules on a rounded white square, encoding it anew at each paint and
 * leaving the square white if encoding fails.
 */
#include "QuorvelineApp/views/qr_code_view.h"

#include <QPainter>
#include <QPainterPath>

#include "QuorvelineCore/identity/qr_code_renderer.h"

namespace quorveline::app {

QRCodeView::QRCodeView(int side, QWidget* parent) : QWidget(parent) {
    setFixedSize(side, side);
}

void QRCodeView::setPayload(std::string payload) {
    // Callers may set the same payload repeatedly without causing a repaint.
    if (payload == payload_)
        return;
    payload_ = std::move(payload);
    update();
}

void QRCodeView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Scanners need sharp module edges: no blending at the borders.
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath clip;
    clip.addRoundedRect(rect(), 8, 8);
    painter.setClipPath(clip);
    painter.fillRect(rect(), Qt::white);

    QRCodeRenderer::Grid grid;
    try {
        grid = QRCodeRenderer::modules(payload_, QRCodeRenderer::Correction::medium);
    } catch (const QRCodeRenderer::Error&) {
        return;
    }
    if (grid.empty() || grid.front().empty())
        return;
    const double n = static_cast<double>(grid.front().size());
    // The 8 extra modules are the quiet zone, 4 on each side. With 21 modules in a 240-pixel
    // square, s is 240 / 29, about 8.3 pixels, and the first module starts at 4 * s, about 33.
    const double s = std::min(width(), height()) / (n + 8);
    for (std::size_t i = 0; i < grid.size(); ++i) {
        for (std::size_t j = 0; j < grid[i].size(); ++j) {
            if (grid[i][j])
                painter.fillRect(QRectF(s * (double(j) + 4), s * (double(i) + 4), s, s), Qt::black);
        }
    }
}

}  // namespace quorveline::app
