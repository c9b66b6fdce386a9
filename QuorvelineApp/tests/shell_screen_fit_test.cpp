#include <gtest/gtest.h>

#include "QuorvelineApp/shell/screen_fit.h"

namespace quorveline::app {
namespace {

// Frames are fitted into the free area in the screen's pixels: at 150 % the
// room a frame leaves is all there is (not a pixel kept back at an edge), a
// frame kept inside reaches the far edges without passing them, and a centred
// one is centred to the pixel the scale allows.
TEST(ScreenFit, FramesFitTheFreeAreaToThePixelAtEveryScale) {
    const FreeArea wide(QRect(0, 0, 1366, 768), 1.5, QPoint());
    // A panel whose edge no device-independent point lands on: 19 px is
    // between 12 (18 px) and 13 (20 px).
    const FreeArea underPanel(QRect(0, 19, 1366, 749), 1.5, QPoint());
    const FreeArea whole(QRect(0, 30, 1920, 1050));
    const QMargins titled(1, 21, 1, 1);
    const QMargins none;

    struct Room {
        const char* name;
        FreeArea area;
        QMargins frame;
        QSize expected;
    };
    for (const Room& r : std::initializer_list<Room>{
             // 1364 / 1.5 and 746 / 1.5, rounded down.
             {"150 %", wide, titled, {909, 497}},
             // From the first pixel a point reaches (20), 726 px.
             {"150 % under a panel", underPanel, titled, {909, 484}},
             {"100 %", whole, QMargins(2, 25, 2, 3), {1916, 1022}},
             {"no frame", wide, none, {910, 512}},
         }) {
        SCOPED_TRACE(r.name);
        const QSize room = roomInside(r.area, r.frame);
        EXPECT_EQ(room, r.expected);
        // The room's frame, placed at the far corner, ends on the area's edges.
        const QPoint corner = keptInside(QPoint(5000, 5000), room, r.frame, r.area);
        const QPoint at = r.area.pixelOf(corner);
        const int across = qRound(room.width() * r.area.scale) + r.frame.left() + r.frame.right();
        const int down = qRound(room.height() * r.area.scale) + r.frame.top() + r.frame.bottom();
        EXPECT_GE(at.x(), r.area.pixels.left());
        EXPECT_GE(at.y(), r.area.pixels.top());
        EXPECT_LE(at.x() + across, r.area.pixels.right() + 1);
        EXPECT_LE(at.y() + down, r.area.pixels.bottom() + 1);
    }

    struct Place {
        const char* name;
        QPoint wanted;  // none: centred
        QSize client;
        QPoint expected;
    };
    for (const Place& p : std::initializer_list<Place>{
             // 744 px of content and 22 of frame: flush against the bottom at 2 px.
             {"past the bottom", {0, 500}, {380, 496}, {0, 1}},
             // 902 px wide: the frame's left at 464 px, point 309.
             {"past the right", {2000, 10}, {600, 300}, {309, 10}},
             {"inside, kept", {100, 100}, {380, 300}, {100, 100}},
             {"past the top-left", {-40, -40}, {380, 300}, {0, 0}},
             // Larger than the area: its title bar stays in it.
             {"larger", {300, 300}, {1000, 600}, {0, 0}},
             // 572x472 px: centred at 397,148, which the scale reaches within a pixel.
             {"centred", {}, {380, 300}, {264, 98}},
         }) {
        SCOPED_TRACE(p.name);
        const QPoint at = p.wanted.isNull() ? centredIn(p.client, titled, wide)
                                            : keptInside(p.wanted, p.client, titled, wide);
        EXPECT_EQ(at, p.expected);
    }

    // Every pixel of the area's device-independent part is on the area.
    EXPECT_EQ(wide.logical(), QRect(0, 0, 910, 512));
    EXPECT_EQ(underPanel.logical(), QRect(0, 13, 910, 499));
    EXPECT_EQ(whole.logical(), QRect(0, 30, 1920, 1050));
}

}  // namespace
}  // namespace quorveline::app
