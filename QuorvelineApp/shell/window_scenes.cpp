#include "QuorvelineApp/shell/window_scenes.h"

#include <QAbstractScrollArea>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <QtMath>
#include <algorithm>
#include <optional>
#include <utility>

#include "QuorvelineApp/shell/frame_extents_x11.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/shell/window_content.h"

namespace quorveline::app {

namespace {

using Sizing = WindowScene::Sizing;

// Lays out a window that is not shown yet from what its widgets hold now, the
// innermost first. Qt lays out the widgets of a hidden window only once it
// shows: until then a layout that fixes its widget's size (a content held at
// its ideal size) keeps the size of its last lay-out, and a parent the hints
// its children had then, before a list was given its height or a label its
// text. The window would show at that size and take its own right after, while
// the window manager places it.
void layOutWhole(QWidget& window) {
    window.ensurePolished();
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    // Each widget is listed before the widgets inside it.
    std::reverse(widgets.begin(), widgets.end());
    widgets.push_back(&window);
    for (QWidget* widget : widgets) {
        widget->updateGeometry();
        if (QLayout* layout = widget->layout()) {
            layout->invalidate();
            layout->activate();
        }
    }
}

// How many times a window's frame is read before the window manager has framed
// it (at its showing, moves and resizes, and when the X server reports the frame
// set): a window manager that never frames it, or never says so, is not asked
// for good.
constexpr int kFrameReads = 24;

// How far off the centre (points) a window that opened centred may be left once
// the window manager framed it with another frame than it was sized for: the
// difference of a frame's borders, not of a title bar.
constexpr int kCentringSlack = 6;

// How long a window sized again waits for the window manager to take its size
// before it is placed by its frame all the same.
constexpr int kPlaceAfterSizeMs = 250;

// Resizes a window to a size the window manager then gives it to the pixel.
void resizeTo(QWidget& window, const QSize& size) {
    baseSizeFor(window, size);
    window.resize(size);
}

// The top-level frame around a scene's content; it reports its geometry when it
// closes, so the next opening comes back where the user left it.
class SceneWindow final : public QWidget {
  public:
    SceneWindow(std::function<void(const QRect&)> onClose, std::function<void()> onFramed)
        : QWidget(nullptr, Qt::Window),
          onClose_(std::move(onClose)),
          onFramed_(std::move(onFramed)) {
        setAttribute(Qt::WA_DeleteOnClose);
    }

    void setContent(QWidget* content) { content_ = content; }
    // The free area of the screen the window opens on; a window that sizes
    // itself to its content (`keep`) stays inside it as it grows.
    void openOn(const FreeArea& area, bool keep) {
        area_ = area;
        keepInside_ = keep;
    }
    // The window manager's frame (in the screen's pixels) the window was sized
    // for, and whether that frame was an upper bound (the other kind's, with
    // room for a grip). Once the window manager has framed the window, its
    // frame is remembered for the windows to come, and this one is told when it
    // was sized for another that it does not fit.
    void sizedFor(const QMargins& frame, bool atMost) {
        sizedFor_ = frame;
        sizedForAtMost_ = atMost;
    }
    const QMargins& frameSizedFor() const { return sizedFor_; }
    // Where the frame's top-left, title bar included, is put when the window
    // shows; whether that is the free area's centre.
    void placedAt(const QPoint& frameTopLeft, bool centred) {
        placedAt_ = frameTopLeft;
        centred_ = centred;
    }
    const QPoint& placed() const { return placedAt_; }
    bool centred() const { return centred_; }
    // Puts the frame's top-left, title bar included, at that point: asked of
    // the window manager by the frame (north-west gravity) even where the frame
    // stands already, so every later move, the person's or another program's,
    // is read the same way.
    void moveFrameTo(const QPoint& frameTopLeft) {
        placedAt_ = frameTopLeft;
        QWindow* handle = windowHandle();
        if (!handle || !isVisible()) {
            move(frameTopLeft);
            return;
        }
        // By the frame, to the pixel: Qt's own place for the client area is
        // rounded at a fractional scale. Its frame read again first, if the
        // window manager changed it.
        handle->frameMargins();
        handle->setFramePosition(frameTopLeft);
    }
    // Before a shown window is sized again. Qt asks for a new size with the
    // client area's place it keeps (static gravity), and after a move by the
    // frame it keeps the frame's place as the client area's until the window
    // manager says otherwise, which one that put the frame where it was asked
    // may never do: the new size would lift the title bar off by its height.
    // Qt is told where the client area stands on the X server first, by a
    // request to that very place.
    void holdClientPlace() {
        QWindow* handle = windowHandle();
        if (!handle || !isVisible())
            return;
        const std::optional<FrameOnX> onX = frameOnX(*handle);
        if (!onX)
            return;
        const QPoint client = mapping().pointAt(onX->frame.topLeft() +
                                                QPoint(onX->extents.left(), onX->extents.top()));
        if (handle->position() != client)
            handle->setPosition(client);
    }
    // Puts the frame's top-left at that point once the window manager has taken
    // the size just asked for (at once when it holds that size already, at the
    // latest after a bound). Qt asks for a size by the client area's place
    // (static gravity) and for a place by the frame's (north-west): a window
    // manager that reads the hints when it gets to a request, not when they
    // were set, would read the first request by the second's gravity and put
    // the frame where the client area goes, for a moment.
    void placeOnceSized(const QPoint& frameTopLeft) {
        pendingPlace_ = frameTopLeft;
        QWindow* handle = windowHandle();
        const std::optional<FrameOnX> onX =
            handle && isVisible() ? frameOnX(*handle) : std::nullopt;
        if (!onX || nearSize(onX->frame.marginsRemoved(onX->extents).size(), sizeOnX())) {
            placeNow();
            return;
        }
        QTimer::singleShot(kPlaceAfterSizeMs, this, [this] { placeNow(); });
    }
    // Whether the window manager holds the window maximised or full screen: its
    // frame then is not the one it puts around a window of its kind.
    bool heldWhole() const {
        return (windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen)) ||
               (windowHandle() && heldWholeOnX(*windowHandle()));
    }
    // The program closes the window: its content is not asked.
    void closeByProgram() {
        byProgram_ = true;
        close();
        byProgram_ = false;
    }

