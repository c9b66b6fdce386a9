/*
 * Shows file transfers in the menu as two kinds of row. A running transfer's row is built once and
 * then refreshed in place, each new state going into the title, the percentage and the bar
 * together. A finished transfer's row keeps its own copy of the transfer and paints itself from
 * it. Whether that copy holds a received file decides the tooltip, hover background, text colour,
 * context menu and what a click does. Opening, revealing and copying go out through callbacks
 * supplied by the caller, each of which may be unset.
 */
#include "QuorvelineApp/views/menu/transfer_rows.h"

#include <QContextMenuEvent>
#include <QEnterEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMimeDatabase>
#include <QPainter>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/progress_bar.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/menu/menu_rules.h"

namespace quorveline::app {

namespace {

constexpr int kIcon = 12;

struct StatusLook {
    QString symbol;
    VelumbraColor tint;
};

// A status other than completed or failed falls through to the down arrow.
StatusLook lookFor(const TransferRow::Status& status) {
    if (std::holds_alternative<TransferRow::Completed>(status))
        return {QStringLiteral("checkmark.circle"), Velumbra::Semantic::positive};
    if (std::holds_alternative<TransferRow::Failed>(status))
        return {QStringLiteral("exclamationmark.circle"), Velumbra::Semantic::negative};
    return {QStringLiteral("arrow.down.circle"), Velumbra::Accent::s300};
}

// Returns a reference into the row, valid as long as the row is. The static empty value gives the
// other statuses something lasting to refer to; a completed transfer may also have no file, so
// callers test the result in either case.
const std::optional<std::filesystem::path>& fileOf(const TransferRow& row) {
    static const std::optional<std::filesystem::path> none;
    const auto* completed = std::get_if<TransferRow::Completed>(&row.status);
    return completed ? completed->url : none;
}

}  // namespace

ActiveTransferRow::ActiveTransferRow(const TransferRow& row, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(qRound(Velumbra::Space::s2));
    auto* line = new QHBoxLayout;
    line->setSpacing(qRound(Velumbra::Space::s3));
    title_ = new ElidedLabel(textoDeUmaLinha(row.title), Qt::ElideMiddle);
    title_->setFont(Velumbra::Typography::meta.qfont());
    setTextColor(*title_, Velumbra::Text::secondary);
    percent_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Accent::s300);
    // A fixed width for the figure, so the title does not shift as digits change.
    percent_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    percent_->setMinimumWidth(
        QFontMetrics(percent_->font()).horizontalAdvance(QStringLiteral("100%")));
    line->addWidget(title_, 1);
    line->addSpacing(qRound(Velumbra::Space::s2));
    line->addWidget(percent_);
    column->addLayout(line);
    bar_ = new ProgressBar(0);
    column->addWidget(bar_);
    // Fills in the percentage and the bar, so it has to come after all three children exist.
    update(row);
}

// This name hides QWidget::update(), so a plain repaint of this row must be asked for with the
// qualified name.
void ActiveTransferRow::update(const TransferRow& row) {
    title_->setFullText(textoDeUmaLinha(row.title));
    percent_->setText(percentText(row));
    bar_->setFraction(fractionOf(row));
}

QString ActiveTransferRow::percent() const {
    return percent_->text();
}

double ActiveTransferRow::fraction() const {
    return bar_->fraction();
}

// The transfer is copied but the actions are held by reference, so they must outlive the row.
RecentRow::RecentRow(const TransferRow& row, const MenuActions& actions, QWidget* parent)
    : QWidget(parent), row_(row), actions_(actions), icon_(lookFor(row.status).symbol) {
    const int pad = qRound(Velumbra::Space::s2);
    const QFontMetrics metrics(Velumbra::Typography::meta.qfont());
    // The row paints its own text and has no child to size it, so the height is worked out from
    // the font: one line plus the padding above and below.
    setFixedHeight(metrics.height() + 2 * pad);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
    setToolTip(openable() ? traduzir("Clique para abrir") : QString());
}

