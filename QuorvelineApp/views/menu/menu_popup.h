#pragma once

#include <QElapsedTimer>
#include <QWidget>

#include "QuorvelineApp/shell/screen_fit.h"

namespace quorveline::app {

class FittingScrollArea;
class MenuContent;

// The tray icon's menu: a frameless popup 340 px wide that opens under the icon
// (over it when the icon sits low), kept on the screen; with no icon geometry
// (a StatusNotifierItem), at the pointer. Taller than the screen's free area, it
// takes all of its height and its column scrolls. Escape or a click outside
// closes it.
class MenuPopup : public QWidget {
  public:
    explicit MenuPopup(MenuContent* content);

    // Opens it at the icon, or closes it when it is open (or just closed by the
    // very click on the icon that asks again).
    void toggle(const QRect& iconGeometry);
    MenuContent* content() const { return content_; }

    // Top-left for a popup of that size by the icon (or the pointer) on a screen.
    static QPoint position(const QRect& icon, const QSize& size, const QRect& screen,
                           const QPoint& pointer);

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    MenuContent* content_;
    FittingScrollArea* fit_;
    FreeArea area_;
    QElapsedTimer sinceHidden_;
};

}  // namespace quorveline::app
