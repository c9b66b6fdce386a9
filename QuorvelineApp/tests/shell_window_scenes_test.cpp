#include <gtest/gtest.h>

#include <QAbstractScrollArea>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QtMath>
#include <iostream>
#include <string_view>

#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "fakes/janela_no_x.h"

namespace quorveline::app {
namespace {

void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Handles events until `done` holds, 5 s at most; the longest pass of the event
// loop is kept in `longest` (ms).
template <typename Done>
bool handleEventsUntil(Done done, qint64& longest) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > 5000)
            return false;
        QElapsedTimer pass;
        pass.start();
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        longest = std::max(longest, pass.elapsed());
        QTest::qSleep(1);
    }
    return true;
}

// The frame the window manager put around a window, from the X server.
QMargins extentsOnX(const QWidget& window) {
    xcb_connection_t* c = testing::conexaoX();
    const std::vector<uint32_t> v = testing::propriedadeX(c, xcb_window_t(window.winId()),
                                                          testing::atomoX(c, "_NET_FRAME_EXTENTS"));
    return v.size() < 4 ? QMargins() : QMargins(int(v[0]), int(v[2]), int(v[1]), int(v[3]));
}

// Closes a scene's window and waits for it to be gone.
void closeAndWait(WindowScenes& scenes, const std::string& id) {
    QPointer<QWidget> window = scenes.window(id);
    scenes.close(id);
    for (int i = 0; i < 500 && window; ++i) {
        QTest::qWait(10);
        flushDeletes();
    }
    ASSERT_TRUE(window.isNull()) << id << " still open";
}

const char* windowManagerName() {
    static const QByteArray name = qgetenv("QUORVELINE_XVFB_WM");
    return name.isEmpty() ? "no window manager" : name.constData();
}

struct Contents {
    WindowScenes::ContentFactory factory() {
        return [this](const std::string& id) -> QWidget* {
            ++built[id];
            auto* label = new QLabel(QString::fromStdString(id));
            if (fixed.isValid())
                label->setFixedSize(fixed);
            else
                label->setMinimumSize(minimum);
            last = label;
            return label;
        };
    }
    std::map<std::string, int> built;
    QSize fixed;
    QSize minimum{10, 10};
    QPointer<QWidget> last;
};

TEST(WindowScenes, FourteenSingleWindowsKnownById) {
    EXPECT_EQ(windowScenes().size(), 14u);
    ASSERT_NE(findWindowScene("confirm-transfer"), nullptr);
    EXPECT_STREQ(findWindowScene("confirm-transfer")->title, "Arquivos recebidos");
    EXPECT_EQ(findWindowScene("Pairing"), nullptr);
}

TEST(WindowScenes, OpeningAnOpenWindowRaisesItAndClosingDestroysItsContent) {
    Contents contents;
    WindowScenes scenes(contents.factory());
    ASSERT_TRUE(scenes.open("pairing"));
    QWidget* first = scenes.window("pairing");
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->isVisible());
    EXPECT_EQ(first->windowTitle(), QStringLiteral("Parear aparelho"));

    ASSERT_TRUE(scenes.open("pairing"));
    EXPECT_EQ(scenes.window("pairing"), first);
    EXPECT_EQ(contents.built["pairing"], 1);

    QPointer<QWidget> content = contents.last;
    scenes.close("pairing");
    flushDeletes();
    EXPECT_TRUE(content.isNull());
    EXPECT_EQ(scenes.window("pairing"), nullptr);

    ASSERT_TRUE(scenes.open("pairing"));
    EXPECT_EQ(contents.built["pairing"], 2);

    EXPECT_FALSE(scenes.open("settings-x"));
    WindowScenes empty([](const std::string&) -> QWidget* { return nullptr; });
    EXPECT_FALSE(empty.open("about"));
    EXPECT_EQ(empty.window("about"), nullptr);
}

