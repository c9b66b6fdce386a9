#include "QuorvelineApp/shell/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QWindow>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include "QuorvelineApp/design/giving_way.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/shell/frame_extents_x11.h"
#include "QuorvelineApp/shell/window_content.h"

namespace quorveline::app {

namespace {

// One axis of a screen: where its device-independent pixels land in its pixels.
struct Axis {
    int origin;
    qreal scale;

    int pixel(int point) const { return origin + qRound((point - origin) * scale); }
    int length(int points) const { return qRound(points * scale); }

    // The point whose pixel is nearest `wanted` among those from `low` to `high`
    // (pixels, both included); where the span holds none (narrower than a step of
    // the scale), the first point past `low`.
    int nearestBetween(int wanted, int low, int high) const {
        high = std::max(low, high);
        wanted = std::clamp(wanted, low, high);
        const int guess = origin + int(std::floor((wanted - origin) / scale));
        std::optional<int> best;
        for (int point = guess - 1; point <= guess + 2; ++point) {
            const int p = pixel(point);
            if (p >= low && p <= high &&
                (!best || std::abs(p - wanted) < std::abs(pixel(*best) - wanted)))
                best = point;
        }
        if (best)
            return *best;
        int point = guess - 1;
        while (pixel(point) < low)
            ++point;
        return point;
    }

    // The first point inside the pixels from `low` on.
    int firstFrom(int low) const { return nearestBetween(low, low, low); }
};

Axis across(const FreeArea& area) {
    return {area.origin.x(), area.scale};
}
Axis down(const FreeArea& area) {
    return {area.origin.y(), area.scale};
}

// The frame's top-left (a point) nearest `wanted` (pixels) that keeps a frame of
// `length` pixels between `low` and `end` (pixels, `end` excluded).
int keptOn(const Axis& axis, int wanted, int length, int low, int end) {
    return axis.nearestBetween(wanted, low, end - length);
}

}  // namespace

QRect FreeArea::logical() const {
    if (!pixels.isValid())
        return {};
    const Axis x = across(*this);
    const Axis y = down(*this);
    const int left = x.firstFrom(pixels.left());
    const int top = y.firstFrom(pixels.top());
    int right = x.nearestBetween(pixels.right() + 1, pixels.left(), pixels.right() + 1);
    int bottom = y.nearestBetween(pixels.bottom() + 1, pixels.top(), pixels.bottom() + 1);
    return QRect(QPoint(left, top), QPoint(right - 1, bottom - 1));
}

QPoint FreeArea::pixelOf(const QPoint& point) const {
    return {across(*this).pixel(point.x()), down(*this).pixel(point.y())};
}

QPoint FreeArea::pointAt(const QPoint& pixel) const {
    constexpr int far = 1 << 24;
    return {across(*this).nearestBetween(pixel.x(), -far, far),
            down(*this).nearestBetween(pixel.y(), -far, far)};
}

FreeArea freeArea(const QScreen& screen) {
    const qreal scale = screen.devicePixelRatio();
    const QRect geometry = screen.geometry();
    const QRect available = screen.availableGeometry();
    const Axis x{geometry.left(), scale};
    const Axis y{geometry.top(), scale};
    // Qt's own figures, turned back into pixels: exact at a whole scale.
    QRect pixels(QPoint(x.pixel(available.left()), y.pixel(available.top())),
                 QSize(x.length(available.width()), y.length(available.height())));
    // At a fractional one they were rounded: the X server's work area has them
    // to the pixel (the whole of it on the only screen, else its part on this one).
    if (!qFuzzyCompare(scale, std::round(scale))) {
        if (const std::optional<QRect> work = workAreaOnX()) {
            const QRect screenPixels =
                QGuiApplication::screens().size() == 1
                    ? *work
                    : QRect(geometry.topLeft(),
                            QSize(x.length(geometry.width()), y.length(geometry.height())));
            if (const QRect inside = *work & screenPixels; inside.isValid())
                pixels = inside;
        }
    }
    return FreeArea(pixels, scale, geometry.topLeft());
}

namespace {

struct Frames {
    bool checked = false;
    std::optional<std::uint32_t> windowManager;  // none off X11
    std::optional<QMargins> known[2];            // [resizable]
    bool asked[2] = {false, false};
};

Frames& frames() {
    static Frames f;
    return f;
}

// The window manager that runs now (kept until the X server reports a change);
// what was learnt of another is forgotten.
void checkWindowManager() {
    Frames& f = frames();
    const std::optional<std::uint32_t> now = windowManagerOnX();
    if (f.checked && now == f.windowManager)
        return;
    f = Frames{};
    f.checked = true;
    f.windowManager = now;
}

bool withoutFrames() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// Close to the title bars window managers draw (20 to 29 pixels at 100 %): one
// line of the interface's font and a few pixels, a border of one pixel.
QMargins estimatedFrame(bool resizable) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const qreal scale = screen ? screen->devicePixelRatio() : 1.0;
    const int line = QFontMetrics(QApplication::font()).lineSpacing();
    const auto pixels = [scale](int points) { return int(std::ceil(points * scale - 1e-9)); };
    return {pixels(1), pixels(line + 4), pixels(1), pixels(resizable ? 4 : 1)};
}

// A window manager draws the same title bar and side borders around both kinds
// of window; one the person can resize may have a grip along its bottom that a
// fixed one has not. The frame of the kind not framed yet, from the other's:
// its bottom the larger of the two kinds' estimates, so that a window sized
// for it is never too large for the frame it gets (a grip a few pixels shorter
// leaves that much room unused, and the window needs no new size).
QMargins fromTheOtherKind(const QMargins& other, bool resizable) {
    QMargins frame = other;
    frame.setBottom(std::max(other.bottom(), estimatedFrame(resizable).bottom()));
    return frame;
}

}  // namespace

