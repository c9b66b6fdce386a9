/*
 * Draws the menu's file-sending button and the two-line panel that takes its place when there is
 * no device. Both are painted by hand at one shared height and corner radius, so swapping them
 * leaves the menu's layout still. The button keeps only a hover flag of its own: pointer events
 * set it and ask for a repaint, and painting then combines it with Qt's enabled, focus and pressed
 * states to choose colours and opacity. Clicks are left to the base button class.
 */
#include "QuorvelineApp/views/menu/send_button.h"

#include <QEnterEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {
constexpr double kCorner = 10;
constexpr int kGlyph = 14;
}  // namespace

SendButton::SendButton(QWidget* parent) : QAbstractButton(parent) {
    setText(traduzir("Escolher arquivos..."));
    QFont font = Velumbra::Typography::body.qfont();
    font.setWeight(QFont::Medium);
    setFont(font);
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
}

// Disabling the button does not clear the hover flag, so the enabled test has to be made here for
// a disabled button to stay unlit.
bool SendButton::highlighted() const {
    return isEnabled() && (hovering_ || hasFocus());
}

double SendButton::drawnOpacity() const {
    if (isDown())
        return 0.65;
    return isEnabled() ? 1.0 : 0.45;
}

QSize SendButton::sizeHint() const {
    return QSize(200, kHeight);
}

// A zero minimum width lets a narrow menu squeeze the button below its 200 hint; painting then
// shortens the label.
QSize SendButton::minimumSizeHint() const {
    return QSize(0, kHeight);
}

void SendButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SendButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SendButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(drawnOpacity());
    const bool lit = highlighted();
    // A 1 px pen straddles its path, so the half-pixel inset keeps the whole outline inside: at
    // height 48 the path runs from 0.5 to 47.5 and the stroke fills 0 to 48.
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Velumbra::Accent::s900.qcolor(lit ? 0.85 : 0.5));
    painter.setPen(
        QPen(lit ? Velumbra::Accent::s500.qcolor() : Velumbra::Accent::s700.qcolor(), 1.0));
    painter.drawRoundedRect(shape, kCorner, kCorner);

    const QFontMetrics metrics(font());
    const int gap = qRound(Velumbra::Space::s3);
    // Room is kept for a gap at each side, the glyph, and a gap before the text. If the gap were
    // 12, a 300 px button would leave 300 - 24 - 14 - 12 = 250 for the label; a 100 px label then
    // makes a group 126 wide, starting at x = 87.
    const int available = width() - 2 * gap - kGlyph - gap;
    const QString label = metrics.elidedText(text(), Qt::ElideRight, available);
    const int total = kGlyph + gap + metrics.horizontalAdvance(label);
    const int left = (width() - total) / 2;
    painter.drawPixmap(
        QRect(left, (height() - kGlyph) / 2, kGlyph, kGlyph),
        symbolPixmap(QStringLiteral("square.and.arrow.up"), kGlyph, Velumbra::Accent::s300));
    painter.setPen(Velumbra::Text::primary.qcolor());
    painter.setFont(font());
    painter.drawText(QRect(left + kGlyph + gap, 0, width(), height()),
                     Qt::AlignVCenter | Qt::AlignLeft, label);
}

SendPlaceholder::SendPlaceholder(QWidget* parent) : QWidget(parent) {
    setFixedHeight(SendButton::kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(2);
    layout->addStretch(1);
    auto* first = makeLabel(traduzir("Nenhum aparelho conectado"), Velumbra::Typography::body,
                            Velumbra::Text::tertiary);
    auto* second = makeLabel(traduzir("conecte o aparelho na mesma rede"),
                             Velumbra::Typography::meta, Velumbra::Text::faint);
    first->setAlignment(Qt::AlignHCenter);
    second->setAlignment(Qt::AlignHCenter);
    layout->addWidget(first);
    layout->addWidget(second);
    layout->addStretch(1);
    // The panel has no text of its own, so both lines are joined for screen readers.
    setAccessibleName(first->text() + QLatin1Char(' ') + second->text());
}

void SendPlaceholder::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Velumbra::Neutral::s800.qcolor(), 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kCorner, kCorner);
}

}  // namespace quorveline::app
