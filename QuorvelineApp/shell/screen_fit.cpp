#include "QuorvelineApp/shell/screen_fit.h"

#include <QApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/shell/frame_extents_x11.h"

namespace quorveline::app {

QRect usableArea(const QRect& available, qreal devicePixelRatio) {
    if (qFuzzyCompare(devicePixelRatio, std::round(devicePixelRatio)) || !available.isValid())
        return available;
    return available.adjusted(1, 1, -1, -1);
}

QRect usableArea(const QScreen& screen) {
    return usableArea(screen.availableGeometry(), screen.devicePixelRatio());
}

namespace {

// The frame windows of each kind get, once known: [resizable].
std::optional<QMargins>& knownFrame(bool resizable) {
    static std::optional<QMargins> frames[2];
    return frames[resizable ? 1 : 0];
}

}  // namespace

QMargins frameAllowance(bool resizable) {
    static bool asked[2] = {false, false};
    std::optional<QMargins>& known = knownFrame(resizable);
    if (!known && !asked[resizable ? 1 : 0]) {
        asked[resizable ? 1 : 0] = true;
        const QString platform = QGuiApplication::platformName();
        if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) {
            known = QMargins();
        } else if (const std::optional<QMargins> promised =
                       frameExtentsPromised(resizable, std::chrono::seconds(1))) {
            const QScreen* screen = QGuiApplication::primaryScreen();
            known = logicalFrame(*promised, screen ? screen->devicePixelRatio() : 1.0);
        }
    }
    if (known)
        return *known;
    // A title bar of two lines of the interface's font is more than most draw.
    const int line = QFontMetrics(QApplication::font()).lineSpacing();
    return {2, 2 * line + 8, 2, 2};
}

void rememberFrame(const QMargins& frame, bool resizable) {
    knownFrame(resizable) = frame;
}

bool resizable(const QWidget& window) {
    return window.minimumSize() != window.maximumSize();
}

QMargins logicalFrame(const QMargins& device, qreal devicePixelRatio) {
    const auto up = [devicePixelRatio](int side) {
        return int(std::ceil(side / devicePixelRatio - 1e-9));
    };
    return {up(device.left()), up(device.top()), up(device.right()), up(device.bottom())};
}

QSize roomInside(const QRect& area, const QMargins& frame) {
    return area.marginsRemoved(frame).size().expandedTo(QSize(1, 1));
}

QPoint keptInside(const QRect& frame, const QRect& area) {
    const int x = std::clamp(frame.left(), area.left(),
                             std::max(area.left(), area.right() + 1 - frame.width()));
    const int y = std::clamp(frame.top(), area.top(),
                             std::max(area.top(), area.bottom() + 1 - frame.height()));
    return {x, y};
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
    // Thin bars in the design's neutrals instead of the style's bevelled ones.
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
    verticalScrollBar()->setStyleSheet(bars);
    horizontalScrollBar()->setStyleSheet(bars);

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
    updateGeometry();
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

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event) {
    // The content took its new ideal size: the area follows it.
    if (watched == widget() && event->type() == QEvent::Resize && mode_ == Mode::ideal)
        updateGeometry();
    return QScrollArea::eventFilter(watched, event);
}

bool FittingScrollArea::viewportEvent(QEvent* event) {
    // The content's hints changed.
    if (event->type() == QEvent::LayoutRequest)
        updateGeometry();
    return QScrollArea::viewportEvent(event);
}

}  // namespace quorveline::app
