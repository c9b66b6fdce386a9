#pragma once

#include <QMargins>
#include <QRect>
#include <QScrollArea>

class QScreen;

namespace quorveline::app {

// Keeping a window on its screen: the whole frame, title bar included, inside the
// screen's free area (the part without panels), and the window no larger than it.

// The part of a screen's free area (in device-independent pixels) that stays on
// the screen at any scale. At a fractional scale (150 %) the screen's size in
// those pixels is rounded, up as often as down, and so is each window's place
// and size: a window reaching the area's far edge can end a device pixel past
// the screen. One pixel less on each side keeps every device pixel inside.
QRect usableArea(const QRect& available, qreal devicePixelRatio);
QRect usableArea(const QScreen& screen);

// The room a window manager's frame takes around a window's client area (title
// bar and borders), in device-independent pixels, for a window the user can
// resize or for one of a fixed size (some window managers frame those without a
// grip): the frame it put around the last such window it framed; before any,
// the one it says it will put around one (asked once); else, from a window
// manager that does not say, a title bar of two lines of the interface's font
// and thin borders. None without a window manager.
QMargins frameAllowance(bool resizable = true);
// The frame a window manager put around a shown window: windows of its kind
// opened from now on are sized and placed with it.
void rememberFrame(const QMargins& frame, bool resizable);
// Whether the user can resize a top-level widget, for its frame.
bool resizable(const QWidget& window);
// A frame of device pixels in device-independent pixels, each side rounded up.
QMargins logicalFrame(const QMargins& device, qreal devicePixelRatio);
// The largest client area whose frame fits the area.
QSize roomInside(const QRect& area, const QMargins& frame);
// The top-left that keeps a frame of that size inside the area, moved as little as
// it can be; a frame larger than the area keeps its top-left corner (and so its
// title bar) in the area.
QPoint keptInside(const QRect& frame, const QRect& area);

// Holds a window's content at the size the content asks for, up to a limit;
// beyond the limit the content scrolls, so every part of it can still be reached.
class FittingScrollArea : public QScrollArea {
  public:
    enum class Mode {
        ideal,  // the content keeps its ideal size; the area follows it up to the limit
        fill    // the content fills the area, and scrolls below its minimum size
    };

    FittingScrollArea(QWidget* content, Mode mode, QWidget* parent = nullptr);

    // The largest size the area asks for (its hints); invalid: no limit.
    void setLimit(const QSize& limit);
    QSize limit() const { return limit_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    // The size that shows `wanted` of content within the limit, with room for the
    // scroll bars it then needs.
    QSize bounded(QSize wanted) const;

    Mode mode_;
    QSize limit_;
};

}  // namespace quorveline::app