  protected:
    bool event(QEvent* event) override {
        const bool done = QWidget::event(event);
        switch (event->type()) {
            case QEvent::Show:
            case QEvent::Move:
            case QEvent::Resize:
                checkFrame();
                break;
            default:
                break;
        }
        return done;
    }

    bool nativeEvent(const QByteArray& eventType, void* message, qintptr* result) override {
        // The window manager took the size asked for: the place follows.
        if (const std::optional<QSize> size =
                pendingPlace_ ? configuredSize(eventType, message, winId()) : std::nullopt;
            size && nearSize(*size, sizeOnX())) {
            QMetaObject::invokeMethod(
                this, [this] { placeNow(); }, Qt::QueuedConnection);
        } else if (checkPlace_ && configuredSize(eventType, message, winId())) {
            QMetaObject::invokeMethod(
                this, [this] { checkPlace(); }, Qt::QueuedConnection);
        }
        // Read once Qt has taken the event in too.
        if (!framed_ && !checkPending_ && framingEvent(eventType, message)) {
            checkPending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    checkPending_ = false;
                    checkFrame();
                },
                Qt::QueuedConnection);
        }
        return QWidget::nativeEvent(eventType, message, result);
    }

    void closeEvent(QCloseEvent* event) override {
        // The title bar's close (or the window manager's) is the user's answer
        // for content that has one.
        if (!byProgram_ && !answered_) {
            answered_ = true;
            if (auto* answering = dynamic_cast<ClosedByUser*>(content_.data());
                answering && answering->closedByUser()) {
                answered_ = false;
                event->ignore();
                return;
            }
        }
        if (onClose_)
            onClose_(QRect(leftAt(), size()));
        QWidget::closeEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!isVisible())
            return;
        // A window manager that took a fixed size down to a step of the size
        // hints (their base was another size then) is asked for it again, once.
        if (const QSize fixed = minimumSize();
            fixed == maximumSize() && size() != fixed && askedAgain_ != fixed) {
            askedAgain_ = fixed;
            baseSizeFor(*this, fixed);
            holdClientPlace();
            resize(fixed);
            if (framed_)
                placeOnceSized(frameTopLeft());
        }
        if (!framed_) {
            // Until the window manager has framed the window, Qt sends a new size
            // with the client area's place, and the window manager would put the
            // title bar above the place chosen for the frame: that place is sent
            // again, by the frame.
            if (keepInside_)
                placedAt_ = keptInside(placedAt_, size(), sizedFor_, area_);
            if (readsLeft_ > 0) {
                --readsLeft_;
                if (!frameOnX(*windowHandle()))
                    windowHandle()->setFramePosition(placedAt_);
            }
            return;
        }
        if (!keepInside_ || keptInside(pos(), size(), sizedFor_, area_) == pos())
            return;
        // Qt's place is rounded at a fractional scale: the X server's decides.
        const QPoint at = frameTopLeft();
        if (const QPoint inside = keptInside(at, size(), sizedFor_, area_); inside != at)
            moveFrameTo(inside);
    }

  private:
    // Where the frame was left: the X server's place, to the pixel, unless Qt's
    // own record (rounded at a fractional scale) is further than rounding away
    // (a move asked for that the window manager has not made yet).
    QPoint leftAt() const {
        const QPoint recorded = pos();
        const QPoint onX = frameTopLeft();
        return (onX - recorded).manhattanLength() <= 2 ? onX : recorded;
    }

    // The frame's top-left as the X server holds it (Qt's own record is rounded
    // at a fractional scale, and may miss the window manager's last move).
    QPoint frameTopLeft() const {
        if (QWindow* handle = windowHandle(); handle && isVisible()) {
            if (const std::optional<FrameOnX> onX = frameOnX(*handle))
                return mapping().pointAt(onX->frame.topLeft());
        }
        return pos();
    }

    // How the window's device-independent pixels land on its screen's.
    FreeArea mapping() const {
        return area_.isValid() ? area_ : FreeArea(QRect(), devicePixelRatio(), QPoint());
    }

    // Once the window manager has framed the shown window, the frame is
    // remembered for the windows to come; the window goes back where it was
    // placed if it is not there, on the X server or in Qt's record (which misses
    // the window manager's last word on the place when it changed the size while
    // framing); and it is sized and placed again when it was sized for another
    // frame. Read a bounded number of times: never waited for.
    void checkFrame() {
        if (framed_ || !isVisible() || !windowHandle())
            return;
        if (readsLeft_ <= 0 || !windowManagerOnX()) {
            // Nothing more to learn: no X server, or a window manager that does
            // not say what it framed the window with.
            framed_ = true;
            return;
        }
        --readsLeft_;
        const std::optional<FrameOnX> onX = frameOnX(*windowHandle());
        if (!onX)
            return;
        framed_ = true;
        if (!heldWhole())
            rememberFrame(onX->extents, resizable(*this));
        // A frame no larger on any side than the one the window was sized for,
        // when that one was the other kind's with room for a grip, leaves the
        // window inside the free area where it showed: it is not sized again
        // (nor moved) for the few pixels of room it leaves, unless its content
        // scrolls only for want of them. Content that scrolls further scrolls
        // either way, and the window keeps the size it showed with.
        const bool within =
            sizedForAtMost_ && onX->extents.left() <= sizedFor_.left() &&
            onX->extents.top() <= sizedFor_.top() && onX->extents.right() <= sizedFor_.right() &&
            onX->extents.bottom() <= sizedFor_.bottom() &&
            !scrollsOnlyForWantOf(QSize(
                sizedFor_.left() + sizedFor_.right() - onX->extents.left() - onX->extents.right(),
                sizedFor_.top() + sizedFor_.bottom() - onX->extents.top() - onX->extents.bottom()));
        if (onX->extents != sizedFor_ && !within && !heldWhole() && onFramed_) {
            onFramed_();
            return;
        }
        const auto away = [](QPoint a, QPoint b) { return (a - b).manhattanLength() > 2; };
        if (away(onX->frame.topLeft(), mapping().pixelOf(placedAt_))) {
            moveFrameTo(placedAt_);
        } else if (away(frameGeometry().topLeft(), placedAt_)) {
            // In place, but not in Qt's record (a window manager that framed it
            // where it asked to be may not say where that put the client area):
            // asked again, a window manager answers with where it is.
            windowHandle()->frameMargins();
            windowHandle()->setFramePosition(placedAt_);
        }
    }

    // Whether the area that holds the content scrolls, and no further either
    // way than `room` (the screen's pixels) more would end: a pixel over, for
    // a fractional scale's rounding.
    bool scrollsOnlyForWantOf(const QSize& room) const {
        const auto* fit = findChild<QAbstractScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
        if (!fit)
            return false;
        const int down = fit->verticalScrollBar()->maximum();
        const int across = fit->horizontalScrollBar()->maximum();
        const qreal scale = devicePixelRatio();
        const auto within = [scale](int points, int pixels) {
            return points <= 0 || qCeil(points * scale) <= pixels + 1;
        };
        return (down > 0 || across > 0) && within(down, room.height()) &&
               within(across, room.width());
    }

    void placeNow() {
        if (!pendingPlace_)
            return;
        const QPoint at = *pendingPlace_;
        pendingPlace_.reset();
        moveFrameTo(at);
        checkPlace_ = at;
    }
    // Once the window manager has answered the place asked for: a frame that is
    // not there (a busy window manager that read the size before by the place's
    // gravity) is asked there again, once.
    void checkPlace() {
        if (!checkPlace_)
            return;
        const QPoint at = *checkPlace_;
        checkPlace_.reset();
        QWindow* handle = windowHandle();
        if (!handle || !isVisible())
            return;
        if (const std::optional<FrameOnX> onX = frameOnX(*handle);
            onX && onX->frame.topLeft() != mapping().pixelOf(at))
            moveFrameTo(at);
    }
    // Sizes in the screen's pixels a fractional scale's rounding apart at most.
    static bool nearSize(const QSize& a, const QSize& b) {
        return std::abs(a.width() - b.width()) <= 1 && std::abs(a.height() - b.height()) <= 1;
    }
    // The window's size in the screen's pixels, as Qt asks for it.
    QSize sizeOnX() const {
        const qreal scale = devicePixelRatio();
        return {qRound(width() * scale), qRound(height() * scale)};
    }

    std::optional<QPoint> pendingPlace_;
    std::optional<QPoint> checkPlace_;
    std::function<void(const QRect&)> onClose_;
    std::function<void()> onFramed_;
    QPointer<QWidget> content_;
    bool byProgram_ = false;
    bool answered_ = false;
    bool framed_ = false;
    bool checkPending_ = false;
    int readsLeft_ = kFrameReads;
    QSize askedAgain_;
    QMargins sizedFor_;
    bool sizedForAtMost_ = false;
    QPoint placedAt_;
    bool centred_ = false;
    FreeArea area_;
    bool keepInside_ = false;
};

}  // namespace

