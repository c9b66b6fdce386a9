/*
 * Paints one transfer as icon, title, progress bar or status text, and two buttons, and turns
 * clicks and menu choices into the callbacks it was given. All data enters through setRow(): an
 * equal row is ignored, an active transfer that merely advanced gets new numbers, and anything
 * else is repainted for its state. fileUrl() has a value only for a completed transfer with a
 * path, and the click, the reveal button, the cursor and the menu all consult it before offering
 * the file.
 */
#include "QuorvelineApp/views/transfer_row_view.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/progress_bar.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

QToolButton* plainButton(const QString& symbol, const QString& tip, QWidget* parent) {
    auto* b = new QToolButton(parent);
    b->setAutoRaise(true);
    b->setIcon(QIcon(symbolPixmap(symbol, 13, Velumbra::Text::faint)));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    return b;
}

}  // namespace

TransferRowView::TransferRowView(const TransferRow& row, Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setMinimumHeight(qRound(Velumbra::Touch::listRow));
    auto* layout = new QHBoxLayout(this);
    const int vpad = qRound(Velumbra::Space::s3);
    layout->setContentsMargins(0, vpad, 0, vpad);
    layout->setSpacing(qRound(Velumbra::Space::s4));
    icon_ = new QLabel(this);
    icon_->setFixedWidth(22);
    icon_->setAlignment(Qt::AlignCenter);
    layout->addWidget(icon_);
    auto* text = new QVBoxLayout;
    text->setSpacing(qRound(Velumbra::Space::s2));
    // Shortening in the middle keeps both the start of a file name and its extension readable.
    title_ = new ElidedLabel(QString(), Qt::ElideMiddle, this);
    title_->setFont(Velumbra::Typography::body.qfont());
    setTextColor(*title_, Velumbra::Text::primary);
    text->addWidget(title_);
    bar_ = new ProgressBar(0, this);
    text->addWidget(bar_);
    status_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::tertiary, this);
    status_->setWordWrap(true);
    text->addWidget(status_);
    layout->addLayout(text, 1);
    reveal_ =
        plainButton(QStringLiteral("folder"), traduzir("Ver no gerenciador de arquivos"), this);
    dismiss_ = plainButton(QStringLiteral("xmark.circle"), traduzir("Remover da lista"), this);
    layout->addWidget(reveal_);
    layout->addWidget(dismiss_);
    // The path is looked up at the click, from the row as it stands then. The callback is tested
    // first because calling an empty std::function throws.
    connect(reveal_, &QToolButton::clicked, this, [this] {
        if (auto url = fileUrl(); url && actions_.reveal)
            actions_.reveal(*url);
    });
    connect(dismiss_, &QToolButton::clicked, this, [this] {
        if (actions_.dismiss)
            actions_.dismiss();
    });
    row_.transferId = row.transferId + "\x01";  // differs, so the first setRow paints all
    setRow(row);
}

// A total below 1 gives 0, which avoids dividing by zero, and the result is capped at 1 if more
// bytes arrive than were announced. 512 of 2048 gives 0.25; 3000 of 2048 gives 1. Only the upper
// end is capped, so done is expected not to be negative.
double TransferRowView::fraction(std::int64_t done, std::int64_t total) {
    if (total < 1)
        return 0;
    return std::min(1.0, static_cast<double>(done) / static_cast<double>(total));
}

QString TransferRowView::progressLabel(std::int64_t done, std::int64_t total) {
    return traduzir("%1 de %2").arg(formatarBytes(done), formatarBytes(total));
}

// The saved name is mentioned only when it differs from the title. Title "a.pdf" saved as "a.pdf"
// reads "Concluída"; saved as "a (1).pdf" it reads "Concluída — gravado como a (1).pdf". The raw
// strings are compared, before the name is reduced to one line.
QString TransferRowView::completedLabel(const std::optional<std::string>& savedAs,
                                        const std::string& title) {
    if (!savedAs || *savedAs == title)
        return traduzir("Concluída");
    return traduzir("Concluída — gravado como %1").arg(textoDeUmaLinha(*savedAs));
}

std::optional<std::filesystem::path> TransferRowView::fileUrl() const {
    if (const auto* done = std::get_if<TransferRow::Completed>(&row_.status))
        return done->url;
    return std::nullopt;
}