bool RecentRow::openable() const {
    return fileOf(row_).has_value();
}

bool RecentRow::executavel(const std::filesystem::path& file) {
    static const char* const kRunnable[] = {
        "application/x-executable",        "application/x-desktop",
        "application/x-shellscript",       "application/x-sharedlib",
        "application/x-pie-executable",    "application/x-msdownload",
        "application/x-ms-dos-executable", "application/vnd.microsoft.portable-executable",
        "application/x-java-archive",      "application/x-appimage",
        "application/x-ms-shortcut",       "application/x-csh",
    };
    const QString path = QString::fromStdString(file.string());
    // Qt's default matching uses the file's content as well as its name, so a script without an
    // extension can still be recognised.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path);
    for (const char* name : kRunnable) {
        // inherits() also accepts types derived from a listed one, so the table need not name each
        // variant.
        if (type.inherits(QString::fromLatin1(name)))
            return true;
    }
    // A file marked runnable could start a program whatever its name says.
    return QFileInfo(path).isExecutable();
}

// Revealing is also the fallback when there is no open callback or it returns false, so a click
// still leads to the file if a reveal callback is set.
void RecentRow::abrir() {
    const auto& file = fileOf(row_);
    if (!file)
        return;
    if (executavel(*file)) {
        revelar();
        return;
    }
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file->string()));
    if (!actions_.openUrl || !actions_.openUrl(url))
        revelar();
}

void RecentRow::revelar() {
    if (const auto& file = fileOf(row_); file && actions_.reveal)
        actions_.reveal(*file);
}

void RecentRow::copiarCaminho() {
    if (const auto& file = fileOf(row_); file && actions_.copyText)
        actions_.copyText(QString::fromStdString(file->string()));
}

void RecentRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (hovering_ && openable()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Velumbra::Surface::raised.qcolor());
        painter.drawRoundedRect(QRectF(rect()), Velumbra::Radius::md, Velumbra::Radius::md);
    }
    const int pad = qRound(Velumbra::Space::s2);
    const StatusLook look = lookFor(row_.status);
    // The 12 px icon sits 1 px into a 14 px slot, leaving 1 px on each side; the text starts after
    // that slot and a gap.
    painter.drawPixmap(QRect(pad + 1, (height() - kIcon) / 2, kIcon, kIcon),
                       symbolPixmap(look.symbol, kIcon, look.tint));
    const QFont font = Velumbra::Typography::meta.qfont();
    painter.setFont(font);
    painter.setPen(openable() ? Velumbra::Text::primary.qcolor()
                              : Velumbra::Text::secondary.qcolor());
    const int left = pad + 14 + qRound(Velumbra::Space::s3);
    const QRect textRect(left, 0, width() - left - pad, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetrics(font).elidedText(textoDeUmaLinha(row_.title), Qt::ElideMiddle,
                                                   textRect.width()));
}

void RecentRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    // A press dragged off the row and released elsewhere does nothing, which gives the user a way
    // to back out.
    if (rect().contains(event->position().toPoint()) && event->button() == Qt::LeftButton)
        abrir();
}

void RecentRow::contextMenuEvent(QContextMenuEvent* event) {
    if (!openable())
        return;
    // exec() blocks until the menu closes, so a menu on the stack lives as long as its actions are
    // needed.
    QMenu menu(this);
    menu.addAction(traduzir("Abrir"), [this] { abrir(); });
    menu.addAction(traduzir("Ver no gerenciador de arquivos"), [this] { revelar(); });
    menu.addSeparator();
    menu.addAction(traduzir("Copiar caminho"), [this] { copiarCaminho(); });
    menu.exec(event->globalPos());
}

void RecentRow::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    QWidget::update();
    QWidget::enterEvent(event);
}

void RecentRow::leaveEvent(QEvent* event) {
    hovering_ = false;
    QWidget::update();
    QWidget::leaveEvent(event);
}

}  // namespace quorveline::app
