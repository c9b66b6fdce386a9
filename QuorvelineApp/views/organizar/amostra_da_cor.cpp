/*
 * Paints an edge colour as a round swatch, either as a small widget of its own or, through the
 * static drawing method, onto a painter that the caller supplies.
 */
#include "QuorvelineApp/views/organizar/amostra_da_cor.h"

#include <QPainter>

namespace quorveline::app {

QColor corNaTela(CorDaBorda cor) {
    const CorRgb c = rgb(cor);
    return QColor::fromRgbF(float(c.vermelho), float(c.verde), float(c.azul), 1.0f);
}

AmostraDaCor::AmostraDaCor(CorDaBorda cor, double diametro, QWidget* parent)
    : QWidget(parent), cor_(cor) {
    setFixedSize(qRound(diametro), qRound(diametro));
    // Clicks and drags pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AmostraDaCor::setCor(CorDaBorda cor) {
    if (cor == cor_)
        return;
    cor_ = cor;
    update();
}

void AmostraDaCor::desenhar(QPainter& painter, const QRectF& circulo, CorDaBorda cor) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(corNaTela(cor));
    painter.drawEllipse(circulo);
    // The ring is drawn inside the disc: 1 px of black at 35 %.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QColor::fromRgbF(0, 0, 0, 0.35f), 1.0));
    // Half a pixel in, the 1 px ring covers the disc's outermost pixel: in a 10 px disc it follows
    // a circle 9 px across.
    painter.drawEllipse(circulo.adjusted(0.5, 0.5, -0.5, -0.5));
    painter.restore();
}

void AmostraDaCor::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    desenhar(painter, QRectF(rect()), cor_);
}

}  // namespace quorveline::app
