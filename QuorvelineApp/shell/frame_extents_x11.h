#pragma once

#include <QMargins>
#include <QRect>
#include <QWindow>
#include <chrono>
#include <optional>

namespace quorveline::app {

// The frame a window manager puts around top-level windows (title bar and
// borders), as the X server holds it, in the screen's pixels.

// What the window manager says it will put around a normal window that is not
// shown yet, one the user can resize or one of a fixed size (which some window
// managers frame without a grip): it answers _NET_REQUEST_FRAME_EXTENTS on an
// unmapped window of our own with that window's _NET_FRAME_EXTENTS. No margins
// when no window manager runs; nothing off X11, from a window manager that does
// not support the request, or when it has not answered within `wait`.
std::optional<QMargins> frameExtentsPromised(bool resizable, std::chrono::milliseconds wait);

// A shown top-level window's frame as the X server holds it: where the window
// manager's frame stands on the screen, and how far it reaches past the window
// on each side (the window's _NET_FRAME_EXTENTS).
struct FrameOnX {
    QRect frame;
    QMargins extents;
};
// Without a window manager the window is its own frame. Nothing off X11, or
// until the window manager has framed the window.
std::optional<FrameOnX> frameOnX(const QWindow& window);

}  // namespace quorveline::app
