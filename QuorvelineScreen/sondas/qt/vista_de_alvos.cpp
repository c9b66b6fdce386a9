#include "QuorvelineScreen/sondas/qt/vista_de_alvos.h"

#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QWheelEvent>

#include "QuorvelineScreen/touch/x11/destino_xtest.h"

namespace quorveline::SondasDeTela {

VistaDeAlvos::VistaDeAlvos() {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMouseTracking(false);
}

void VistaDeAlvos::mousePressEvent(QMouseEvent* e) {
    if (!contandoCliques_)
        return;
    const GradeDeAlvos grade(width(), height());
    const QPointF p = e->position();
    if (const auto i = grade.alvoEm(Ponto{p.x(), p.y()}))
        ++contagem_.cliques[static_cast<std::size_t>(*i)];
    else
        ++contagem_.fora;
    update();
}

// Qt delivers a second press close in time and place as a press and then a
// double click; the press was counted already.
void VistaDeAlvos::mouseDoubleClickEvent(QMouseEvent*) {}

void VistaDeAlvos::mouseMoveEvent(QMouseEvent* e) {
    if (e->buttons() & Qt::LeftButton)
        ++contagem_.arrastos;
}

void VistaDeAlvos::wheelEvent(QWheelEvent* e) {
    // Wheel clicks back into the pixels the injector turned into them.
    if (!e->pixelDelta().isNull())
        contagem_.rolagemY += e->pixelDelta().y();
    else
        contagem_.rolagemY += e->angleDelta().y() / 120.0 * DestinoXTest::pixelsPorCliqueDaRoda;
    if (e->phase() != Qt::NoScrollPhase)
        ++contagem_.fases;
}

void VistaDeAlvos::paintEvent(QPaintEvent*) {
    QPainter pintor(this);
    pintor.fillRect(rect(), Qt::black);
    const GradeDeAlvos grade(width(), height());
    for (int i = 0; i < GradeDeAlvos::total; ++i) {
        const Retangulo r = grade.alvo(i);
        const QColor cor = contagem_.cliques[static_cast<std::size_t>(i)] > 0 ? QColor(52, 199, 89)
                                                                              : QColor(255, 149, 0);
        pintor.fillRect(QRectF(r.x, r.y, r.largura, r.altura), cor);
    }
}

}  // namespace quorveline::SondasDeTela
