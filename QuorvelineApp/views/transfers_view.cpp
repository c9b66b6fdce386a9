/*
 * Runs the transfers window: a header naming the destination, the list of transfers, and three
 * ways to send, namely the button, a drop, and files left waiting in the model. All three end in
 * dispatch(), which sends straight away to a single connected device and opens a chooser when
 * there are several. In the other direction, model signals refresh the window: transfer changes
 * are gathered by rowsTimer_ before refreshRows() runs, while device changes act at once.
 * rowViews_, laidOut_ and separators_ persist between refreshes, so existing rows are reused.
 */
#include "QuorvelineApp/views/transfers_view.h"

#include <set>

#include <QDesktopServices>
#include <QDialog>
#include <QDragEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/views/abertura_de_arquivo.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/escolha_de_arquivos.h"
#include "QuorvelineApp/views/transfer_row_view.h"
#include "QuorvelineCore/clipboard/pasteboard.h"

namespace quorveline::app {

namespace {

// The rows follow progress about ten times a second, whatever the event rate.
constexpr int kRowsRefreshMs = 100;

// A one-pixel divider. The colour comes from the palette, which a plain child widget paints only
// with autoFillBackground on. The parent may be null when a layout is about to adopt the divider.
QWidget* line(QWidget* parent) {
    auto* l = new QWidget(parent);
    l->setFixedHeight(1);
    l->setAutoFillBackground(true);
    QPalette p = l->palette();
    p.setColor(QPalette::Window, Velumbra::Neutral::s900);
    l->setPalette(p);
    return l;
}

// The overlay shown over the whole window while files are dragged across it. It lets the pointer
// through to the window beneath and paints no background of its own, so the content stays visible
// under the partly transparent fill. ready is a plain field that selects the outline colour, so
// whoever changes it must also call update().
class DropHighlight final : public QWidget {
  public:
    explicit DropHighlight(QWidget* parent) : QWidget(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }
    bool ready = false;

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const qreal pad = Velumbra::Space::s3;
        // With a whole-number pad, the extra half pixel centres the one-pixel outline on a pixel,
        // so antialiasing does not smear it across two.
        const QRectF box = QRectF(rect()).adjusted(pad + 0.5, pad + 0.5, -pad - 0.5, -pad - 0.5);
        QPainterPath path;
        path.addRoundedRect(box, Velumbra::Radius::lg, Velumbra::Radius::lg);
        QColor fill = Velumbra::Accent::s900;
        fill.setAlphaF(0.7);
        painter.fillPath(path, fill);
        QPen pen(ready ? QColor(Velumbra::Accent::s500) : QColor(Velumbra::Neutral::s700), 1);
        // Dash lengths count in pen widths; with a width of 1 that is 7 pixels drawn and 5 left
        // open.
        pen.setDashPattern({7, 5});
        painter.setPen(pen);
        painter.drawPath(path);
    }
};

}  // namespace

QWidget* TransfersView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    return new TransfersView(*context.appModel);
}

