/*
 * Lays out and paints a menu row with a glyph, a title and an optional trailing text, and opens a
 * submenu on click. The width helpers decide whether the trailing text fits beside the title; size
 * hints, resizing and painting all rely on that one decision, so the height asked for matches what
 * is drawn. Changes to the texts must therefore update the geometry as well as the picture.
 */
#include "QuorvelineApp/design/menu_item_button.h"

#include <algorithm>

#include <QMenu>
#include <QPainter>
#include <QResizeEvent>

#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

namespace {
// The glyph's side in pixels, shared by measuring and painting so that the two agree.
constexpr int kGlyph = 14;
}

MenuItemButton::MenuItemButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setFont(Velumbra::Typography::body.qfont());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &MenuItemButton::openSubmenu);
}

void MenuItemButton::setSymbol(const QString& symbol) {
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    update();
}

void MenuItemButton::setTrailingText(const QString& text, const QColor& colour) {
    trailing_ = text;
    trailingColour_ = colour;
    // The trailing text can change both the width and the height of the row, so a repaint alone
    // would not do.
    updateGeometry();
    update();
}

// Counts the left padding, the glyph, the gap after it, the title and the right padding.
int MenuItemButton::titleWidth() const {
    const int pad = qRound(Velumbra::Space::s3);
    return pad * 2 + kGlyph + pad + QFontMetrics(font()).horizontalAdvance(text());
}

int MenuItemButton::trailingWidth() const {
    if (trailing_.isEmpty())
        return 0;
    return QFontMetrics(Velumbra::Typography::meta.qfont()).horizontalAdvance(trailing_);
}

// A title part of 150 and a gap plus trailing text of 52 need 202: at 202 wide they share the
// line, at 201 the trailing text goes below.
bool MenuItemButton::trailingBelow(int width) const {
    return !trailing_.isEmpty() &&
           titleWidth() + qRound(Velumbra::Space::s3) + trailingWidth() > width;
}

// On two lines the wider one decides, the lower being indented as far as the title; on one line
// the widths add up.
int MenuItemButton::wholeTextWidth() const {
    const int pad = qRound(Velumbra::Space::s3);
    if (trailing_.isEmpty())
        return titleWidth();
    if (trailingBelow())
        return std::max(titleWidth(), pad * 2 + kGlyph + pad + trailingWidth());
    return titleWidth() + pad + trailingWidth();
}

int MenuItemButton::heightFor(int width) const {
    if (!trailingBelow(width))
        return kHeight;
    return kHeight + QFontMetrics(Velumbra::Typography::meta.qfont()).height();
}

// Asks for a new layout only when the height is wrong for the new width, so the requests stop once
// the two agree.
void MenuItemButton::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    // The trailing text may move beside the title or under it: another height.
    if (heightFor(event->size().width()) != event->size().height())
        updateGeometry();
}

void MenuItemButton::setSubmenu(QMenu* menu) {
    submenu_ = menu;
}

// The QPointer turns null when the menu is destroyed elsewhere, and a click then opens nothing.
void MenuItemButton::openSubmenu() {
    if (submenu_)
        submenu_->popup(mapToGlobal(QPoint(0, height())));
}

QSize MenuItemButton::sizeHint() const {
    // The width hint is for one line even while the trailing text sits below, so the row can
    // return to one line where there is room.
    int width = titleWidth();
    if (!trailing_.isEmpty())
        width += qRound(Velumbra::Space::s3) + trailingWidth();
    // The height follows the width the row really has (its policy keeps it to the hint).
    return QSize(width, heightFor(this->width()));
}

// Zero width lets a layout squeeze the row; the title is then elided when painted.
QSize MenuItemButton::minimumSizeHint() const {
    return QSize(0, heightFor(width()));
}

void MenuItemButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Velumbra::Surface::raised.qcolor());
        painter.drawRoundedRect(QRectF(rect()), Velumbra::Radius::md, Velumbra::Radius::md);
    }
    const double pad = Velumbra::Space::s3;
    const QColor colour = Velumbra::Text::secondary.qcolor();
    // Centred in the first 30 px, not in the whole row: (30 - 14) / 2 puts the top at 8, level
    // with the title even when the row has grown.
    const int glyphTop = (kHeight - kGlyph) / 2;
    painter.drawPixmap(QRect(qRound(pad), glyphTop, kGlyph, kGlyph),
                       symbolPixmap(symbol_, kGlyph, colour));
    const int textLeft = qRound(pad + kGlyph + pad);
    int textRight = width() - qRound(pad);
    const QFontMetrics metrics(font());
    if (!trailing_.isEmpty()) {
        const QFont trailingFont = Velumbra::Typography::meta.qfont();
        const int trailingWidth = this->trailingWidth();
        painter.setFont(trailingFont);
        painter.setPen(trailingColour_);
        if (trailingBelow()) {
            // Starts at y = 26, 4 px into the title's line, which draws the second line closer to
            // it.
            painter.drawText(QRect(textLeft, kHeight - 4, width() - textLeft, height() - kHeight),
                             Qt::AlignTop | Qt::AlignLeft, trailing_);
        } else {
            painter.drawText(QRect(textRight - trailingWidth, 0, trailingWidth, kHeight),
                             Qt::AlignVCenter | Qt::AlignRight, trailing_);
            // The title must end before the trailing text and its gap; with the trailing text
            // below, it keeps the full width.
            textRight -= trailingWidth + qRound(Velumbra::Space::s3);
        }
    }
    painter.setFont(font());
    painter.setPen(colour);
    const QRect textRect(textLeft, 0, qMax(0, textRight - textLeft), kHeight);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
}

}  // namespace quorveline::app