QMargins frameAllowance(bool resizable) {
    if (withoutFrames())
        return {};
    checkWindowManager();
    Frames& f = frames();
    if (f.windowManager == 0u)
        return {};
    std::optional<QMargins>& known = f.known[resizable ? 1 : 0];
    if (known)
        return *known;
    if (bool& asked = f.asked[resizable ? 1 : 0]; !asked && f.windowManager) {
        asked = true;
        askFrameExtents(resizable, [wm = *f.windowManager, resizable](const QMargins& frame) {
            Frames& now = frames();
            if (now.windowManager == wm && !now.known[resizable ? 1 : 0])
                now.known[resizable ? 1 : 0] = frame;
        });
    }
    if (const std::optional<QMargins> other = f.known[resizable ? 0 : 1])
        return fromTheOtherKind(*other, resizable);
    return estimatedFrame(resizable);
}

bool frameFromTheOtherKind(bool resizable) {
    if (withoutFrames())
        return false;
    checkWindowManager();
    const Frames& f = frames();
    return f.windowManager && *f.windowManager != 0u && !f.known[resizable ? 1 : 0] &&
           f.known[resizable ? 0 : 1];
}

void rememberFrame(const QMargins& frame, bool resizable) {
    checkWindowManager();
    Frames& f = frames();
    f.known[resizable ? 1 : 0] = frame;
}

bool frameKnown(bool resizable) {
    if (withoutFrames())
        return true;
    checkWindowManager();
    const Frames& f = frames();
    return f.windowManager == 0u || f.known[resizable ? 1 : 0].has_value();
}

void forgetFrames() {
    frames() = Frames{};
}

namespace {

class BaseSizeOfWindows final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Shown, not yet mapped: the size hints go with the mapping.
        if (event->type() == QEvent::Show && watched->isWidgetType()) {
            if (auto* widget = static_cast<QWidget*>(watched); widget->isWindow())
                baseSizeFor(*widget, widget->size());
        }
        return false;
    }
};

// Places a native window by its frame right before it is mapped: its own show
// event comes after the widget's (where a dialog places itself over its
// parent) and before the window manager is asked to map it.
class FramePlacementOfWindows final : public QObject {
  public:
    using QObject::QObject;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show && watched->isWindowType())
            placeByFrame(*static_cast<QWindow*>(watched));
        return false;
    }

  private:
    static void placeByFrame(QWindow& window) {
        const Qt::WindowType type = window.type();
        if (!window.isTopLevel() || !window.handle() || type == Qt::Popup || type == Qt::ToolTip ||
            type == Qt::Desktop || window.flags().testFlag(Qt::BypassWindowManagerHint))
            return;
        const std::optional<PlacementOnX> placement = placementOnX(window);
        // Left alone: nothing on X11, a window the window manager places itself,
        // or one placed by its frame already (the application's own).
        if (!placement || !placement->placed || placement->byFrame)
            return;
        const QMargins frame = frameAllowance(window.minimumSize() != window.maximumSize());
        const qreal scale = window.devicePixelRatio();
        window.setFramePosition(window.position() -
                                QPoint(qRound(frame.left() / scale), qRound(frame.top() / scale)));
    }
};

}  // namespace