TransfersView::TransfersView(AppModel& model, Seams seams)
    : model_(model), seams_(std::move(seams)) {
    velumbraWindow(*this);
    setMinimumSize(460, 340);
    setAcceptDrops(true);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    auto* bar = new QWidget(this);
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, Velumbra::Surface::tabBar);
    bar->setPalette(barPalette);
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(qRound(Velumbra::Space::s6), qRound(Velumbra::Space::s4),
                                  qRound(Velumbra::Space::s6), qRound(Velumbra::Space::s4));
    barLayout->setSpacing(qRound(Velumbra::Space::s3));
    dot_ = new Dot(Velumbra::Neutral::s600, false, bar);
    barLayout->addWidget(dot_);
    // A device's name can be any length: it is shortened, never pushes the buttons away.
    auto* destination = new ElidedLabel(QString(), Qt::ElideRight, bar);
    destination->setFont(Velumbra::Typography::body.qfont());
    destination_ = destination;
    destination_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    barLayout->addWidget(destination_, 1);
    folder_ = new QToolButton(bar);
    folder_->setAutoRaise(true);
    folder_->setIcon(QIcon(symbolPixmap(QStringLiteral("folder"), 13, Velumbra::Text::tertiary)));
    folder_->setToolTip(traduzir("Abrir a pasta de recebidos"));
    folder_->setStyleSheet(
        QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // The folder is read from the model at each click, so a change of folder needs no new
    // connection here, and nothing opens while none is set.
    connect(folder_, &QToolButton::clicked, this, [this] {
        if (const auto& folder = model_.downloadsURL())
            QDesktopServices::openUrl(
                QUrl::fromLocalFile(QString::fromStdString(folder->string())));
    });
    barLayout->addWidget(folder_);
    choose_ = new VelumbraButton(traduzir("Escolher arquivos..."),
                                 VelumbraButton::Emphasis::secondary, 30, bar);
    choose_->setFixedWidth(160);
    connect(choose_, &QAbstractButton::clicked, this, [this] { chooseFiles(); });
    barLayout->addWidget(choose_);
    root->addWidget(bar);
    root->addWidget(line(this));

    pages_ = new QStackedWidget(this);
    auto* empty = new QWidget;
    auto* e = new QVBoxLayout(empty);
    const int pad = qRound(Velumbra::Space::s8);
    e->setContentsMargins(pad, pad, pad, pad);
    e->setSpacing(qRound(Velumbra::Space::s4));
    e->addStretch(1);
    e->addWidget(new Tile(QStringLiteral("square.and.arrow.down"), 54, Velumbra::Text::faint), 0,
                 Qt::AlignHCenter);
    auto* drag = makeLabel(traduzir("Arraste arquivos para cá"), Velumbra::Typography::cardTitle,
                           Velumbra::Text::primary);
    drag->setAlignment(Qt::AlignCenter);
    e->addWidget(drag);
    emptyHint_ = makeLabel(QString(), Velumbra::Typography::body, Velumbra::Text::tertiary);
    emptyHint_->setAlignment(Qt::AlignCenter);
    emptyHint_->setWordWrap(true);
    e->addWidget(emptyHint_);
    e->addStretch(1);
    // The order of the pages matters: refreshRows() and showingEmpty() count on the empty page
    // being index 0 and the list being index 1.
    pages_->addWidget(empty);

    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Its bar shows once the list is longer than the window.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    thinScrollBars(*scroll);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* listHost = new QWidget;
    listHost->setAutoFillBackground(false);
    auto* listOuter = new QVBoxLayout(listHost);
    listOuter->setContentsMargins(qRound(Velumbra::Space::s6), 0, qRound(Velumbra::Space::s6), 0);
    // Holds just the rows and their dividers. The stretch that keeps a short list at the top sits
    // in the outer layout, so refreshRows() can empty this one without losing it.
    list_ = new QVBoxLayout;
    list_->setSpacing(0);
    listOuter->addLayout(list_);
    listOuter->addStretch(1);
    scroll->setWidget(listHost);
    // The list sits on the window's own background, not the style's base colour.
    QPalette listPalette = scroll->viewport()->palette();
    listPalette.setColor(QPalette::Window, Velumbra::Surface::background);
    listPalette.setColor(QPalette::Base, Velumbra::Surface::background);
    scroll->viewport()->setPalette(listPalette);
    scroll->viewport()->setAutoFillBackground(true);
    pages_->addWidget(scroll);
    root->addWidget(pages_, 1);

    // Belongs to no layout, because it has to cover the header and the pages together;
    // showHighlight() and resizeEvent() set its geometry by hand.
    auto* highlight = new DropHighlight(this);
    highlight_ = highlight;
    auto* h = new QVBoxLayout(highlight_);
    highlightText_ =
        makeLabel(QString(), Velumbra::Typography::cardTitle, Velumbra::Accent::s200, highlight_);
    highlightText_->setAlignment(Qt::AlignCenter);
    h->addWidget(highlightText_);
    highlight_->hide();

    rowsTimer_ = new QTimer(this);
    rowsTimer_->setSingleShot(true);
    rowsTimer_->setInterval(kRowsRefreshMs);
    connect(rowsTimer_, &QTimer::timeout, this, [this] { refreshRows(); });
    // A running timer is left alone, so a steady stream of events cannot keep pushing the refresh
    // back. Changes at 0, 30 and 90 ms lead to one refresh at 100 ms; a change at 110 ms leads to
    // the next at 210 ms.
    connect(&model_, &AppModel::transfersChanged, this, [this] {
        if (!rowsTimer_->isActive())
            rowsTimer_->start();
    });
    // An open chooser is rebuilt so that a device that has disconnected can no longer be picked.
    // Files waiting for a device are tried here too, since a new connection may be what they need.
    connect(&model_, &AppModel::peersChanged, this, [this] {
        refreshDestination();
        if (chooser_)
            rebuildChooser();
        consumirArquivosDoFinder();
    });
    connect(&model_, &AppModel::downloadsURLChanged, this, [this] { refreshDestination(); });
    connect(&model_, &AppModel::arquivosDoFinderChanged, this,
            [this] { consumirArquivosDoFinder(); });
    // Both calls use widgets and the timer created above, so they stay at the end of the
    // constructor.
    refreshDestination();
    refreshRows();
    // Taken after the window is shown, so a chooser opens over it.
    QTimer::singleShot(0, this, [this] { consumirArquivosDoFinder(); });
}

