#pragma once

#include <algorithm>
#include <array>
#include <utility>

#include <QFont>
#include <QString>

namespace quorveline::app {

// The heights a wrapped text takes at the widths the layouts ask for, each
// measured once. Laying out a window asks a wrapped text its height many times
// over (every pass of every layout around it, at its stale and its final
// widths), and each measure shapes the whole text again: a window of long
// paragraphs spent most of its opening there. The heights are kept for one
// text, font and set of the widget's other measures (`layout`); any change of
// those starts over.
class HeightsByWidth {
  public:
    // The widget's measures besides its text and font that move its text's
    // lines (margins, indents, alignment, flags, the screen's resolution).
    using Layout = std::array<int, 12>;

    // The height at `width`: kept, or `measure(width)`, then kept.
    template <typename Measure>
    int at(int width, const QString& text, const QFont& font, const Layout& layout,
           Measure&& measure) {
        if (text != text_ || font != font_ || layout != layout_) {
            clear();
            text_ = text;
            font_ = font;
            layout_ = layout;
        }
        for (int i = 0; i < count_; ++i) {
            if (kept_[i].first == width)
                return kept_[i].second;
        }
        const int height = std::forward<Measure>(measure)(width);
        // The oldest goes when all are taken.
        kept_[next_] = {width, height};
        next_ = (next_ + 1) % int(kept_.size());
        count_ = std::min(count_ + 1, int(kept_.size()));
        return height;
    }

    void clear() {
        count_ = 0;
        next_ = 0;
    }

  private:
    QString text_;
    QFont font_;
    Layout layout_{};
    std::array<std::pair<int, int>, 8> kept_{};
    int count_ = 0;
    int next_ = 0;
};

}  // namespace quorveline::app
