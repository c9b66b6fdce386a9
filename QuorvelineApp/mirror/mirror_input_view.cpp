/*
 * Turns mouse, wheel and key events over the video into control events and hands them to the
 * driver at once. Positions go through gestos_, which is told the video size by the constructor
 * and setVideoSize, and the widget size by resizeEvent. A press and its moves only feed gestos_; a
 * release, a wheel turn or a key asks it for an event, and an empty answer sends nothing. Whether
 * control is on is read from the driver each time, so it can end between a press and its release.
 */
#include "QuorvelineApp/mirror/mirror_input_view.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include "QuorvelineApp/mirror/mirror_driver.h"

namespace quorveline::app {

namespace {

GestosDeControle::Posicao posicao(const QPointF& p) {
    return {p.x(), p.y()};
}

// Typed text without control characters: Ctrl+letter combinations and Tab
// mean nothing to the phone's text field.
std::string textoImprimivel(const QString& text) {
    // Ctrl+C arrives as U+0003 and is dropped, while "a" followed by a tab keeps "a". Halves of a
    // surrogate pair are not in the control category, so an emoji stays whole in the UTF-8 result.
    QString kept;
    for (const QChar c : text)
        if (!c.isNull() && c.category() != QChar::Other_Control)
            kept += c;
    return kept.toStdString();
}

}  // namespace

MirrorInputView::MirrorInputView(MirrorDriver& driver, QSizeF videoSize, QWidget* parent)
    : QWidget(parent), driver_(driver) {
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::StrongFocus);
    // Without tracking, Qt reports moves only while a button is held, which is all a drag needs.
    setMouseTracking(false);
    setVideoSize(videoSize);
}

void MirrorInputView::setVideoSize(QSizeF videoSize) {
    gestos_.setVideo({videoSize.width(), videoSize.height()});
}

void MirrorInputView::resizeEvent(QResizeEvent* event) {
    gestos_.setVista({double(width()), double(height())});
    QWidget::resizeEvent(event);
}

void MirrorInputView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Key events go to the focused widget; focus is taken here only under active control, so
    // otherwise showing the layer leaves the window's focus alone.
    if (ativo() && !hasFocus())
        setFocus(Qt::OtherFocusReason);
}

bool MirrorInputView::ativo() const {
    return driver_.control().phase.kind == ControlState::Phase::Kind::active;
}

void MirrorInputView::enviar(const std::optional<ControlEvent>& event) {
    if (event)
        driver_.send({*event});
}

void MirrorInputView::mousePressEvent(QMouseEvent* event) {
    if (!ativo() || event->button() != Qt::LeftButton)
        return;
    setFocus(Qt::MouseFocusReason);
    gestos_.pressionar(posicao(event->position()), std::chrono::steady_clock::now());
}

void MirrorInputView::mouseMoveEvent(QMouseEvent* event) {
    // A move event has no button() of its own, so the held set in buttons() is tested instead.
    if (!ativo() || !(event->buttons() & Qt::LeftButton))
        return;
    gestos_.arrastar(posicao(event->position()));
}

void MirrorInputView::mouseReleaseEvent(QMouseEvent* event) {
    // Here button() is the one just released: letting go of the right button during a left drag
    // does not end the drag.
    if (event->button() != Qt::LeftButton)
        return;
    if (!ativo()) {
        // Control ended during the gesture, so the pending press is dropped rather than left for a
        // later release to complete.
        gestos_.esquecer();
        return;
    }
    enviar(gestos_.soltar(posicao(event->position()), std::chrono::steady_clock::now()));
}

void MirrorInputView::wheelEvent(QWheelEvent* event) {
    if (!ativo())
        return;
    // Pixel deltas are used when the device gives them. Otherwise angles count 120 per wheel
    // notch: 120 scrolls one kPixelsPorEntalhe, and 60 scrolls half of it.
    const double deltaY = !event->pixelDelta().isNull() ? double(event->pixelDelta().y())
                                                        : event->angleDelta().y() / 120.0 *
                                                              GestosDeControle::kPixelsPorEntalhe;
    enviar(gestos_.rolar(posicao(event->position()), deltaY));
}

void MirrorInputView::keyPressEvent(QKeyEvent* event) {
    if (!ativo()) {
        QWidget::keyPressEvent(event);
        return;
    }
    using T = GestosDeControle::Tecla;
    T tecla = T::outra;
    switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            tecla = T::enter;
            break;
        case Qt::Key_Backspace:
            tecla = T::backspace;
            break;
        case Qt::Key_Escape:
            tecla = T::escape;
            break;
        default:
            break;
    }
    // Enter, Backspace and Escape produce control characters that textoImprimivel strips, so the
    // key code has to carry them.
    enviar(GestosDeControle::tecla(tecla, textoImprimivel(event->text())));
    // Accepted even when no event was sent, so that keys such as Escape do not also act on the
    // parent window.
    event->accept();
}

}  // namespace quorveline::app
