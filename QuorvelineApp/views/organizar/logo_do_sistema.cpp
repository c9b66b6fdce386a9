/*
 * Paints a platform's mark as vector shapes that scale to any side length. The widget keeps a
 * platform and a side and hands both to the static `desenhar`, which can also paint the mark with
 * a painter from elsewhere. `desenhar` picks one helper by platform: two of them work in units of
 * a 24-step grid, the third in fractions of the side.
 */
#include "QuorvelineApp/views/organizar/logo_do_sistema.h"

#include <QPainter>
#include <QPainterPath>

#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

namespace {

// Both drawn marks sit on a grid of 24 units across their square.
void quadrados(QPainter& p, double u) {
    p.setPen(Qt::NoPen);
    p.setBrush(LogoDoSistema::azulDoWindows());
    // Squares of 7.8 units starting at 3.5 and 12.7 leave a gap of 1.4 between them (3.5 + 7.8 =
    // 11.3) and end at 20.5, so the margin is 3.5 on both sides of the 24.
    for (const QPointF canto :
         {QPointF(3.5, 3.5), QPointF(12.7, 3.5), QPointF(3.5, 12.7), QPointF(12.7, 12.7)})
        p.drawRoundedRect(QRectF(canto * u, QSizeF(7.8 * u, 7.8 * u)), 0.6 * u, 0.6 * u);
}

void robo(QPainter& p, double u) {
    const QColor& verde = LogoDoSistema::verdeDoAndroid();
    QPainterPath cabeca;
    // The full circle's box, radius 7.4 around (12, 16.6). The head uses its upper half, from 9.2
    // down to 16.6.
    const QRectF disco(QPointF((12 - 7.4) * u, (16.6 - 7.4) * u), QSizeF(14.8 * u, 14.8 * u));
    cabeca.moveTo((12 - 7.4) * u, 16.6 * u);
    // Qt measures angles counterclockwise from the right, so starting at 180 and sweeping -180
    // runs from the left over the top; closing the path then draws the flat base.
    cabeca.arcTo(disco, 180, -180);
    cabeca.closeSubpath();
    p.fillPath(cabeca, verde);
    QPen antena(verde, 1.4 * u, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    p.setPen(antena);
    p.drawLine(QPointF(7.7 * u, 9.7 * u), QPointF(6.1 * u, 7.1 * u));
    p.drawLine(QPointF(16.3 * u, 9.7 * u), QPointF(17.9 * u, 7.1 * u));
    p.setPen(Qt::NoPen);
    // The eyes are painted over the head in the surface colour, not cut out, so they read as holes
    // on a background of that colour.
    p.setBrush(Velumbra::Surface::surface.qcolor());
    p.drawEllipse(QRectF(8.1 * u, 12.5 * u, 2 * u, 2 * u));
    p.drawEllipse(QRectF(13.9 * u, 12.5 * u, 2 * u, 2 * u));
}

// A screen on a stand, outlined: says "a computer or a phone of its own kind"
// without any maker's mark.
void computador(QPainter& p, double lado) {
    // The glyph takes 62% of the side and is centred: for a side of 24, `g` is 14.88 with 4.56
    // free around it.
    const double g = 0.62 * lado;
    p.save();
    p.translate((lado - g) / 2, (lado - g) / 2);
    // The stroke scales with the glyph but stays at least 1 wide, a floor that applies to sides
    // below about 18.
    QPen traco(Velumbra::Text::primary.qcolor(), std::max(1.0, 0.09 * g));
    traco.setCapStyle(Qt::RoundCap);
    p.setPen(traco);
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(QRectF(0.08 * g, 0.12 * g, 0.84 * g, 0.56 * g), 0.08 * g, 0.08 * g);
    p.drawLine(QPointF(0.5 * g, 0.7 * g), QPointF(0.5 * g, 0.84 * g));
    p.drawLine(QPointF(0.3 * g, 0.88 * g), QPointF(0.7 * g, 0.88 * g));
    p.restore();
}

}  // namespace

const QColor& LogoDoSistema::verdeDoAndroid() {
    static const QColor verde = QColor::fromRgbF(61 / 255.0f, 220 / 255.0f, 132 / 255.0f, 1.0f);
    return verde;
}

const QColor& LogoDoSistema::azulDoWindows() {
    static const QColor azul = QColor::fromRgbF(76 / 255.0f, 194 / 255.0f, 1.0f, 1.0f);
    return azul;
}

LogoDoSistema::LogoDoSistema(Platform plataforma, double lado, QWidget* parent)
    : QWidget(parent), plataforma_(plataforma), lado_(lado) {
    // The widget's size is rounded to whole pixels, while `lado_` keeps the fraction for painting.
    setFixedSize(qRound(lado), qRound(lado));
    setAttribute(Qt::WA_TranslucentBackground);
    // Clicks fall through to the widget underneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A mark that says nothing a name and kind do not already say.
    setAccessibleName(QString());
}

void LogoDoSistema::setPlataforma(Platform plataforma) {
    if (plataforma == plataforma_)
        return;
    plataforma_ = plataforma;
    update();
}

void LogoDoSistema::desenhar(QPainter& painter, Platform plataforma, double lado) {
    // The helpers change pen and brush without putting them back, so the caller's painter is saved
    // here and restored at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double u = lado / 24;
    switch (plataforma) {
        case Platform::windows:
            quadrados(painter, u);
            break;
        case Platform::android:
            robo(painter, u);
            break;
        case Platform::macos:
        case Platform::ios:
            computador(painter, lado);
            break;
        case Platform::unknown:
            break;
    }
    painter.restore();
}

void LogoDoSistema::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    desenhar(painter, plataforma_, lado_);
}

}  // namespace quorveline::app
