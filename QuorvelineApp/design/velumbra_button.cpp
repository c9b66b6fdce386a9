/*
 * Paints a button whose look follows press_, which an animation moves between 0 and 1. The base
 * class's pressed and released signals start that animation through pressedChanged(); each step
 * stores press_ and asks for a repaint, and painting derives the opacity, halo and rim glow from
 * it. The emphasis picks the colours, and decides between a plain outline and the lit body of
 * paintAffirmative(). The key handlers can withhold clicking keys from the base class without
 * affecting the mouse.
 */
#include "QuorvelineApp/design/velumbra_button.h"

#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <cmath>

#include "QuorvelineApp/design/glow.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

namespace {

using Emphasis = VelumbraButton::Emphasis;

QColor textColour(Emphasis emphasis) {
    switch (emphasis) {
        case Emphasis::primary:
            return Velumbra::Accent::s200;
        case Emphasis::secondary:
            return Velumbra::Neutral::s300;
        case Emphasis::destructive:
            return Velumbra::Semantic::negative;
        case Emphasis::affirmative:
            break;
    }
    return Velumbra::Accent::s100;
}

// paintEvent() asks for a border only when the emphasis is not affirmative; that case is listed to
// complete the switch.
QColor borderColour(Emphasis emphasis) {
    switch (emphasis) {
        case Emphasis::primary:
            return Velumbra::Accent::s500;
        case Emphasis::secondary:
            return Velumbra::Neutral::s700;
        case Emphasis::destructive:
        case Emphasis::affirmative:
            break;
    }
    return Velumbra::Semantic::negative;
}

// Linear blend by the press amount: mix(1.0, 0.65, 0.5) is 0.825.
double mix(double rest, double pressed, double amount) {
    return rest + (pressed - rest) * amount;
}

}  // namespace

VelumbraButton::VelumbraButton(const QString& title, Emphasis emphasis, double height,
                               QWidget* parent)
    : QAbstractButton(parent), emphasis_(emphasis), animation_(new QVariantAnimation(this)) {
    setText(title);
    QFont font = Velumbra::Typography::body.qfont();
    font.setWeight(QFont::Medium);
    setFont(font);
    setFixedHeight(qRound(height));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    animation_->setDuration(velumbraMs(Velumbra::Motion::navigation));
    animation_->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        press_ = value.toDouble();
        update();
    });
    // setDown() called by itself emits neither signal, so it does not start the animation.
    connect(this, &QAbstractButton::pressed, this, [this] { pressedChanged(true); });
    connect(this, &QAbstractButton::released, this, [this] { pressedChanged(false); });
}

VelumbraButton::~VelumbraButton() = default;

void VelumbraButton::pressedChanged(bool down) {
    animation_->stop();
    // Starts from the current amount, so a release halfway through a press fades back from there
    // instead of jumping to fully pressed first.
    animation_->setStartValue(press_);
    animation_->setEndValue(down ? 1.0 : 0.0);
    animation_->start();
}

void VelumbraButton::finishPressAnimation() {
    animation_->setCurrentTime(animation_->duration());
    animation_->stop();
    // Read from the button itself, so the amount is right even if no animation has run since the
    // state changed.
    press_ = isDown() ? 1.0 : 0.0;
    update();
}

QSize VelumbraButton::sizeHint() const {
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(text()) + 2 * qRound(Velumbra::Space::s6), height());
}

QSize VelumbraButton::minimumSizeHint() const {
    // Never squeezed below its whole title: the title is drawn within 4 of each side.
    return QSize(QFontMetrics(font()).horizontalAdvance(text()) + kTitleMargin, height());
}

