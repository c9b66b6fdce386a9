#pragma once

#include <QMargins>
#include <QRect>
#include <QScrollArea>
#include <QSize>

class QScreen;

namespace quorveline::app {

// Keeping a window on its screen: the whole frame, title bar included, inside the
// screen's free area (the part without panels), and the window no larger than it.
//
// Widgets are sized and placed in device-independent pixels, which Qt turns into
// the screen's own pixels by its scale, each place and each size rounded on its
// own; the window manager's frame and the free area are in the screen's pixels.
// At a fractional scale (150 %) a size in device-independent pixels can fall a
// pixel short of the room or past it: the figures below are worked out in the
// screen's pixels, so a window takes all the room there is and never a pixel
// more.

// A screen's free area in the screen's own pixels, and how its device-independent
// pixels map onto them: pixel = origin + round((point - origin) * scale), sizes
// round(size * scale) (the screen's top-left is the same in both).
struct FreeArea {
    FreeArea() = default;
    // An area at scale 1 (a plain rectangle converts to one).
    FreeArea(const QRect& area) : pixels(area) {}
    FreeArea(const QRect& pixels, qreal scale, const QPoint& origin)
        : pixels(pixels), scale(scale), origin(origin) {}

    bool isValid() const { return pixels.isValid(); }
    // The largest area of device-independent pixels whose every pixel is inside.
    QRect logical() const;
    // Where a device-independent point lands on the screen.
    QPoint pixelOf(const QPoint& point) const;
    // The device-independent point that lands nearest a pixel.
    QPoint pointAt(const QPoint& pixel) const;

    QRect pixels;
    qreal scale = 1;
    QPoint origin;
};
// The screen's free area: the window manager's work area on it, in its pixels.
FreeArea freeArea(const QScreen& screen);

// The room a window manager's frame takes around a window's client area (title
// bar and borders), in the screen's pixels, for a window the user can resize or
// for one of a fixed size (some window managers frame those without a grip): the
// frame it put around the last such window it framed; before any, the one it
// said it would put around one (asked without waiting, once per window manager);
// until it has said, the frame it put around a window of the other kind, with
// room for a grip; before any window was framed, an estimate: a title bar of
// one line of the interface's font, thin borders. None without a window
// manager. Never waits.
QMargins frameAllowance(bool resizable = true);
// The frame a window manager put around a shown window (in the screen's pixels):
// windows of its kind opened from now on are sized and placed with it.
void rememberFrame(const QMargins& frame, bool resizable);
// Whether the frames in frameAllowance() are the window manager's own: read from
// a framed window or told by it, not estimated.
bool frameKnown(bool resizable);
// Whether frameAllowance(resizable) is the frame the window manager put around
// a window of the other kind, with room for a grip: never smaller on any side
// than the frame it will put, which it has not told. A window sized for it fits
// the free area with the frame it gets, without being sized again.
bool frameFromTheOtherKind(bool resizable);
// Forgets every frame learnt and asks again (tests).
void forgetFrames();
// Whether the user can resize a top-level widget, for its frame.
bool resizable(const QWidget& window);
// The largest client area (device-independent pixels) whose frame fits the area.
QSize roomInside(const FreeArea& area, const QMargins& frame);
// The top-left (device-independent pixels) nearest `frameTopLeft` that keeps the
// frame around a client area of that size inside the area; a frame larger than
// the area keeps its top-left corner (and so its title bar) in the area.
QPoint keptInside(const QPoint& frameTopLeft, const QSize& client, const QMargins& frame,
                  const FreeArea& area);
// The top-left that centres the frame around a client area of that size on the
// area, kept inside it.
QPoint centredIn(const QSize& client, const QMargins& frame, const FreeArea& area);

// At a fractional scale (150 %) Qt tells the window manager that a window's size
// goes in steps of 2 pixels (its step of one point, rounded) from a base of -2
// pixels (its "none", -1, rounded): fluxbox reads that base as 4,294,967,294 and
// opens the window 65,536 pixels wide, and openbox and fluxbox take each size
// down to a step, a pixel short of the size asked for half the time. From the
// first call on, every top-level widget of the application shows with a base
// its size is a whole number of steps from: that size is given to the pixel.
void sizeWindowsToThePixel();
// Sets the base of a window's size steps so the window manager gives `size` to
// the pixel: a fixed size is its own base; else the least base a whole number of
// steps away from it.
void baseSizeFor(QWidget& window, const QSize& size);

// From the first call on, every top-level window of the application that the
// window manager places (not a menu or a tooltip) is placed by its frame
// (north-west gravity) when it shows, Qt's own dialogs too: where Qt would
// ask for its client area's place (static gravity), its frame is put where the
// frame around that client area would stand, so it shows where Qt meant it to,
// and every later move, the person's or another program's, is read the same
// way as for the application's own windows.
void placeWindowsByTheirFrames();

// Thin scroll bars in the design's neutrals instead of the style's bevelled
// ones, on the design's background.
void thinScrollBars(QAbstractScrollArea& area);

// Holds a window's content at the size the content asks for, up to a limit;
// beyond the limit the parts of the content that can give way (its lists) give
// up their height first, then the content scrolls, so every part of it can
// still be reached.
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
    // The height at which the area shows its whole content at that width,
    // without scroll bars.
    int wholeHeightAt(int width) const;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool viewportEvent(QEvent* event) override;

  private:
    // The size that shows `wanted` of content within the limit, with room for the
    // scroll bars it then needs.
    QSize bounded(QSize wanted) const;
    // In the ideal mode, lowers the parts that can give way by what the content's
    // ideal height exceeds the limit (and raises them back as room comes).
    void giveWay();

    Mode mode_;
    QSize limit_;
};

}  // namespace quorveline::app