const std::vector<WindowScene>& windowScenes() {
    static const std::vector<WindowScene> scenes = {
        {"pairing", QT_TRANSLATE_NOOP("WindowScenes", "Parear aparelho"), Sizing::content},
        {"transfers", QT_TRANSLATE_NOOP("WindowScenes", "Transferências"), Sizing::defaultSize, 460,
         380, false},
        {"mirror", QT_TRANSLATE_NOOP("WindowScenes", "Espelhamento"), Sizing::defaultSize, 460, 620,
         false},
        {"about", QT_TRANSLATE_NOOP("WindowScenes", "Sobre o Quorveline"), Sizing::content},
        {"settings", QT_TRANSLATE_NOOP("WindowScenes", "Ajustes"), Sizing::contentWidth},
        {"organizar-aparelhos", QT_TRANSLATE_NOOP("WindowScenes", "Organizar aparelhos"),
         Sizing::defaultSizeOverContent, 1040, 860},
        {"novidades", QT_TRANSLATE_NOOP("WindowScenes", "Novidades"), Sizing::content},
        {"confirm-pairing", QT_TRANSLATE_NOOP("WindowScenes", "Pedido de pareamento"),
         Sizing::content},
        {"outgoing-pairing", QT_TRANSLATE_NOOP("WindowScenes", "Pareamento"), Sizing::content},
        {"confirm-transfer", QT_TRANSLATE_NOOP("WindowScenes", "Arquivos recebidos"),
         Sizing::content},
        {"confirm-quickshare", QT_TRANSLATE_NOOP("WindowScenes", "Quick Share"), Sizing::content},
        {"screen-setup", QT_TRANSLATE_NOOP("WindowScenes", "Preparar o monitor"), Sizing::content},
        {"screen-consent", QT_TRANSLATE_NOOP("WindowScenes", "Monitor do computador"),
         Sizing::content},
        {"screen-offer", QT_TRANSLATE_NOOP("WindowScenes", "Tablet no cabo"), Sizing::content},
    };
    return scenes;
}