void TransferRowView::setRow(const TransferRow& row) {
    if (row == row_)
        return;
    // Compares which state the row is in, not the data inside that state. This has to be worked
    // out before row_ is overwritten below. A finished row whose details changed still gets the
    // full repaint, because the short path also requires an active transfer.
    const bool sameLook = row.status.index() == row_.status.index() && row.title == row_.title &&
                          row.transferId == row_.transferId;
    row_ = row;
    if (sameLook && row_.isActive()) {
        // The common case at ~10 Hz: only the numbers move.
        bar_->setFraction(fraction(row_.bytesTransferred, row_.totalBytes));
        status_->setText(progressLabel(row_.bytesTransferred, row_.totalBytes));
        return;
    }
    title_->setFullText(textoDeUmaLinha(row_.title));
    QString symbol;
    QColor tint;
    QColor statusColour = Velumbra::Text::tertiary;
    QString tip;
    bar_->setVisible(row_.isActive());
    // Progress is one short line: without word wrap its changes do not make
    // the list recompute every row's height-for-width.
    status_->setWordWrap(!row_.isActive());
    if (row_.isActive()) {
        symbol = QStringLiteral("arrow.down.circle");
        tint = Velumbra::Accent::s300;
        bar_->setFraction(fraction(row_.bytesTransferred, row_.totalBytes));
        status_->setText(progressLabel(row_.bytesTransferred, row_.totalBytes));
    } else if (const auto* done = std::get_if<TransferRow::Completed>(&row_.status)) {
        symbol = QStringLiteral("checkmark.circle");
        tint = Velumbra::Semantic::positive;
        status_->setText(completedLabel(done->savedAs, row_.title));
        if (done->url)
            tip = traduzir("Clique para abrir");
    } else {
        // Whatever is neither active nor completed is taken to be failed. A further inactive state
        // added to the variant would make std::get throw here, so it needs a branch of its own.
        const auto& failed = std::get<TransferRow::Failed>(row_.status);
        symbol = QStringLiteral("exclamationmark.circle");
        tint = Velumbra::Semantic::negative;
        statusColour = Velumbra::Semantic::negative;
        status_->setText(QString::fromStdString(TransferRow::frase(failed.reason)));
        // The reason may come from a peer: one line, no control characters.
        tip = textoDeUmaLinha(
            TransferRow::dica(failed.reason, QLocale().name().startsWith(QLatin1String("pt"))));
    }
    setTextColor(*status_, statusColour);
    // Caps the text at two lines plus 2 pixels, so a long failure sentence cannot stretch the row.
    // With a line spacing of 15 the limit is 32.
    status_->setMaximumHeight(status_->fontMetrics().lineSpacing() * 2 + 2);
    icon_->setPixmap(symbolPixmap(symbol, 15, tint));
    setToolTip(tip);
    reveal_->setVisible(fileUrl().has_value());
    dismiss_->setVisible(!row_.isActive());
    setCursor(fileUrl() ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

// Acts on release, and only inside the row: the widget that took the press also gets the release,
// so dragging off the row before letting go cancels the click. The two tool buttons handle their
// own clicks, which therefore do not open the file as well.
void TransferRowView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        if (auto url = fileUrl(); url && actions_.open)
            actions_.open(*url);
    }
    QWidget::mouseReleaseEvent(event);
}

// A completed transfer with a path gives five entries, the divider included; any other row gives
// just the removal.
QStringList TransferRowView::menuEntries() const {
    QStringList entries;
    if (fileUrl())
        entries << traduzir("Abrir") << traduzir("Ver no gerenciador de arquivos") << QString()
                << traduzir("Copiar caminho");
    entries << traduzir("Remover da lista");
    return entries;
}

// Entries are recognised by their translated text, so the strings here must stay identical to
// those in menuEntries(); text that matches none does nothing. The path is read again because the
// row may have changed while the menu was open.
void TransferRowView::triggerMenuEntry(const QString& text) {
    const auto url = fileUrl();
    if (url && text == traduzir("Abrir") && actions_.open)
        actions_.open(*url);
    else if (url && text == traduzir("Ver no gerenciador de arquivos") && actions_.reveal)
        actions_.reveal(*url);
    else if (url && text == traduzir("Copiar caminho") && actions_.copyPath)
        actions_.copyPath(url->string());
    else if (text == traduzir("Remover da lista") && actions_.dismiss)
        actions_.dismiss();
}

// exec() blocks until the menu closes and returns null when nothing was chosen. The chosen action
// belongs to the menu, so its text is used while the menu still exists.
void TransferRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    for (const QString& entry : menuEntries()) {
        if (entry.isEmpty())
            menu.addSeparator();
        else
            menu.addAction(entry);
    }
    if (QAction* chosen = menu.exec(event->globalPos()))
        triggerMenuEntry(chosen->text());
}

}  // namespace quorveline::app