std::vector<TransfersView::ConnectedPeer> TransfersView::connectedPeers() const {
    std::vector<ConnectedPeer> out;
    for (const auto& row : model_.peers()) {
        if (row.isConnected)
            out.push_back({row.peer.deviceId, row.peer.displayName});
    }
    return out;
}

// Brings everything that depends on the number of connected devices into line: the dot, the header
// text, the choose button, the hint on the empty page and the overlay. No device gives a notice,
// one gives its name, and three give "3 aparelhos conectados".
void TransfersView::refreshDestination() {
    const auto peers = connectedPeers();
    const bool any = !peers.empty();
    dot_->setColor(any ? QColor(Velumbra::Semantic::positive) : QColor(Velumbra::Neutral::s600));
    QString text;
    if (peers.empty())
        text = traduzir("Nenhum aparelho conectado");
    else if (peers.size() == 1)
        text = traduzir("Enviando para %1").arg(textoDeUmaLinha(peers.front().name));
    else
        text = traduzir("%1 aparelhos conectados").arg(QString::number(peers.size()));
    // destination_ is kept as a base class pointer, so this cast holds only as long as the
    // constructor stores an ElidedLabel in it.
    static_cast<ElidedLabel*>(destination_)->setFullText(text);
    setTextColor(*destination_, any ? Velumbra::Text::primary : Velumbra::Text::tertiary);
    folder_->setVisible(model_.downloadsURL().has_value());
    choose_->setEnabled(any);
    emptyHint_->setText(
        any ? traduzir("Ou use \"Escolher arquivos...\". O que você receber também aparece aqui.")
            : traduzir("Conecte um aparelho para começar a enviar."));
    auto* highlight = static_cast<DropHighlight*>(highlight_);
    highlight->ready = any;
    highlightText_->setText(any ? traduzir("Soltar para enviar")
                                : traduzir("Nenhum aparelho conectado"));
    setTextColor(*highlightText_, any ? Velumbra::Accent::s200 : Velumbra::Text::tertiary);
    highlight_->update();
}

// Paints at once instead of waiting for the timer, and stops the timer so that the same changes
// are not painted a second time.
void TransfersView::flushRows() {
    rowsTimer_->stop();
    refreshRows();
}

// Matches views to transfers by id. Views still needed move from rowViews_ to kept and missing
// ones are created, so what remains in rowViews_ afterwards has no transfer any more and is
// deleted. The layout is touched only if the order of ids differs from laidOut_.
void TransfersView::refreshRows() {
    const auto& transfers = model_.transfers();
    pages_->setCurrentIndex(transfers.empty() ? 0 : 1);
    std::map<std::string, TransferRowView*> kept;
    for (const auto& row : transfers) {
        // When an id appears twice, the first row wins. The two loops further down skip repeats in
        // the same way, so the order, the layout and the map of views agree.
        if (kept.contains(row.transferId))
            continue;
        auto found = rowViews_.find(row.transferId);
        TransferRowView* view = nullptr;
        if (found != rowViews_.end()) {
            view = found->second;
            rowViews_.erase(found);
            view->setRow(row);
        } else {
            // Copied because the callback outlives this loop, while row refers to an entry in the
            // model's list.
            const std::string id = row.transferId;
            TransferRowView::Actions actions;
            actions.dismiss = [this, id] { model_.dismissTransfer(id); };
            AberturaDeArquivo abertura{seams_.openFile, [this](const std::filesystem::path& f) {
                                           model_.extensions().revelar(f);
                                       }};
            actions.open = abertura;
            actions.reveal = [this](const std::filesystem::path& f) {
                model_.extensions().revelar(f);
            };
            actions.copyPath = [this](const std::string& path) {
                if (PasteboardBackend* clipboard = model_.areaGeral())
                    Pasteboard::copiarDoApp(path, *clipboard);
            };
            view = new TransferRowView(row, std::move(actions));
        }
        kept[row.transferId] = view;
    }
    // deleteLater lets an event still being handled in one of these rows finish before the row
    // disappears.
    for (auto& [id, view] : rowViews_)
        view->deleteLater();
    rowViews_ = std::move(kept);
    // Progress alone leaves the order as it is: re-laying hundreds of rows ten
    // times a second would stall the whole application.
    std::vector<std::string> order;
    std::set<std::string> seen;
    for (const auto& row : transfers) {
        if (seen.insert(row.transferId).second)
            order.push_back(row.transferId);
    }
    // A new or a removed transfer changes the order as well, so such a row does not miss the
    // layout step: going from a, b to c, a, b lays out all three again, with the views of a and b
    // reused.
    if (order == laidOut_)
        return;
    laidOut_ = std::move(order);
    // Re-lay the order; moving a widget in a layout keeps it and its state.
    for (QWidget* separator : separators_)
        separator->deleteLater();
    separators_.clear();
    while (list_->count() > 0)
        list_->takeAt(0);
    bool first = true;
    std::set<std::string> placed;
    for (const auto& row : transfers) {
        if (!placed.insert(row.transferId).second)
            continue;
        // Dividers go between rows, not around them, so three rows make five items in the layout.
        if (!first) {
            QWidget* separator = line(nullptr);
            separators_.push_back(separator);
            list_->addWidget(separator);
        }
        first = false;
        list_->addWidget(rowViews_.at(row.transferId));
    }
}