void placeWindowsByTheirFrames() {
    // One for the application, gone with it.
    static QPointer<FramePlacementOfWindows> filter;
    if (QCoreApplication* app = QCoreApplication::instance(); app && !filter) {
        filter = new FramePlacementOfWindows(app);
        app->installEventFilter(filter);
    }
}

void sizeWindowsToThePixel() {
    // One for the application, gone with it.
    static QPointer<BaseSizeOfWindows> filter;
    if (QCoreApplication* app = QCoreApplication::instance(); app && !filter) {
        filter = new BaseSizeOfWindows(app);
        app->installEventFilter(filter);
    }
}

void baseSizeFor(QWidget& window, const QSize& size) {
    const qreal scale = window.devicePixelRatioF();
    const int step = std::max(1, qRound(scale));
    // A fixed size is its own base; else the least base a whole number of steps
    // away from the size.
    const auto base = [scale, step](int wanted, int least, int most) {
        if (least == most)
            return least;
        int points = 0;
        while ((qRound(wanted * scale) - qRound(points * scale)) % step != 0 && points < 4 * step)
            ++points;
        return points;
    };
    const QSize least = window.minimumSize();
    const QSize most = window.maximumSize();
    const QSize wanted(base(size.width(), least.width(), most.width()),
                       base(size.height(), least.height(), most.height()));
    if (window.baseSize() != wanted)
        window.setBaseSize(wanted);
    // A window without constraints of its own tells none until now.
    if (QWindow* handle = window.windowHandle(); handle && handle->baseSize() != wanted)
        handle->setBaseSize(wanted);
}

bool resizable(const QWidget& window) {
    return window.minimumSize() != window.maximumSize();
}

QSize roomInside(const FreeArea& area, const QMargins& frame) {
    if (!area.isValid())
        return {1, 1};
    const Axis x = across(area);
    const Axis y = down(area);
    // From the first pixel a frame can start at, to the area's end.
    const int width = area.pixels.right() + 1 - x.pixel(x.firstFrom(area.pixels.left())) -
                      frame.left() - frame.right();
    const int height = area.pixels.bottom() + 1 - y.pixel(y.firstFrom(area.pixels.top())) -
                       frame.top() - frame.bottom();
    return QSize(int(std::floor(width / area.scale + 1e-9)),
                 int(std::floor(height / area.scale + 1e-9)))
        .expandedTo(QSize(1, 1));
}

QPoint keptInside(const QPoint& frameTopLeft, const QSize& client, const QMargins& frame,
                  const FreeArea& area) {
    if (!area.isValid())
        return frameTopLeft;
    const Axis x = across(area);
    const Axis y = down(area);
    const QRect& p = area.pixels;
    return {
        keptOn(x, x.pixel(frameTopLeft.x()),
               x.length(client.width()) + frame.left() + frame.right(), p.left(), p.right() + 1),
        keptOn(y, y.pixel(frameTopLeft.y()),
               y.length(client.height()) + frame.top() + frame.bottom(), p.top(), p.bottom() + 1)};
}

QPoint centredIn(const QSize& client, const QMargins& frame, const FreeArea& area) {
    if (!area.isValid())
        return {};
    const Axis x = across(area);
    const Axis y = down(area);
    const QRect& p = area.pixels;
    const int width = x.length(client.width()) + frame.left() + frame.right();
    const int height = y.length(client.height()) + frame.top() + frame.bottom();
    return {keptOn(x, p.left() + (p.width() - width) / 2, width, p.left(), p.right() + 1),
            keptOn(y, p.top() + (p.height() - height) / 2, height, p.top(), p.bottom() + 1)};
}

namespace {

// The smallest size a layout gives the widget: its own minimum where it has one,
// else its hint.
QSize smallestOf(const QWidget& widget) {
    const QSize set = widget.minimumSize();
    const QSize hint = widget.minimumSizeHint();
    return QSize(set.width() > 0 ? set.width() : hint.width(),
                 set.height() > 0 ? set.height() : hint.height())
        .expandedTo(QSize(0, 0));
}

}  // namespace