void VelumbraButton::keyPressEvent(QKeyEvent* event) {
    if (!keyboardClicks_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select ||
                             event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // An ignored key goes on to the parent widget, which may act on it.
        event->ignore();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

void VelumbraButton::keyReleaseEvent(QKeyEvent* event) {
    // The base class clicks when Space is released, so the release is withheld like the press.
    if (!keyboardClicks_ && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)) {
        event->ignore();
        return;
    }
    QAbstractButton::keyReleaseEvent(event);
}

void VelumbraButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Applies to everything painted below, the title and focus ring included, on top of the halo's
    // and rim's own fading.
    painter.setOpacity(mix(1.0, kPressedOpacity, press_));
    const QRectF shape = QRectF(rect());
    const double radius = Velumbra::Radius::lg;
    if (emphasis_ == Emphasis::affirmative) {
        paintAffirmative(painter, shape);
    } else {
        painter.setPen(QPen(borderColour(emphasis_), 1.0));
        painter.setBrush(Qt::NoBrush);
        // Inset by half the pen's width, so the one-pixel line falls on whole pixels and is not
        // cut at the widget's edge.
        painter.drawRoundedRect(shape.adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
    if (hasFocus()) {
        // The keyboard's place, drawn faintly so it never reads as a default.
        QColor ring = Velumbra::Accent::s300.qcolor(0.5);
        painter.setPen(QPen(ring, 1.0, Qt::DotLine));
        painter.setBrush(Qt::NoBrush);
        // The ring lies 3 further in than the outline, and its radius is 3 smaller, which keeps
        // the corners concentric.
        painter.drawRoundedRect(shape.adjusted(3.5, 3.5, -3.5, -3.5), radius - 3, radius - 3);
    }
    painter.setPen(textColour(emphasis_));
    painter.setFont(font());
    // Uses the same margin as minimumSizeHint(), so the title is shortened only below that width:
    // at 100 wide it has 92.
    painter.drawText(
        rect(), Qt::AlignCenter,
        QFontMetrics(font()).elidedText(text(), Qt::ElideRight, width() - kTitleMargin));
}

// Paints back to front: halo, body, sheen, rim glow, rim. The layers are translucent, so changing
// their order changes the colours.
void VelumbraButton::paintAffirmative(QPainter& painter, const QRectF& shape) {
    const double radius = Velumbra::Radius::lg;
    // Halo: blurred light behind the body; it shrinks and weakens when pressed.
    const double haloOpacity = mix(0.55, 0.2, press_);
    const double haloBlur = mix(15, 7, press_);
    const QImage halo =
        glowImage(shape.size(), radius, Velumbra::Accent::s400.qcolor(haloOpacity), haloBlur);
    // How far the halo reaches past the shape on one side: an image 160 wide on a shape 100 wide
    // gives 30. It serves for the top as well, so it relies on the halo reaching equally far on
    // all sides.
    const double margin = (halo.width() - std::ceil(shape.width())) / 2.0;
    // Only inside the rounded shape: the widget's square corners would cut the
    // light into a visible box.
    painter.save();
    QPainterPath rounded;
    rounded.addRoundedRect(shape, radius, radius);
    painter.setClipPath(rounded);
    painter.drawImage(QPointF(shape.left() - margin, shape.top() - margin), halo);
    painter.restore();

    painter.setPen(Qt::NoPen);
    QLinearGradient body(shape.topLeft(), shape.bottomLeft());
    body.setColorAt(0, Velumbra::Accent::s400.qcolor(0.55));
    body.setColorAt(1, Velumbra::Accent::s700.qcolor(0.42));
    painter.setBrush(body);
    painter.drawRoundedRect(shape, radius, radius);

    // Fades out at mid-height. The gradient's last colour, fully transparent, carries on below, so
    // filling the whole shape lights only the upper half.
    QLinearGradient sheen(shape.topLeft(), QPointF(shape.left(), shape.center().y()));
    sheen.setColorAt(0, QColor::fromRgbF(1, 1, 1, 0.14f));
    sheen.setColorAt(1, QColor::fromRgbF(1, 1, 1, 0));
    painter.setBrush(sheen);
    painter.drawRoundedRect(shape, radius, radius);

    // Rim with its small glow.
    const QRectF rim = shape.adjusted(0.5, 0.5, -0.5, -0.5);
    const double shadowOpacity = mix(0.55, 0.1, press_);
    painter.setBrush(Qt::NoBrush);
    // This path is inset by 1.5 in all, so the pen of 3 covers the outermost 3 pixels without
    // spilling over the edge. Its opacity goes from 0.275 at rest to 0.05 pressed.
    painter.setPen(QPen(Velumbra::Accent::s200.qcolor(shadowOpacity * 0.5), 3.0));
    painter.drawRoundedRect(rim.adjusted(1, 1, -1, -1), radius - 1, radius - 1);
    QLinearGradient rimPaint(shape.topLeft(), shape.bottomLeft());
    rimPaint.setColorAt(0, Velumbra::Accent::s300.qcolor(0.95));
    rimPaint.setColorAt(1, Velumbra::Accent::s500.qcolor(0.4));
    painter.setPen(QPen(QBrush(rimPaint), 1.0));
    painter.drawRoundedRect(rim, radius, radius);
}

}  // namespace quorveline::app