TEST(WindowScenes, WindowsOpenAtTheirSizes) {
    struct Case {
        const char* id;
        QSize fixedContent;  // invalid: the content can grow
        QSize minimumContent;
        QSize expected;
        bool resizable;
    };
    const Case cases[] = {
        {"transfers", {}, {10, 10}, {460, 380}, true},
        {"mirror", {}, {10, 10}, {460, 620}, true},
        {"organizar-aparelhos", {}, {10, 10}, {1040, 860}, true},
        {"organizar-aparelhos", {}, {1200, 500}, {1200, 860}, true},
        // Taller than its default: as tall as the content, where there is room.
        {"organizar-aparelhos", {}, {500, 1000}, {1040, 1000}, true},
        {"confirm-pairing", {320, 210}, {}, {320, 210}, false},
        {"confirm-quickshare", {300, 180}, {}, {300, 180}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Contents contents;
        contents.fixed = c.fixedContent;
        contents.minimum = c.minimumContent.isValid() ? c.minimumContent : QSize(0, 0);
        WindowScenes scenes(contents.factory());
        scenes.setScreens([] {
            const QRect large(0, 0, 4000, 3000);
            return std::vector<WindowScenes::ScreenArea>{{large, large}};
        });
        ASSERT_TRUE(scenes.open(c.id));
        QWidget* window = scenes.window(c.id);
        EXPECT_EQ(window->size(), c.expected);
        EXPECT_EQ(window->minimumSize() != window->maximumSize(), c.resizable);
    }
}

// On a screen smaller than a window, the window is sized down to the free area,
// its whole frame inside it, and its content scrolls at the size it needs.
TEST(WindowScenes, WindowsLargerThanTheScreenOpenInsideItAndScroll) {
    const QRect screen(0, 0, 1024, 600);
    const QRect free(0, 28, 1024, 540);
    struct Case {
        const char* id;
        QSize fixedContent;  // invalid: the content can grow
        QSize minimumContent;
    };
    const Case cases[] = {
        {"about", {578, 782}, {}},
        {"organizar-aparelhos", {}, {1030, 520}},
        {"transfers", {}, {460, 700}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        Contents contents;
        contents.fixed = c.fixedContent;
        contents.minimum = c.minimumContent;
        WindowScenes scenes(contents.factory());
        scenes.setScreens([&] { return std::vector<WindowScenes::ScreenArea>{{screen, free}}; });
        ASSERT_TRUE(scenes.open(c.id));
        QWidget* window = scenes.window(c.id);
        EXPECT_TRUE(free.contains(window->frameGeometry())) << window->frameGeometry().y();
        const QSize needed = c.fixedContent.isValid() ? c.fixedContent : c.minimumContent;
        EXPECT_EQ(contents.last->size().expandedTo(needed), contents.last->size());

        // Left sticking out of the area, it comes back inside the next time.
        window->move(900, 400);
        scenes.close(c.id);
        flushDeletes();
        ASSERT_TRUE(scenes.open(c.id));
        EXPECT_TRUE(free.contains(scenes.window(c.id)->frameGeometry()));
    }
}

// Each opening puts the window's frame, title bar included, where it was placed
// (north-west gravity), also when the content asks for more than the size the
// window was left at: the window manager never takes that place for the client
// area's and lifts the title bar off the screen. Under a window manager the
// frame is checked on the screen as well.
TEST(WindowScenes, EveryOpeningIsPlacedByItsFrame) {
    for (const char* id : {"mirror", "transfers", "about", "settings"}) {
        SCOPED_TRACE(id);
        Contents contents;
        WindowScenes scenes(contents.factory());
        for (int opening = 0; opening < 3; ++opening) {
            SCOPED_TRACE(opening);
            contents.minimum = QSize(420 + 40 * opening, 420 + 40 * opening);
            ASSERT_TRUE(scenes.open(id));
            QPointer<QWidget> window = scenes.window(id);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            EXPECT_EQ(testing::dicasNoX(*window).gravidade, XCB_GRAVITY_NORTH_WEST);
            EXPECT_EQ(window->size().expandedTo(contents.minimum), window->size());
            if (const std::optional<QRect> frame = testing::molduraNoX(*window);
                frame && testing::haGerenciadorX()) {
                EXPECT_TRUE(testing::livreNoX().contains(*frame))
                    << frame->x() << "," << frame->y() << " " << frame->width() << "x"
                    << frame->height();
            }
            scenes.close(id);
            for (int i = 0; i < 500 && window; ++i) {
                QTest::qWait(10);
                flushDeletes();
            }
            ASSERT_TRUE(window.isNull());
        }
    }
}

// A window sized for another frame than the one the window manager puts around
// it (one that does not tell it beforehand) is sized again once it is framed: a
// content taller than the screen then takes the whole free area, its frame
// inside it, and the next window of its kind opens at that size.
TEST(WindowScenes, ATallWindowTakesTheFreeAreaLeftByItsRealFrame) {
    rememberFrame(QMargins(2, 90, 2, 2), false);
    Contents contents;
    contents.fixed = QSize(300, 3000);
    WindowScenes scenes(contents.factory());
    const QRect free = testing::livreNoX();
    for (const char* opening : {"sized again", "sized right"}) {
        SCOPED_TRACE(opening);
        ASSERT_TRUE(scenes.open("about"));
        QPointer<QWidget> window = scenes.window("about");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        std::optional<QRect> frame = testing::molduraNoX(*window);
        // Sized again, then placed again.
        for (int i = 0;
             i < 300 && frame && (frame->height() < free.height() - 2 || !free.contains(*frame));
             ++i) {
            QTest::qWait(10);
            frame = testing::molduraNoX(*window, false);
        }
        ASSERT_TRUE(frame);
        EXPECT_TRUE(free.contains(*frame))
            << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height();
        EXPECT_GE(frame->height(), free.height() - 2) << "in " << free.height();
        scenes.close("about");
        for (int i = 0; i < 500 && window; ++i) {
            QTest::qWait(10);
            flushDeletes();
        }
        ASSERT_TRUE(window.isNull());
    }
}

// A content whose inner parts changed after it was first measured (a list given
// its height once its rows are known) opens at its size then, and keeps it once
// shown: the window manager places it at that size, title bar included.
TEST(WindowScenes, AContentChangedAfterItWasMeasuredOpensAtItsSize) {
    QPointer<QWidget> list;
    WindowScenes scenes([&list](const std::string&) {
        auto* content = new QWidget;
        auto* column = new QVBoxLayout(content);
        auto* card = new QWidget;
        auto* inside = new QVBoxLayout(card);
        list = new QListView;
        inside->addWidget(list);
        column->addWidget(card);
        column->addWidget(new QLabel(QStringLiteral("Serão gravados em Downloads")));
        content->sizeHint();
        list->setFixedHeight(40);
        return content;
    });
    ASSERT_TRUE(scenes.open("confirm-transfer"));
    QWidget* window = scenes.window("confirm-transfer");
    const QSize opened = window->size();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    testing::molduraNoX(*window);
    EXPECT_EQ(window->size(), opened);
    // Laid out with the list's 40 px, not with the height it would ask for itself.
    EXPECT_LT(opened.height(), list->sizeHint().height()) << opened.height();
}

// The first window opens without waiting on the window manager: it is placed
// with a frame the window manager has not told yet (an estimate; nothing to ask
// without one), shown at once, and centred with its real frame once the window
// manager has framed it (left where it is when that is a few points off). Its figures are printed:
// from asked to shown, and the longest the main thread was held meanwhile.
TEST(WindowScenes, TheFirstWindowOpensAtOnceAndIsCentredOnceFramed) {
    forgetFrames();
    Contents contents;
    contents.fixed = QSize(420, 300);
    QElapsedTimer clock;
    clock.start();
    WindowScenes scenes(contents.factory());
    ASSERT_TRUE(scenes.open("novidades"));
    const qint64 opened = clock.elapsed();
    // Nothing waited for the window manager: its word on the frame, if it gives
    // one, is not in yet.
    EXPECT_EQ(frameKnown(false), !testing::haGerenciadorX());
    QPointer<QWidget> window = scenes.window("novidades");
    ASSERT_TRUE(window);

    const QRect free = testing::livreNoX();
    // Left where it opened once framed when its frame is off the centre by no
    // more than a few points (the borders of a frame it was not sized for).
    const int slack = qCeil(6 * window->devicePixelRatioF()) + 1;
    qint64 longest = opened;
    qint64 shown = -1;
    std::optional<QRect> frame;
    const bool centred = handleEventsUntil(
        [&] {
            if (shown < 0 && window->windowHandle()->isExposed())
                shown = clock.elapsed();
            frame = testing::molduraNoX(*window, false);
            return shown >= 0 && frameKnown(false) && frame &&
                   std::abs(frame->center().x() - free.center().x()) <= slack &&
                   std::abs(frame->center().y() - free.center().y()) <= slack;
        },
        longest);
    std::cout << "[ figures  ] first window under " << windowManagerName() << ": shown " << shown
              << " ms after it was asked for (open() " << opened
              << " ms), centred with its frame after " << clock.elapsed()
              << " ms; longest hold of the main thread " << longest << " ms\n";
    ASSERT_TRUE(frame);
    EXPECT_TRUE(centred) << frame->x() << "," << frame->y() << " " << frame->width() << "x"
                         << frame->height() << " in " << free.width() << "x" << free.height()
                         << " at " << free.x() << "," << free.y();
    // No window of the resizable kind was framed: openbox told its frame when
    // asked, fluxbox never does.
    const std::string_view manager = windowManagerName();
    if (manager == "openbox") {
        EXPECT_TRUE(handleEventsUntil([] { return frameKnown(true); }, longest));
    } else if (manager == "fluxbox") {
        EXPECT_FALSE(frameKnown(true));
    }
}

struct LearntFrame {
    QMargins frame;
    qreal scale = 1;
};

// The frame the window manager puts around a fixed-size window, learnt from
// one opened and closed, and the screen's scale.
std::optional<LearntFrame> learnFixedFrame(WindowScenes& scenes) {
    if (!scenes.open("about"))
        return std::nullopt;
    QPointer<QWidget> window = scenes.window("about");
    if (!QTest::qWaitForWindowExposed(window))
        return std::nullopt;
    testing::molduraNoX(*window);
    qint64 longest = 0;
    if (!handleEventsUntil([] { return frameKnown(false); }, longest))
        return std::nullopt;
    const LearntFrame learnt{extentsOnX(*window), window->devicePixelRatioF()};
    closeAndWait(scenes, "about");
    return learnt;
}

// A window sized to its content takes all the room its screen's free area has
// beside the window manager's frame, to the pixel at every scale: a content as
// tall as that room opens whole, one point taller takes the whole height and
// scrolls; both frames stay inside the free area.
TEST(WindowScenes, AContentAsTallAsTheRoomOpensWhole) {
    Contents contents;
    contents.fixed = QSize(300, 100);
    WindowScenes scenes(contents.factory());
    const std::optional<LearntFrame> learnt = learnFixedFrame(scenes);
    ASSERT_TRUE(learnt);
    const auto [frame, scale] = *learnt;
    QPointer<QWidget> window;

    const QRect free = testing::livreNoX();
    const int room = int((free.height() - frame.top() - frame.bottom()) / scale);
    for (const int height : {room, room + 1}) {
        SCOPED_TRACE(height);
        contents.fixed = QSize(300, height);
        ASSERT_TRUE(scenes.open("about"));
        window = scenes.window("about");
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        std::optional<QRect> onX = testing::molduraNoX(*window);
        ASSERT_TRUE(onX);
        EXPECT_TRUE(free.contains(*onX))
            << onX->x() << "," << onX->y() << " " << onX->width() << "x" << onX->height();
        const auto* fit =
            window->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(fit, nullptr);
        if (height == room) {
            EXPECT_EQ(fit->verticalScrollBar()->maximum(), 0) << "scrolls in " << free.height();
        } else {
            EXPECT_GT(fit->verticalScrollBar()->maximum(), 0);
            EXPECT_GE(onX->height(), free.height() - 1) << "in " << free.height();
        }
        closeAndWait(scenes, "about");
    }
}

// Opens "about", a window of a fixed size, before the window manager has said
// that kind's frame: only the other kind's is known, with a grip taller than
// this kind's bottom by some points. Its content is `beyond` points taller than
// the room the frame it gets leaves. Answers the free area, or nothing where
// no window could be framed and opened.
std::optional<QRect> openSizedForTheOtherKindsFrame(WindowScenes& scenes, Contents& contents,
                                                    int beyond) {
    const std::optional<LearntFrame> learnt = learnFixedFrame(scenes);
    if (!learnt)
        return std::nullopt;
    const auto [frame, scale] = *learnt;
    forgetFrames();
    rememberFrame(frame + QMargins(0, 0, 0, qCeil(6 * scale)), true);
    const QRect free = testing::livreNoX();
    contents.fixed =
        QSize(300, int((free.height() - frame.top() - frame.bottom()) / scale) + beyond);
    if (!scenes.open("about"))
        return std::nullopt;
    return free;
}

// Where the frame it was sized for leaves its content a few pixels short and
// the frame it gets does not, it is sized again once framed, whole, without a
// scroll bar.
TEST(WindowScenes, AWindowSizedForALargerFrameThanItGotDoesNotScrollForIt) {
    if (!testing::haGerenciadorX())
        GTEST_SKIP() << "no window manager frames the window";
    Contents contents;
    contents.fixed = QSize(300, 100);
    WindowScenes scenes(contents.factory());
    const std::optional<QRect> free = openSizedForTheOtherKindsFrame(scenes, contents, 0);
    ASSERT_TRUE(free);
    QPointer<QWidget> window = scenes.window("about");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    const auto* fit =
        window->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fit, nullptr);
    std::optional<QRect> onX;
    qint64 longest = 0;
    EXPECT_TRUE(handleEventsUntil(
        [&] {
            onX = testing::molduraNoX(*window, false);
            return fit->verticalScrollBar()->maximum() == 0 && onX && free->contains(*onX);
        },
        longest))
        << "scrolls " << fit->verticalScrollBar()->maximum() << " px";
    ASSERT_TRUE(onX);
    EXPECT_TRUE(free->contains(*onX))
        << onX->x() << "," << onX->y() << " " << onX->width() << "x" << onX->height();
    EXPECT_EQ(contents.last->height(), contents.fixed.height());
    closeAndWait(scenes, "about");
}

// Where its content is taller than that room by far more than the grip, the
// room the frame it gets leaves would not end its scrolling: once framed, it
// keeps the size it showed with.
TEST(WindowScenes, AWindowThatScrollsAnywayIsNotSizedAgainForAFrameSmallerThanItsOwn) {
    if (!testing::haGerenciadorX())
        GTEST_SKIP() << "no window manager frames the window";
    Contents contents;
    contents.fixed = QSize(300, 100);
    WindowScenes scenes(contents.factory());
    ASSERT_TRUE(openSizedForTheOtherKindsFrame(scenes, contents, 60));
    QPointer<QWidget> window = scenes.window("about");
    ASSERT_TRUE(window);
    const QSize shown = window->size();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    qint64 longest = 0;
    ASSERT_TRUE(handleEventsUntil([] { return frameKnown(false); }, longest))
        << "the window manager never framed it";
    // Past the wait a window sized again takes before it is placed.
    QElapsedTimer settled;
    settled.start();
    handleEventsUntil([&] { return window->size() != shown || settled.elapsed() > 600; }, longest);
    EXPECT_EQ(window->size(), shown)
        << "sized again once framed, from " << shown.width() << "x" << shown.height() << " to "
        << window->width() << "x" << window->height();
    const auto* fit =
        window->findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_NE(fit, nullptr);
    EXPECT_GT(fit->verticalScrollBar()->maximum(), 0);
    closeAndWait(scenes, "about");
}

// A window the person left flush against the bottom-right corner of the free
// area comes back there, to the pixel, at every scale.
TEST(WindowScenes, AWindowLeftFlushAgainstTheEdgesComesBackThere) {
    Contents contents;
    WindowScenes scenes(contents.factory());
    ASSERT_TRUE(scenes.open("transfers"));
    QPointer<QWidget> window = scenes.window("transfers");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    testing::molduraNoX(*window);
    const QMargins frame = extentsOnX(*window);
    const qreal scale = window->devicePixelRatioF();
    const QRect free = testing::livreNoX();
    // A size the window manager gives to the pixel (its steps, a point rounded,
    // count from the window's base size), whose flush place a point of the scale
    // reaches (at 150 % one pixel in three is between two points), and that place.
    const auto reached = [scale](int pixel) -> std::optional<int> {
        for (int point = int(pixel / scale) - 1; point <= int(pixel / scale) + 1; ++point) {
            if (qRound(point * scale) == pixel)
                return point;
        }
        return std::nullopt;
    };
    const int step = qRound(scale);
    const QSize base = window->baseSize();
    const auto given = [&](int points, int basePoints) {
        return (qRound(points * scale) - qRound(basePoints * scale)) % step == 0;
    };
    std::optional<QPoint> flush;
    for (QSize size = window->size(); !flush && size.width() < window->width() + 12;
         size += QSize(1, 1)) {
        const std::optional<int> x =
            reached(free.right() + 1 - qRound(size.width() * scale) - frame.left() - frame.right());
        const std::optional<int> y = reached(free.bottom() + 1 - qRound(size.height() * scale) -
                                             frame.top() - frame.bottom());
        if (x && y && given(size.width(), base.width()) && given(size.height(), base.height())) {
            window->resize(size);
            flush = QPoint(*x, *y);
        }
    }
    ASSERT_TRUE(flush);
    window->windowHandle()->setFramePosition(*flush);
    qint64 longest = 0;
    const auto atTheCorner = [&] {
        const std::optional<QRect> onX = testing::molduraNoX(*window, false);
        return onX && onX->bottomRight() == free.bottomRight();
    };
    // There on the X server, and in Qt's record as a move by the person would be
    // (rounded from the client area's place and the frame's each on its own).
    ASSERT_TRUE(handleEventsUntil(
        [&] { return atTheCorner() && (window->pos() - *flush).manhattanLength() <= 2; }, longest));
    closeAndWait(scenes, "transfers");

    ASSERT_TRUE(scenes.open("transfers"));
    window = scenes.window("transfers");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    testing::molduraNoX(*window);
    EXPECT_TRUE(handleEventsUntil(atTheCorner, longest));
    const QRect back = testing::molduraNoX(*window, false).value_or(QRect());
    EXPECT_EQ(back.bottomRight(), free.bottomRight())
        << back.x() << "," << back.y() << " " << back.width() << "x" << back.height();
}

// The first window of the run, before the window manager has framed any (its
// frame an estimate until then), and every opening after it: the whole frame
// inside the free area, placed by its frame (north-west gravity) at every
// opening, and never moved after it shows, also while it is sized again for the
// frame it got (by a pixel at most then, a fractional scale's rounding of the
// client area's place; and back where it showed at once, under a window manager
// that never says its frame), where it settles however busy the machine. A
// window as tall as the free area is the one a wrong frame pushes out of it; one
// as large as the free area both ways is the one a window manager may hold
// maximised.
TEST(WindowScenes, EveryOpeningIsPlacedOnceFromTheFirstWindowOfTheRun) {
    struct Case {
        const char* id;
        QSize minimumContent;
    };
    const Case cases[] = {
        {"settings", {420, 3000}},
        {"transfers", {300, 200}},
        {"organizar-aparelhos", {500, 3000}},
        {"mirror", {3000, 3000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        forgetFrames();
        Contents contents;
        contents.minimum = c.minimumContent;
        WindowScenes scenes(contents.factory());
        // As in the application, which asks at its start: a window manager that
        // says what frame it draws has said so before the person opens a window.
        if (const std::string_view manager = windowManagerName();
            manager == "openbox" || manager == "xfwm4") {
            qint64 longest = 0;
            ASSERT_TRUE(handleEventsUntil([] { return frameKnown(true); }, longest));
        }
        const bool frameWasKnown = frameKnown(true);
        for (int opening = 1; opening <= 3; ++opening) {
            SCOPED_TRACE(opening);
            ASSERT_TRUE(scenes.open(c.id));
            QPointer<QWidget> window = scenes.window(c.id);
            testing::LugaresDaMoldura places(*window);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
            QStringList moves = places.movimentos(150, opening == 1 ? 1 : 0);
            if (opening == 1 && !frameWasKnown && !moves.isEmpty()) {
                // A window manager that never says what frame it draws (fluxbox)
                // may read the first window's new size by the gravity of the
                // place asked for after it, on a busy machine: the frame back
                // where it showed is all that is asked then, which the same
                // busy machine may delay past the moves read.
                const bool back = places.devolta(2000);
                moves = places.movimentos(150, 1);
                EXPECT_TRUE(back) << moves.join(QLatin1Char('\n')).toStdString();
                std::cout << "[ figures  ] " << c.id << ", first window under "
                          << windowManagerName() << ": "
                          << moves.join(QStringLiteral("; ")).toStdString() << "\n";
            } else {
                EXPECT_EQ(moves.join(QLatin1Char('\n')).toStdString(), "");
            }
            if (opening == 1 && !frameWasKnown) {
                // The run's first window is sized again once framed, and placed
                // by its frame again once the window manager has taken that
                // size, which a busy machine delays: it is read once settled
                // there (5 s at most; the checks below tell what was left).
                qint64 longest = 0;
                handleEventsUntil(
                    [&] {
                        const std::optional<QRect> onX = testing::molduraNoX(*window, false);
                        return testing::dicasNoX(*window).gravidade == XCB_GRAVITY_NORTH_WEST &&
                               onX && testing::livreNoX().contains(*onX);
                    },
                    longest);
            }
            EXPECT_EQ(testing::dicasNoX(*window).gravidade, XCB_GRAVITY_NORTH_WEST);
            const std::optional<QRect> frame = testing::molduraNoX(*window, false);
            ASSERT_TRUE(frame);
            EXPECT_TRUE(testing::livreNoX().contains(*frame))
                << frame->x() << "," << frame->y() << " " << frame->width() << "x"
                << frame->height() << " in " << testing::livreNoX().width() << "x"
                << testing::livreNoX().height();
            closeAndWait(scenes, c.id);
        }
    }
}

// After the run's first window, every window shows at its place and size
// whatever window showed before it, also the first one of the other kind (one
// the person can resize after one of a fixed size, and the other way round),
// whose frame a window manager that never says its frames (fluxbox) has not
// put around any window yet: it is neither moved nor sized again once framed.
// Its size hints say it is placed by its frame (north-west gravity).
TEST(WindowScenes, AWindowOfTheOtherKindShowsAtItsPlaceAndSize) {
    struct Case {
        const char* first;
        const char* then;
    };
    const Case cases[] = {
        {"pairing", "transfers"},
        {"confirm-quickshare", "transfers"},
        {"novidades", "settings"},
        {"transfers", "about"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.first) + " then " + c.then);
        forgetFrames();
        WindowScenes scenes([](const std::string& id) -> QWidget* {
            auto* label = new QLabel(QString::fromStdString(id));
            if (findWindowScene(id)->sizing == WindowScene::Sizing::content)
                label->setFixedSize(360, 240);
            else
                label->setMinimumSize(420, 300);
            return label;
        });
        ASSERT_TRUE(scenes.open(c.first));
        QPointer<QWidget> first = scenes.window(c.first);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(first));
        testing::molduraNoX(*first);
        qint64 longest = 0;
        if (testing::haGerenciadorX()) {
            const bool kind = resizable(*first);
            ASSERT_TRUE(handleEventsUntil([kind] { return frameKnown(kind); }, longest));
        }
        closeAndWait(scenes, c.first);

        ASSERT_TRUE(scenes.open(c.then));
        QPointer<QWidget> window = scenes.window(c.then);
        testing::LugaresDaMoldura places(*window);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
        // Long enough for a frame read, a size asked again and its answer.
        EXPECT_EQ(places.movimentos(400, 0, true).join(QLatin1Char('\n')).toStdString(), "");
        EXPECT_EQ(testing::dicasNoX(*window).gravidade, XCB_GRAVITY_NORTH_WEST);
        const std::optional<QRect> frame = testing::molduraNoX(*window, false);
        ASSERT_TRUE(frame);
        EXPECT_TRUE(testing::livreNoX().contains(*frame))
            << frame->x() << "," << frame->y() << " " << frame->width() << "x" << frame->height();
        closeAndWait(scenes, c.then);
    }
}

TEST(WindowScenes, CentredTheFirstTimeThenBackWhereItWasLeft) {
    Contents contents;
    contents.fixed = QSize(300, 200);
    WindowScenes scenes(contents.factory());
    ASSERT_TRUE(scenes.open("about"));
    QWidget* window = scenes.window("about");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    // The frame, title bar included, as it stands on the screen: centred, or a
    // few points off when the window manager framed it with another frame than
    // it was sized for (it does not move for that).
    const QRect frame = testing::molduraNoX(*window).value_or(window->frameGeometry());
    const int slack = qCeil(6 * window->devicePixelRatioF()) + 1;
    EXPECT_LE(std::abs(frame.center().x() - testing::livreNoX().center().x()), slack)
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();
    EXPECT_LE(std::abs(frame.center().y() - testing::livreNoX().center().y()), slack)
        << frame.x() << "," << frame.y() << " " << frame.width() << "x" << frame.height();

    window->move(40, 50);
    const QPoint left = window->pos();
    scenes.close("about");
    flushDeletes();
    ASSERT_TRUE(scenes.open("about"));
    EXPECT_EQ(scenes.window("about")->pos(), left);
}

}  // namespace
}  // namespace quorveline::app