void thinScrollBars(QAbstractScrollArea& area) {
    const QString bars =
        QStringLiteral(
            "QScrollBar { background: %1; margin: 0; }"
            "QScrollBar:vertical { width: 10px; }"
            "QScrollBar:horizontal { height: 10px; }"
            "QScrollBar::handle { background: %2; border-radius: 4px; margin: 2px; }"
            "QScrollBar::handle:vertical { min-height: 32px; }"
            "QScrollBar::handle:horizontal { min-width: 32px; }"
            "QScrollBar::add-line, QScrollBar::sub-line { height: 0; width: 0; }"
            "QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
            .arg(Velumbra::Surface::background.qcolor().name(),
                 Velumbra::Neutral::s700.qcolor().name());
    area.verticalScrollBar()->setStyleSheet(bars);
    area.horizontalScrollBar()->setStyleSheet(bars);
}

FittingScrollArea::FittingScrollArea(QWidget* content, Mode mode, QWidget* parent)
    : QScrollArea(parent), mode_(mode) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    QPalette palette = viewport()->palette();
    palette.setColor(QPalette::Window, Velumbra::Surface::background);
    palette.setColor(QPalette::Base, Velumbra::Surface::background);
    viewport()->setPalette(palette);
    viewport()->setAutoFillBackground(true);
    // The corner between the two bars is the area's own background: the design's
    // too, not the window's default.
    setPalette(palette);
    setAutoFillBackground(true);
    thinScrollBars(*this);

    if (mode_ == Mode::ideal) {
        // The holder's layout keeps it at the content's ideal size, and follows it.
        auto* holder = new QWidget;
        holder->setPalette(palette);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSizeConstraint(QLayout::SetFixedSize);
        layout->addWidget(content);
        setWidgetResizable(false);
        setWidget(holder);
    } else {
        setWidgetResizable(true);
        setWidget(content);
    }
}

void FittingScrollArea::setLimit(const QSize& limit) {
    if (limit == limit_)
        return;
    limit_ = limit;
    giveWay();
    updateGeometry();
}

void FittingScrollArea::giveWay() {
    QWidget* holder = widget();
    if (mode_ != Mode::ideal || !holder || !holder->layout())
        return;
    std::vector<QWidget*> parts;
    int given = 0;  // what the parts give today
    for (QWidget* part : holder->findChildren<QWidget*>()) {
        const int full = fullHeightOf(*part);
        if (full < 0 || part->isHidden())
            continue;
        parts.push_back(part);
        given += std::max(0, full - part->maximumHeight());
    }
    if (parts.empty())
        return;
    // The content's ideal height with every part at its full height; only the
    // changes are set, so the layout requests they make come to rest.
    const int ideal = holder->layout()->totalSizeHint().height() + given;
    int excess = limit_.isValid() ? std::max(0, ideal - limit_.height()) : 0;
    for (QWidget* part : parts) {
        const int full = fullHeightOf(*part);
        const int give = std::clamp(excess, 0, std::max(0, full - part->minimumHeight()));
        excess -= give;
        if (part->maximumHeight() != full - give)
            part->setMaximumHeight(full - give);
    }
}

QSize FittingScrollArea::bounded(QSize wanted) const {
    if (!limit_.isValid())
        return wanted;
    const int across = verticalScrollBar()->sizeHint().width();
    const int down = horizontalScrollBar()->sizeHint().height();
    bool vertical = wanted.height() > limit_.height();
    const bool horizontal = wanted.width() + (vertical ? across : 0) > limit_.width();
    if (horizontal && wanted.height() + down > limit_.height())
        vertical = true;
    if (vertical)
        wanted.rwidth() += across;
    if (horizontal)
        wanted.rheight() += down;
    return wanted.boundedTo(limit_);
}

QSize FittingScrollArea::sizeHint() const {
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::sizeHint();
    return bounded(content->sizeHint().expandedTo(smallestOf(*content)));
}

QSize FittingScrollArea::minimumSizeHint() const {
    const QWidget* content = widget();
    if (!content)
        return QScrollArea::minimumSizeHint();
    if (mode_ == Mode::ideal)
        return sizeHint();
    return bounded(smallestOf(*content));
}

int FittingScrollArea::wholeHeightAt(int width) const {
    const QWidget* content = widget();
    if (!content)
        return sizeHint().height();
    if (const auto* whole = dynamic_cast<const ShownWholeAt*>(content))
        return whole->wholeHeightAt(width);
    if (mode_ == Mode::fill && content->hasHeightForWidth())
        return std::max(content->heightForWidth(width), smallestOf(*content).height());
    return content->sizeHint().expandedTo(smallestOf(*content)).height();
}

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    // The content took its new ideal size: the area follows it.
    if (watched == widget() && event->type() == QEvent::Resize && mode_ == Mode::ideal)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

bool FittingScrollArea::viewportEvent(QEvent* event) {
    // The content's hints changed.
    if (event->type() == QEvent::LayoutRequest) {
        giveWay();
        updateGeometry();
    }
    return QScrollArea::viewportEvent(event);
}

}  // namespace quorveline::app
