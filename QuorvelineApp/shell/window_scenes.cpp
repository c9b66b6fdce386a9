#include "QuorvelineApp/shell/window_scenes.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <optional>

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
    // The free area a window that sizes itself to its content stays inside as it grows.
    void keepInside(const QRect& area) { area_ = area; }
    // The window manager's frame the window was sized for. Once the window
    // manager has framed the window, its frame is remembered for the windows to
    // come, and this one is told when it was sized for another.
    void sizedFor(const QMargins& frame) { sizedFor_ = frame; }
    // Where the frame's top-left, title bar included, is put when the window shows.
    void placedAt(const QPoint& frameTopLeft) { placedAt_ = frameTopLeft; }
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
            case QEvent::Paint:
                checkFrame();
                break;
            default:
                break;
        }
        return done;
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
            onClose_(QRect(pos(), size()));
        QWidget::closeEvent(event);
    }

    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        if (!isVisible())
            return;
        if (!framed_) {
            // Until the window manager has framed the window, Qt sends a new size
            // with the client area's place, and the window manager would put the
            // title bar above the place chosen for the frame: that place is sent
            // again, by the frame.
            if (area_.isValid())
                placedAt_ = keptInside(QRect(placedAt_, size().grownBy(sizedFor_)), area_);
            if (!frameOnX(*windowHandle()))
                windowHandle()->setFramePosition(placedAt_);
            return;
        }
        const QRect frame = frameGeometry();
        if (const QPoint inside = area_.isValid() ? keptInside(frame, area_) : frame.topLeft();
            inside != frame.topLeft())
            move(inside);
    }

  private:
    // Once the window manager has framed the shown window (and Qt knows its
    // frame), the frame is remembered for the windows to come; the window goes
    // back where it was placed if it is not there, on the X server or in Qt's
    // record (which misses the window manager's last word on the place when it
    // changed the size while framing); and it is sized again when it was sized
    // for another frame.
    void checkFrame() {
        if (framed_ || !isVisible() || !windowHandle())
            return;
        QMargins frame = windowHandle()->frameMargins();
        QPoint onScreen = frameGeometry().topLeft();
        if (const std::optional<FrameOnX> onX = frameOnX(*windowHandle())) {
            if (!onX->extents.isNull() && frame.isNull())
                return;
            const qreal ratio = devicePixelRatio();
            frame = logicalFrame(onX->extents, ratio);
            onScreen = QPoint(qRound(onX->frame.x() / ratio), qRound(onX->frame.y() / ratio));
        } else if (frame.isNull()) {
            return;
        }
        framed_ = true;
        rememberFrame(frame, resizable(*this));
        const auto away = [this](QPoint p) { return (p - placedAt_).manhattanLength() > 2; };
        if (away(onScreen) || away(frameGeometry().topLeft()))
            move(placedAt_);
        if (frame != sizedFor_ && onFramed_)
            onFramed_();
    }

    std::function<void(const QRect&)> onClose_;
    std::function<void()> onFramed_;
    QPointer<QWidget> content_;
    bool byProgram_ = false;
    bool answered_ = false;
    bool framed_ = false;
    QMargins sizedFor_;
    QPoint placedAt_;
    QRect area_;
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
            areas.push_back({primary->geometry(), usableArea(*primary)});
        for (QScreen* screen : screens) {
            if (screen != primary)
                areas.push_back({screen->geometry(), usableArea(*screen)});
        }
        return areas;
    };
}

WindowScenes::~WindowScenes() {
    for (auto& [id, window] : windows_)
        delete window.data();
}

QWidget* WindowScenes::window(const std::string& id) const {
    auto it = windows_.find(id);
    return it == windows_.end() ? nullptr : it->second.data();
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

    window->placedAt(window->pos());
    showFramedAt(*window, window->pos());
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

QPoint WindowScenes::placement(const QRect& frame, const std::vector<ScreenArea>& screens) {
    if (screens.empty())
        return frame.topLeft();
    const ScreenArea& first = screens.front();
    QRect placed = frame;
    // The screen a window is on is the one holding its centre.
    if (!first.geometry.contains(frame.center()))
        placed.moveCenter(first.available.center());
    return keptInside(placed, first.available);
}

void WindowScenes::place(QWidget* window) const {
    if (!window || !screens_)
        return;
    // By its frame, title bar included.
    window->move(
        placement(QRect(window->pos(), window->size().grownBy(frameAllowance(resizable(*window)))),
                  screens_()));
}

void WindowScenes::refit(const std::string& id) {
    auto* window = static_cast<SceneWindow*>(this->window(id));
    const WindowScene* scene = findWindowScene(id);
    auto* fit = window
                    ? window->findChild<FittingScrollArea*>(QString(), Qt::FindDirectChildrenOnly)
                    : nullptr;
    if (!scene || !fit)
        return;
    fitToScreen(*window, *fit, *scene);
    place(window);
}

void WindowScenes::fitToScreen(QWidget& window, FittingScrollArea& fit, const WindowScene& scene) {
    const auto last = lastGeometry_.find(scene.id);
    const bool reopened = last != lastGeometry_.end();
    const std::vector<ScreenArea> screens = screens_ ? screens_() : std::vector<ScreenArea>{};
    // A window sized to its content is of a fixed size.
    const QMargins frame = frameAllowance(scene.sizing != Sizing::content);
    static_cast<SceneWindow&>(window).sizedFor(frame);
    // No larger than the first screen's free area, where place() puts every window.
    QSize room(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    if (!screens.empty()) {
        room = roomInside(screens.front().available, frame);
        fit.setLimit(room);
    }
    // Laid out first: the sizes below are the ones it shows at, never below
    // what its content needs.
    layOutWhole(window);

    switch (scene.sizing) {
        case Sizing::content:
            window.layout()->setSizeConstraint(QLayout::SetFixedSize);
            window.adjustSize();
            if (!screens.empty())
                static_cast<SceneWindow&>(window).keepInside(screens.front().available);
            break;
        case Sizing::defaultSize: {
            const QSize wanted = reopened ? last->second.size() : QSize(scene.width, scene.height);
            window.resize(wanted.boundedTo(room));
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
            window.resize(hint.width(),
                          std::clamp(wanted, lowest, std::max(lowest, room.height())));
            break;
        }
        case Sizing::defaultSizeOverContent: {
            const QSize minimum = window.minimumSizeHint().expandedTo(QSize(0, 0));
            window.setMinimumSize(minimum);
            const QSize wanted = reopened ? last->second.size() : QSize(scene.width, scene.height);
            window.resize(wanted.expandedTo(minimum).boundedTo(room));
            break;
        }
    }
}

void WindowScenes::applySizing(QWidget& window, FittingScrollArea& fit, const WindowScene& scene) {
    fitToScreen(window, fit, scene);
    // Placed by its frame's top-left, title bar included.
    const std::vector<ScreenArea> screens = screens_ ? screens_() : std::vector<ScreenArea>{};
    if (const auto last = lastGeometry_.find(scene.id); last != lastGeometry_.end()) {
        window.move(last->second.topLeft());
    } else if (scene.centred && !screens.empty()) {
        QRect frame(QPoint(0, 0), window.size().grownBy(frameAllowance(resizable(window))));
        frame.moveCenter(screens.front().available.center());
        window.move(frame.topLeft());
    }
    // A window left on another screen (or one gone since) comes back to the
    // first; none sticks out of the free area.
    place(&window);
}

}  // namespace quorveline::app
