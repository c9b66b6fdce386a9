#include "QuorvelineApp/design/menu_item_button.h"

#include <QMenu>
#include <QPainter>

#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_tokens.h"

namespace quorveline::app {

namespace {
constexpr int kGlyph = 14;
}

MenuItemButton::MenuItemButton(const QString& symbol, const QString& title, QWidget* parent)
    : QAbstractButton(parent), symbol_(symbol) {
    setText(title);
    setFont(Velumbra::Typography::body.qfont());
    setFixedHeight(kHeight);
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
    update();
}

void MenuItemButton::setSubmenu(QMenu* menu) {
    submenu_ = menu;
}

void MenuItemButton::openSubmenu() {
    if (submenu_)
        submenu_->popup(mapToGlobal(QPoint(0, height())));
}

QSize MenuItemButton::sizeHint() const {
    const QFontMetrics metrics(font());
    const int pad = qRound(Velumbra::Space::s3);
    int width = pad * 2 + kGlyph + pad + metrics.horizontalAdvance(text());
    if (!trailing_.isEmpty())
        width += pad + metrics.horizontalAdvance(trailing_);
    return QSize(width, kHeight);
}

QSize MenuItemButton::minimumSizeHint() const {
    return QSize(0, kHeight);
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
    const int glyphTop = (height() - kGlyph) / 2;
    painter.drawPixmap(QRect(qRound(pad), glyphTop, kGlyph, kGlyph),
                       symbolPixmap(symbol_, kGlyph, colour));
    const int textLeft = qRound(pad + kGlyph + pad);
    int textRight = width() - qRound(pad);
    const QFontMetrics metrics(font());
    if (!trailing_.isEmpty()) {
        const QFont trailingFont = Velumbra::Typography::meta.qfont();
        const int trailingWidth = QFontMetrics(trailingFont).horizontalAdvance(trailing_);
        painter.setFont(trailingFont);
        painter.setPen(trailingColour_);
        painter.drawText(QRect(textRight - trailingWidth, 0, trailingWidth, height()),
                         Qt::AlignVCenter | Qt::AlignRight, trailing_);
        textRight -= trailingWidth + qRound(Velumbra::Space::s3);
    }
    painter.setFont(font());
    painter.setPen(colour);
    const QRect textRect(textLeft, 0, qMax(0, textRight - textLeft), height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     metrics.elidedText(text(), Qt::ElideRight, textRect.width()));
}

}  // namespace quorveline::app