// Returns the rows in the order shown. The layout also holds the dividers, and the dynamic_cast
// leaves them out: five items give back three rows.
std::vector<TransferRowView*> TransfersView::rows() const {
    std::vector<TransferRowView*> out;
    for (int i = 0; i < list_->count(); ++i) {
        if (auto* row = qobject_cast<QWidget*>(list_->itemAt(i)->widget())) {
            if (auto* r = dynamic_cast<TransferRowView*>(row))
                out.push_back(r);
        }
    }
    return out;
}

QString TransfersView::destinationText() const {
    return static_cast<const ElidedLabel*>(destination_)->fullText();
}

bool TransfersView::showingEmpty() const {
    return pages_->currentIndex() == 0;
}

void TransfersView::send(const std::string& deviceId, const Paths& files) {
    if (files.empty() || !model_.server())
        return;
    model_.server()->sendFiles(deviceId, files, std::nullopt, std::nullopt);
}

// Without a connected device the files are simply not sent and nothing here keeps them, which is
// why consumirArquivosDoFinder() checks for a device before it empties the model's list.
void TransfersView::dispatch(const Paths& files) {
    const auto peers = connectedPeers();
    if (peers.empty() || files.empty())
        return;
    if (peers.size() == 1) {
        send(peers.front().deviceId, files);
        return;
    }
    showChooser(files);
}

// A chooser supplied through seams_ takes the place of the usual dialog. An empty result means
// nothing was picked. Devices are counted afterwards, in dispatch(), because connections can
// change while the dialog is open.
void TransfersView::chooseFiles() {
    Paths chosen;
    if (seams_.chooseFiles) {
        chosen = seams_.chooseFiles(this);
    } else {
        chosen = escolherArquivos(this);
    }
    if (!chosen.empty())
        dispatch(chosen);
}

void TransfersView::consumirArquivosDoFinder() {
    // Without a device the files keep waiting: they go when one connects.
    if (model_.arquivosDoFinder().empty() || connectedPeers().empty())
        return;
    // Copied and cleared before dispatching: should clearing announce a change, the nested call
    // finds an empty list and returns, so the same files are not sent twice.
    Paths files = model_.arquivosDoFinder();
    model_.setArquivosDoFinder({});
    dispatch(files);
}

// The files wait in chooserFiles_ until a device is clicked. A chooser that is already open is
// used again, and the new files replace the ones it held.
void TransfersView::showChooser(Paths files) {
    chooserFiles_ = std::move(files);
    if (!chooser_) {
        chooser_ = new QDialog(this);
        chooser_->setWindowTitle(traduzir("Enviar para qual aparelho?"));
        velumbraWindow(*chooser_);
        new QVBoxLayout(chooser_);
        // rejected also covers Escape and closing the dialog's window, so those routes clear the
        // waiting files just as the cancel button does.
        connect(chooser_, &QDialog::rejected, this, [this] { closeChooser(); });
    }
    rebuildChooser();
    // open() returns at once, unlike exec(); the choice arrives later through the button handlers.
    chooser_->open();
}