const WindowScene* findWindowScene(const std::string& id) {
    for (const WindowScene& scene : windowScenes()) {
        if (id == scene.id)
            return &scene;
    }
    return nullptr;
}

WindowScenes::WindowScenes(ContentFactory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {
    screens_ = [] {
        std::vector<ScreenArea> areas;
        const QList<QScreen*> screens = QGuiApplication::screens();
        QScreen* primary = QGuiApplication::primaryScreen();
        if (primary)
            areas.push_back({primary->geometry(), freeArea(*primary)});
        for (QScreen* screen : screens) {
            if (screen != primary)
                areas.push_back({screen->geometry(), freeArea(*screen)});
        }
        return areas;
    };
    sizeWindowsToThePixel();
    placeWindowsByTheirFrames();
    // The window manager is asked now what frames it draws: its answer, if it
    // gives one, comes while the application starts, before the first window.
    frameAllowance(true);
    frameAllowance(false);
}

WindowScenes::~WindowScenes() {
    for (auto& [id, window] : windows_)
        delete window.data();
}

QWidget* WindowScenes::window(const std::string& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.data();
}

std::vector<WindowScenes::ScreenArea> WindowScenes::screens() const {
    return screens_ ? screens_() : std::vector<ScreenArea>{};
}

bool WindowScenes::open(const std::string& id) {
    if (QWidget* existing = window(id)) {
        existing->show();
        existing->raise();
        existing->activateWindow();
        return true;
    }
    const WindowScene* scene = findWindowScene(id);
    if (!scene || !factory_)
        return false;
    QWidget* content = factory_(id);
    if (!content)
        return false;

    QPointer<WindowScenes> self(this);
    auto* window = new SceneWindow(
        [self, id](const QRect& geometry) {
            if (self)
                self->lastGeometry_[id] = geometry;
        },
        [self, id] {
            if (self)
                self->refit(id);
        });
    window->setWindowTitle(QCoreApplication::translate("WindowScenes", scene->title));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    // A window no larger than the screen: what does not fit scrolls.
    auto* fit = new FittingScrollArea(content, scene->sizing == Sizing::content
                                                   ? FittingScrollArea::Mode::ideal
                                                   : FittingScrollArea::Mode::fill);
    layout->addWidget(fit);
    window->setContent(content);
    applySizing(*window, *fit, *scene);
    windows_[id] = window;

    showFramedAt(*window, window->placed());
    window->raise();
    window->activateWindow();
    return true;
}

void WindowScenes::showFramedAt(QWidget& window, const QPoint& frameTopLeft) {
    // The native window is made at the size the window keeps (nothing left for
    // polishing or the layout to change), then placed by its frame: the window
    // manager puts the frame's top-left, title bar included, at that point
    // (north-west gravity). Qt would otherwise take a place given before a size
    // change for the client area's (static gravity) and the title bar would sit
    // above it.
    layOutWhole(window);
    window.winId();
    window.windowHandle()->setFramePosition(frameTopLeft);
    // The place above is the frame's: showing must not set it again as the
    // client area's.
    window.setAttribute(Qt::WA_Moved, false);
    window.show();
}

void WindowScenes::close(const std::string& id) {
    if (auto* existing = static_cast<SceneWindow*>(window(id)))
        existing->closeByProgram();
}

QPoint WindowScenes::placement(const QPoint& frameTopLeft, const QSize& client,
                               const QMargins& frame, const std::vector<ScreenArea>& screens) {
    if (screens.empty())
        return frameTopLeft;
    const ScreenArea& first = screens.front();
    // The screen a window is on is the one holding its centre.
    const qreal scale = first.available.scale;
    const QPoint centre =
        frameTopLeft +
        QPoint(qRound((client.width() + (frame.left() + frame.right()) / scale) / 2),
               qRound((client.height() + (frame.top() + frame.bottom()) / scale) / 2));
    if (!first.geometry.contains(centre))
        return centredIn(client, frame, first.available);
    return keptInside(frameTopLeft, client, frame, first.available);
}

void WindowScenes::refit(const std::string& id) {
    auto* window = static_cast<SceneWindow*>(this->window(id));
    const WindowScene* scene = findWindowScene(id);
    auto* fit = window
                    ? window->findChild<FittingScrollArea*>(QString(), Qt::FindDirectChildrenOnly)
                    : nullptr;
    if (!scene || !fit)
        return;
    window->holdClientPlace();
    fitToScreen(*window, *fit, *scene);
    // Placed again with the frame it has, inside the free area: where it was
    // put, unless it opened centred and its frame took it further off the
    // centre than a few points (a shown window does not move for less).
    const std::vector<ScreenArea> screens = this->screens();
    const QMargins& frame = window->frameSizedFor();
    QPoint at = window->placed();
    if (window->centred() && !screens.empty()) {
        const QPoint centre = centredIn(window->size(), frame, screens.front().available);
        if (std::max(std::abs(centre.x() - at.x()), std::abs(centre.y() - at.y())) > kCentringSlack)
            at = centre;
    }
    window->placeOnceSized(placement(at, window->size(), frame, screens));
}

void WindowScenes::fitToScreen(QWidget& window, FittingScrollArea& fit, const WindowScene& scene) {
    auto& sceneWindow = static_cast<SceneWindow&>(window);
    const auto last = lastGeometry_.find(scene.id);
    const bool reopened = last != lastGeometry_.end();
    const std::vector<ScreenArea> screens = this->screens();
    // A window sized to its content is of a fixed size.
    const QMargins frame = frameAllowance(scene.sizing != Sizing::content);
    sceneWindow.sizedFor(frame, frameFromTheOtherKind(scene.sizing != Sizing::content));
    // No larger than the first screen's free area, where every window is placed.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (!screens.empty()) {
        room = roomInside(screens.front().available, frame);
        // A window the person can resize is a point narrower than the whole
        // free area: some window managers (xfwm4) hold a window that fills it
        // both ways maximised, frame it without borders, and draw their usual
        // frame around that size again once it is moved, past the screen.
        if (scene.sizing != Sizing::content)
            room.setWidth(std::max(1, room.width() - 1));
        fit.setLimit(room);
        sceneWindow.openOn(screens.front().available, scene.sizing == Sizing::content);
    }
    // Laid out first: the sizes below are the ones it shows at, never below
    // what its content needs.
    layOutWhole(window);

    switch (scene.sizing) {
        case Sizing::content:
            window.layout()->setSizeConstraint(QLayout::SetFixedSize);
            window.adjustSize();
            break;
        case Sizing::defaultSize: {
            const QSize wanted = reopened ? last->second.size() : QSize(scene.width, scene.height);
            resizeTo(window, wanted.boundedTo(room));
            break;
        }
        case Sizing::contentWidth: {
            // As large as the content asks within the room; as tall as the user
            // wants, never below the content's minimum.
            const QSize hint = window.sizeHint().boundedTo(room);
            const int lowest =
                std::clamp(window.minimumSizeHint().height(), 1, std::max(hint.height(), 1));
            window.setFixedWidth(hint.width());
            window.setMinimumHeight(lowest);
            window.setMaximumHeight(QWIDGETSIZE_MAX);
            const int wanted = reopened ? last->second.height() : hint.height();
            const QSize size(hint.width(),
                             std::clamp(wanted, lowest, std::max(lowest, room.height())));
            resizeTo(window, size);
            break;
        }
        case Sizing::defaultSizeOverContent: {
            // Never below the content's minimum, nor larger than the room: a
            // content narrower than its minimum would scroll sideways.
            const QSize minimum = window.minimumSizeHint().expandedTo(QSize(0, 0)).boundedTo(room);
            window.setMinimumSize(minimum);
            QSize wanted = reopened ? last->second.size() : QSize(scene.width, scene.height);
            wanted = wanted.expandedTo(minimum).boundedTo(room);
            // The first time, as tall as its content shows whole at that
            // width, where the room allows.
            if (!reopened)
                wanted.setHeight(std::clamp(fit.wholeHeightAt(wanted.width()), wanted.height(),
                                            std::max(wanted.height(), room.height())));
            resizeTo(window, wanted);
            break;
        }
    }
}

void WindowScenes::applySizing(QWidget& window, FittingScrollArea& fit, const WindowScene& scene) {
    fitToScreen(window, fit, scene);
    auto& sceneWindow = static_cast<SceneWindow&>(window);
    // Placed by its frame's top-left, title bar included.
    const std::vector<ScreenArea> screens = this->screens();
    const QMargins& frame = sceneWindow.frameSizedFor();
    QPoint at = window.pos();
    bool centred = false;
    if (const auto last = lastGeometry_.find(scene.id); last != lastGeometry_.end()) {
        at = last->second.topLeft();
    } else if (scene.centred && !screens.empty()) {
        at = centredIn(window.size(), frame, screens.front().available);
        centred = true;
    }
    // A window left on another screen (or one gone since) comes back to the
    // first; none sticks out of the free area.
    at = placement(at, window.size(), frame, screens);
    sceneWindow.placedAt(at, centred);
    window.move(at);
}

}  // namespace quorveline::app
