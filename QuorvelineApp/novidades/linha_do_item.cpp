/*
 * Draws one wrapped paragraph whose opening characters may have their own weight and colour.
 * Measuring and painting both go through layOut with a fresh QTextLayout, so the height promised
 * to the parent layout is the height the drawn lines take at that width.
 */
#include "QuorvelineApp/novidades/linha_do_item.h"

#include <cmath>

#include <QPainter>
#include <QTextLayout>

namespace quorveline::app {

// The joining blank counts as part of the lead-in: "Novo" with "texto" gives "Novo texto" and a
// length of 5. An empty lead-in adds no blank and gives 0.
LinhaDoItem::LinhaDoItem(const QString& destaque, const QString& texto, const QFont& font,
                         const QColor& corDoDestaque, const QColor& corDoTexto, QWidget* parent)
    : QWidget(parent),
      text_(destaque.isEmpty() ? texto : destaque + QLatin1Char(' ') + texto),
      destaqueLength_(destaque.isEmpty() ? 0 : int(destaque.size()) + 1),
      font_(font),
      corDoDestaque_(corDoDestaque),
      corDoTexto_(corDoTexto) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFont(font_);
}

int LinhaDoItem::layOut(QTextLayout& layout, int width) const {
    layout.setText(text_);
    layout.setFont(font_);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    QList<QTextLayout::FormatRange> ranges;
    QTextLayout::FormatRange resto;
    resto.start = destaqueLength_;
    resto.length = int(text_.size()) - destaqueLength_;
    resto.format.setForeground(corDoTexto_);
    ranges.append(resto);
    if (destaqueLength_ > 0) {
        QTextLayout::FormatRange destaque;
        destaque.start = 0;
        destaque.length = destaqueLength_;
        destaque.format.setFontWeight(QFont::DemiBold);
        destaque.format.setForeground(corDoDestaque_);
        ranges.append(destaque);
    }
    layout.setFormats(ranges);
    layout.beginLayout();
    qreal y = 0;
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        // Layouts may ask for a height at width 0; one pixel is the least a line gets.
        line.setLineWidth(std::max(1, width));
        line.setPosition(QPointF(0, y));
        y += line.height();
    }
    layout.endLayout();
    return int(std::ceil(y));
}

int LinhaDoItem::heightForWidth(int width) const {
    QTextLayout layout;
    return layOut(layout, width);
}

QSize LinhaDoItem::sizeHint() const {
    const int width = QFontMetrics(font_).horizontalAdvance(text_) + 1;
    // Long text prefers 360 pixels and the height it wraps to there: a 900 pixel line asks for
    // 360, a 200 pixel one for 201.
    const int preferred = std::min(width, 360);
    return {preferred, heightForWidth(preferred)};
}

QSize LinhaDoItem::minimumSizeHint() const {
    return {QFontMetrics(font_).averageCharWidth() * 8, QFontMetrics(font_).height()};
}

void LinhaDoItem::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QTextLayout layout;
    layOut(layout, width());
    painter.setPen(corDoTexto_);
    layout.draw(&painter, QPointF(0, 0));
}

}  // namespace quorveline::app