// Must be called only while chooser_ is set, with the layout that showChooser() gave it. Taking an
// item out of a layout does not delete its widget, so both are disposed of separately.
void TransfersView::rebuildChooser() {
    auto* layout = static_cast<QVBoxLayout*>(chooser_->layout());
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (item->widget())
            item->widget()->deleteLater();
        delete item;
    }
    auto* title = makeLabel(traduzir("Enviar para qual aparelho?"), Velumbra::Typography::cardTitle,
                            Velumbra::Text::primary);
    layout->addWidget(title);
    // If the last device has disconnected, this loop adds nothing and only the title and the
    // cancel button remain.
    for (const auto& peer : connectedPeers()) {
        auto* b =
            new VelumbraButton(textoDeUmaLinha(peer.name), VelumbraButton::Emphasis::secondary,
                               Velumbra::Touch::secondaryButton);
        // Naming the button after the device id keeps two devices with the same display name
        // apart.
        b->setObjectName(QString::fromStdString(peer.deviceId));
        connect(b, &QAbstractButton::clicked, this, [this, id = peer.deviceId] {
            // The copy has to come before closeChooser(), which empties chooserFiles_.
            const Paths files = chooserFiles_;
            closeChooser();
            send(id, files);
        });
        layout->addWidget(b);
    }
    auto* cancel = new VelumbraButton(traduzir("Cancelar"), VelumbraButton::Emphasis::primary,
                                      Velumbra::Touch::secondaryButton);
    cancel->setObjectName(QStringLiteral("cancelar"));
    connect(cancel, &QAbstractButton::clicked, this, [this] { closeChooser(); });
    layout->addWidget(cancel);
}

// May be called with no chooser open, in which case it only clears the files. The pointer is reset
// before the dialog is hidden, so a nested call finds nothing left to close. deleteLater is needed
// because the call usually comes from a signal of the dialog or one of its own buttons.
void TransfersView::closeChooser() {
    chooserFiles_.clear();
    if (!chooser_)
        return;
    QDialog* dialog = chooser_;
    chooser_ = nullptr;
    dialog->hide();
    dialog->deleteLater();
}

// Takes the window's current size first, then rises above the header and pages so that it is not
// covered by them.
void TransfersView::showHighlight(bool on) {
    highlight_->setGeometry(rect());
    highlight_->setVisible(on);
    if (on)
        highlight_->raise();
}

bool TransfersView::dropHighlighted() const {
    // isVisible() would be false whenever the window itself is not on screen; isHidden() reports
    // only whether the overlay was explicitly hidden.
    return !highlight_->isHidden();
}

void TransfersView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    highlight_->setGeometry(rect());
}

void TransfersView::dragEnterEvent(QDragEnterEvent* event) {
    if (!event->mimeData()->hasUrls()) {
        event->ignore();
        return;
    }
    // Taken even without a device, so the window can say why the drop fails.
    showHighlight(true);
    // An ignored enter event would bring no further move, leave or drop events for this drag, so a
    // drag with URLs is accepted here and the missing device is dealt with in the later handlers.
    event->acceptProposedAction();
}

// Ignoring the move makes the cursor show that a drop is not possible, while the overlay stays up
// with its explanation.
void TransfersView::dragMoveEvent(QDragMoveEvent* event) {
    if (connectedPeers().empty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void TransfersView::dragLeaveEvent(QDragLeaveEvent* event) {
    showHighlight(false);
    QWidget::dragLeaveEvent(event);
}

void TransfersView::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the overlay has to be taken down here, before
    // any of the early exits.
    showHighlight(false);
    // Checked again because the last device may have disconnected during the drag.
    if (connectedPeers().empty()) {
        event->ignore();
        return;
    }
    Paths files;
    // Dropping a folder, a web link and "a.txt" together leaves only "a.txt" to send.
    for (const QUrl& url : event->mimeData()->urls()) {
        if (!url.isLocalFile())
            continue;
        const std::filesystem::path path = url.toLocalFile().toStdString();
        // With an error code, is_regular_file returns false for a path it cannot examine instead
        // of throwing out of the event handler.
        std::error_code error;
        // Folders are left out: only existing plain files travel.
        if (std::filesystem::is_regular_file(path, error))
            files.push_back(path);
    }
    event->acceptProposedAction();
    if (!files.empty())
        dispatch(files);
}

}  // namespace quorveline::app
