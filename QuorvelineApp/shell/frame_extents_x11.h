#pragma once

#include <QByteArray>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QWindow>
#include <cstdint>
#include <functional>
#include <optional>

namespace quorveline::app {

// The frames a window manager puts around top-level windows (title bar and
// borders) and the desktop's free area, as the X server holds them, in the
// screen's pixels. Everything here is read from the X server alone, on the GUI
// thread: nothing waits on the window manager, whose answers arrive as events.
// What rarely changes (which window manager runs, the work area) is kept until
// the X server reports a change.

// The window manager that runs, by its check window (the one the desktop
// conventions name in _NET_SUPPORTING_WM_CHECK, naming itself too): 0 when none
// runs. Nothing off X11.
std::optional<std::uint32_t> windowManagerOnX();

// The desktop's work area (_NET_WORKAREA), else the whole screen. Nothing off X11.
std::optional<QRect> workAreaOnX();

// Asks the window manager what frame it will put around a normal window, one the
// user can resize or one of a fixed size (which some window managers frame
// without a grip), and returns at once: `answered` gets that frame on the GUI
// thread once the window manager answers (_NET_REQUEST_FRAME_EXTENTS), and never
// if it does not. False when it cannot be asked: off X11, without a window
// manager, or from one that does not support the request.
bool askFrameExtents(bool resizable, std::function<void(const QMargins&)> answered);

// A shown top-level window's frame as the X server holds it: where the window
// manager's frame stands on the screen, and how far it reaches past the window
// on each side.
struct FrameOnX {
    QRect frame;
    QMargins extents;
};
// Without a window manager the window is its own frame. Nothing off X11, or
// until the window manager has framed the window (set its _NET_FRAME_EXTENTS, or,
// for one that does not support them, put it in a frame window of its own).
std::optional<FrameOnX> frameOnX(const QWindow& window);

// Whether the window manager holds a shown top-level window maximised (both
// ways) or full screen, by its _NET_WM_STATE on the X server: its frame then is
// not the one it puts around a window of its kind. Nothing off X11.
bool heldWholeOnX(const QWindow& window);

// How a top-level window asks the window manager to place it, by the size hints
// it gives on the X server (WM_NORMAL_HINTS): whether it gives a place at all,
// and whether that place is its frame's top-left (north-west gravity) rather
// than its client area's. Nothing off X11 or before the hints are set.
struct PlacementOnX {
    bool placed = false;
    bool byFrame = false;
};
std::optional<PlacementOnX> placementOnX(const QWindow& window);

// The size (in the screen's pixels) a ConfigureNotify event, as
// QWidget::nativeEvent gets it, gives that window; nothing for another event.
std::optional<QSize> configuredSize(const QByteArray& eventType, const void* message,
                                    std::uintptr_t window);

// Whether an event of a top-level window's own, as QWidget::nativeEvent gets it,
// may tell that the window manager framed it: its _NET_FRAME_EXTENTS were set,
// or it was put in a frame or mapped.
bool framingEvent(const QByteArray& eventType, const void* message);

}  // namespace quorveline::app
