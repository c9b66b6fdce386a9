#include "QuorvelineApp/views/menu/menu_popup.h"

#include <QCursor>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/views/menu/menu_content.h"

namespace quorveline::app {

namespace {
// A click on the icon first closes the open popup (as any click outside does),
// then reaches the icon: that activation must not open it again.
constexpr qint64 kSameClickMs = 350;
}  // namespace

MenuPopup::MenuPopup(MenuContent* content)
    : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), content_(content) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    // Taller than the screen's free area, the column scrolls.
    fit_ = new FittingScrollArea(content_, FittingScrollArea::Mode::ideal);
    layout->addWidget(fit_);
    setWindowTitle(QStringLiteral("Quorveline"));
}

QPoint MenuPopup::position(const QRect& icon, const QSize& size, const QRect& screen,
                           const QPoint& pointer) {
    const QPoint anchor =
        icon.isValid() ? QPoint(icon.left() + icon.width() / 2, icon.bottom() + 1) : pointer;
    const int top = icon.isValid() ? icon.top() : pointer.y();
    int x = anchor.x() - size.width() / 2;
    int y = anchor.y();
    if (screen.isValid() && y + size.height() > screen.bottom() + 1)
        y = top - size.height();
    if (screen.isValid()) {
        x = std::clamp(x, screen.left(),
                       std::max(screen.left(), screen.right() + 1 - size.width()));
        y = std::clamp(y, screen.top(),
                       std::max(screen.top(), screen.bottom() + 1 - size.height()));
    }
    return QPoint(x, y);
}

void MenuPopup::toggle(const QRect& iconGeometry) {
    if (isVisible()) {
        hide();
        return;
    }
    if (sinceHidden_.isValid() && sinceHidden_.elapsed() < kSameClickMs) {
        sinceHidden_.invalidate();
        return;
    }
    const QPoint pointer = QCursor::pos();
    QScreen* screen = iconGeometry.isValid() ? QGuiApplication::screenAt(iconGeometry.center())
                                             : QGuiApplication::screenAt(pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    area_ = screen ? freeArea(*screen) : FreeArea();
    fit_->setLimit(area_.isValid() ? roomInside(area_, QMargins()) : QSize());
    fit_->verticalScrollBar()->setValue(0);
    adjustSize();
    QPoint at = position(iconGeometry, size(), area_.logical(), pointer);
    // Its place and its size are each rounded to the screen's pixels at a
    // fractional scale: kept inside to the pixel.
    if (area_.isValid())
        at = keptInside(at, size(), QMargins(), area_);
    move(at);
    show();
    raise();
    activateWindow();
}

void MenuPopup::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        hide();
        return;
    }
    QWidget::keyPressEvent(event);
}

void MenuPopup::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Sections come and go while it is open: the popup stays on the screen.
    if (isVisible() && area_.isValid()) {
        if (const QPoint inside = keptInside(pos(), size(), QMargins(), area_); inside != pos())
            move(inside);
    }
}

void MenuPopup::hideEvent(QHideEvent* event) {
    // Only a press outside can be the icon's own click arriving next.
    if (QGuiApplication::mouseButtons() != Qt::NoButton)
        sinceHidden_.start();
    else
        sinceHidden_.invalidate();
    QWidget::hideEvent(event);
}

}  // namespace quorveline::app
