#pragma once

#include <QVariant>
#include <QWidget>
#include <algorithm>

namespace quorveline::app {

// A part of a window (a list of names) that gives up height before its window
// has to scroll: it is `full` pixels high where there is room, and no less than
// `least` where there is not. The window's fitting area decides how much it
// gives, through its maximum height.
inline constexpr char kFullHeightProperty[] = "quorvelineFullHeight";

inline void letGiveWay(QWidget& part, int full, int least) {
    part.setProperty(kFullHeightProperty, full);
    part.setMinimumHeight(std::min(full, least));
    part.setMaximumHeight(full);
}

// The height `part` shows where there is room; -1 when it never gives way.
inline int fullHeightOf(const QWidget& part) {
    const QVariant full = part.property(kFullHeightProperty);
    return full.isValid() ? full.toInt() : -1;
}

}  // namespace quorveline::app
