/*
 * Draws a capsule-shaped text button that sizes itself to its content. Measuring and drawing the
 * content are two virtual steps, while the outline, focus ring and opacity are handled here, so a
 * subclass can put something else inside by overriding both. The emphasis flag is fixed at
 * construction and picks the font weight, side margin and colours.
 */
#include "QuorvelineApp/views/organizar/botao_redondo.h"

#include <QPainter>
#include <QPainterPath>

#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

BotaoRedondo::BotaoRedondo(const QString& titulo, bool destaque, QWidget* parent)
    : QAbstractButton(parent), destaque_(destaque) {
    setText(titulo);
    QFont fonte = Velumbra::Typography::body.qfont();
    if (destaque)
        fonte.setWeight(QFont::Medium);
    setFont(fonte);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Opacity depends on the pressed state, so both ends of a press repaint.
    connect(this, &QAbstractButton::pressed, this, qOverload<>(&QWidget::update));
    connect(this, &QAbstractButton::released, this, qOverload<>(&QWidget::update));
}

double BotaoRedondo::opacidade() const {
    if (isDown())
        return kOpacidadePressionado;
    return isEnabled() ? 1.0 : kOpacidadeDesabilitado;
}

QSize BotaoRedondo::tamanhoDoConteudo() const {
    return {fontMetrics().horizontalAdvance(text()), fontMetrics().height()};
}

QSize BotaoRedondo::sizeHint() const {
    const QSize conteudo = tamanhoDoConteudo();
    // A 60 px label gives 60 + 2 * 18 = 96, or 104 when emphasised; the height stays 44 unless the
    // content is taller.
    return {conteudo.width() + 2 * qRound(margem()), std::max(kAltura, conteudo.height())};
}

QSize BotaoRedondo::minimumSizeHint() const {
    // The label is drawn without shortening, so the button must not be squeezed below its full
    // size.
    return sizeHint();
}

void BotaoRedondo::desenharConteudo(QPainter& painter, const QRectF& area) {
    painter.setPen(destaque_ ? Velumbra::Accent::s300.qcolor() : Velumbra::Text::primary.qcolor());
    painter.setFont(font());
    painter.drawText(area, Qt::AlignCenter, text());
}

void BotaoRedondo::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(opacidade());
    // The line sits inside the capsule, so the outline never grows the button.
    const QRectF capsula = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double raio = capsula.height() / 2;
    painter.setPen(
        QPen(destaque_ ? Velumbra::Accent::s400.qcolor() : Velumbra::Neutral::s700.qcolor(), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(capsula, raio, raio);
    if (hasFocus()) {
        QColor foco = Velumbra::Accent::s500.qcolor();
        foco.setAlphaF(0.6f);
        painter.setPen(QPen(foco, 1.0));
        // Inset and radius shrink together to keep the ring parallel: at height 44 the outline has
        // radius 43 / 2 = 21.5, and the ring, 39 high, has 19.5.
        painter.drawRoundedRect(capsula.adjusted(2, 2, -2, -2), raio - 2, raio - 2);
    }
    desenharConteudo(painter, QRectF(rect()).adjusted(margem(), 0, -margem(), 0));
}

}  // namespace quorveline::app
