/*
 * Keeps a list of entries that owns its layout items, and places them in one row or, when the row
 * is too narrow, in a stack. All the geometry is in place(): heightForWidth() calls it without a
 * rectangle list to measure, and setGeometry() calls it with one to position, so the two agree.
 * The last measured height is cached for its width. Adding or taking an item goes through
 * invalidate(), which drops that height.
 */
#include "QuorvelineApp/design/reflowing_row.h"

#include <QWidget>
#include <QWidgetItem>
#include <algorithm>

namespace quorveline::app {

namespace {

// The item's height at that width: its own for a height that follows its
// width, else its hint, never below its minimum.
int heightAt(const QLayoutItem& item, int width) {
    const int wanted =
        item.hasHeightForWidth() ? item.heightForWidth(width) : item.sizeHint().height();
    // The upper bound is raised to the minimum because std::clamp is undefined when its low bound
    // exceeds its high one.
    return std::clamp(wanted, item.minimumSize().height(),
                      std::max(item.minimumSize().height(), item.maximumSize().height()));
}

}  // namespace

ReflowingRow::ReflowingRow(int spacing, QWidget* parent) : QLayout(parent) {
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

// Frees the items only: a QWidgetItem does not own its widget, which goes with its parent widget.
ReflowingRow::~ReflowingRow() {
    for (const Entry& entry : entries_)
        delete entry.item;
}

void ReflowingRow::addWidget(QWidget* widget, int leastInRow, int stretch) {
    addChildWidget(widget);
    entries_.push_back({new QWidgetItem(widget), leastInRow, stretch});
    invalidate();
}

// Takes ownership of the item. Its present minimum width becomes its least width in the row, and
// with no stretch it gets no spare width.
void ReflowingRow::addItem(QLayoutItem* item) {
    entries_.push_back({item, item->minimumSize().width(), 0});
    invalidate();
}

int ReflowingRow::count() const {
    return int(entries_.size());
}

QLayoutItem* ReflowingRow::itemAt(int index) const {
    return index >= 0 && index < count() ? entries_[std::size_t(index)].item : nullptr;
}

// Hands ownership to the caller, so the destructor no longer frees the item. Null past the end is
// what stops loops that empty a layout.
QLayoutItem* ReflowingRow::takeAt(int index) {
    if (index < 0 || index >= count())
        return nullptr;
    QLayoutItem* item = entries_[std::size_t(index)].item;
    entries_.erase(entries_.begin() + index);
    invalidate();
    return item;
}

// Empty items (hidden widgets, for instance) add neither width nor spacing. Two shown items of 200
// and 300 with a spacing of 16 and no margins need 516.
int ReflowingRow::sideBySideWidth() const {
    const QMargins m = contentsMargins();
    int width = m.left() + m.right();
    int shown = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty())
            continue;
        width += std::max(entry.leastInRow, entry.item->minimumSize().width());
        ++shown;
    }
    return width + std::max(0, shown - 1) * spacing();
}

bool ReflowingRow::sideBySideAt(int width) const {
    return width >= sideBySideWidth();
}

// Gives `rects` one rectangle for each entry, a null one for an empty item, so that indexes match
// entries_.
int ReflowingRow::place(const QRect& area, std::vector<QRect>* rects) const {
    const QMargins m = contentsMargins();
    const QRect inside = area.marginsRemoved(m);
    const int width = inside.width();
    int height = 0;
    if (sideBySideAt(area.width())) {
        int spare = area.width() - sideBySideWidth();
        int shares = 0;
        for (const Entry& entry : entries_)
            shares += entry.item->isEmpty() ? 0 : entry.stretch;
        int x = inside.left();
        for (const Entry& entry : entries_) {
            if (entry.item->isEmpty()) {
                if (rects)
                    rects->push_back({});
                continue;
            }
            int w = std::max(entry.leastInRow, entry.item->minimumSize().width());
            if (shares > 0 && entry.stretch > 0) {
                // Divides what is left by the shares that are left, so rounding loses no pixel:
                // 100 spare over stretches 1 and 2 gives 33, then 67 * 2 / 2 = 67.
                const int part = spare * entry.stretch / shares;
                spare -= part;
                shares -= entry.stretch;
                w += part;
            }
            // Width cut off by an item's maximum is not handed on to the others; the row then ends
            // short of its right edge.
            w = std::min(
                w, std::max(entry.item->minimumSize().width(), entry.item->maximumSize().width()));
            const int h = heightAt(*entry.item, w);
            if (rects)
                rects->push_back({x, inside.top(), w, h});
            height = std::max(height, h);
            x += w + spacing();
        }
    } else {
        int y = inside.top();
        bool first = true;
        for (const Entry& entry : entries_) {
            if (entry.item->isEmpty()) {
                if (rects)
                    rects->push_back({});
                continue;
            }
            if (!first)
                y += spacing();
            first = false;
            // An item whose minimum is wider than the row keeps that minimum and reaches past the
            // row.
            const int w = std::clamp(
                width, entry.item->minimumSize().width(),
                std::max(entry.item->minimumSize().width(), entry.item->maximumSize().width()));
            const int h = heightAt(*entry.item, w);
            if (rects)
                rects->push_back({inside.left(), y, w, h});
            y += h;
        }
        height = y - inside.top();
    }
    return height + m.top() + m.bottom();
}

int ReflowingRow::heightForWidth(int width) const {
    if (width != heightsWidth_) {
        heightAtWidth_ = place(QRect(0, 0, width, 0), nullptr);
        heightsWidth_ = width;
    }
    return heightAtWidth_;
}

void ReflowingRow::invalidate() {
    // -1 marks the cached height as stale; without this, a changed item would keep its old height
    // at the same width.
    heightsWidth_ = -1;
    QLayout::invalidate();
}

QSize ReflowingRow::sizeHint() const {
    const int width = sideBySideWidth();
    return {width, heightForWidth(width)};
}

QSize ReflowingRow::minimumSize() const {
    // One under the other, each at its least width; the height a width gives
    // is the height-for-width's to say.
    const QMargins m = contentsMargins();
    int width = 0;
    int height = 0;
    for (const Entry& entry : entries_) {
        if (entry.item->isEmpty())
            continue;
        width = std::max(width, entry.item->minimumSize().width());
        // The tallest item, not the sum, so the stacked height is not demanded of a row wide
        // enough to stand side by side.
        height = std::max(height, entry.item->minimumSize().height());
    }
    return {width + m.left() + m.right(), height + m.top() + m.bottom()};
}

Qt::Orientations ReflowingRow::expandingDirections() const {
    return Qt::Horizontal;
}

void ReflowingRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    std::vector<QRect> rects;
    place(rect, &rects);
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        if (!entries_[i].item->isEmpty())
            entries_[i].item->setGeometry(rects[i]);
    }
}

}  // namespace quorveline::app
