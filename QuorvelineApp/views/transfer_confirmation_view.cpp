/*
 * Shows the model's pending transfer as a prompt and carries the person's yes or no back.
 * refresh() rebuilds the whole prompt from the model, once at construction and again whenever the
 * offer or the receive folder changes. answer() is the common end of both buttons, of Escape and
 * of closing the window. shownId_ remembers which offer is on screen, so refresh() can tell a
 * repaint of the same offer from another one that took its place.
 */
#include "QuorvelineApp/views/transfer_confirmation_view.h"
#include "QuorvelineApp/design/giving_way.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/offer_files_model.h"

namespace quorveline::app {

QWidget* TransferConfirmationView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    return new TransferConfirmationView(*context.appModel, context.dismiss);
}

TransferConfirmationView::TransferConfirmationView(AppModel& model, std::function<void()> dismiss)
    : PromptFrame(420, traduzir("Nenhuma transferência pendente.")),
      model_(model),
      dismiss_(std::move(dismiss)),
      files_(new OfferFilesModel(this)) {
    auto* card = new Card(Velumbra::Space::s4);
    list_ = new QListView;
    list_->setModel(files_);
    list_->setItemDelegate(new OfferFileDelegate(list_));
    // Every row gets the height of the first, which spares the view from measuring long offers and
    // lets refresh() size the list from row 0 alone.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSpacing(0);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    list_->setStyleSheet(
        QStringLiteral("QListView { background: transparent; }"
                       "QScrollBar:vertical { width: 6px; background: transparent; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                       " min-height: 24px; }"
                       "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical,"
                       " QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical"
                       " { height: 0; background: none; }")
            .arg(Velumbra::Neutral::s700.qcolor().name()));
    card->contentLayout()->addWidget(list_);
    content()->addWidget(card);

    destination_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::faint);
    destination_->setWordWrap(true);
    content()->addWidget(destination_);

    QHBoxLayout* buttons = addButtonRow();
    recusar_ = makeButton(traduzir("Recusar"), int(VelumbraButton::Emphasis::secondary),
                          Velumbra::Touch::secondaryButton, [this] { answer(false); });
    receber_ = makeButton(traduzir("Receber"), int(VelumbraButton::Emphasis::affirmative),
                          Velumbra::Touch::primaryButton, [this] { answer(true); });
    buttons->addWidget(recusar_, 1, Qt::AlignVCenter);
    buttons->addWidget(receber_, 1, Qt::AlignVCenter);
    // Escape counts as a refusal, so leaving by the keyboard still goes through answer().
    setEscape([this] { answer(false); });

    guard_.setSingleShot(true);
    guard_.setInterval(kGuardMs);
    connect(&guard_, &QTimer::timeout, this, [this] { receber_->setEnabled(true); });
    connect(&model_, &AppModel::pendingTransferChanged, this, [this] { refresh(); });
    connect(&model_, &AppModel::downloadsURLChanged, this, [this] { refresh(); });
    // Comes last because refresh() touches the list, the destination label and both buttons, which
    // must exist by then.
    refresh();
}

TransferConfirmationView::~TransferConfirmationView() = default;

// Focus starts on the refusal, so a key pressed by reflex as the window appears does not accept
// the files.
void TransferConfirmationView::showEvent(QShowEvent* event) {
    PromptFrame::showEvent(event);
    recusar_->setFocus(Qt::OtherFocusReason);
}

void TransferConfirmationView::refresh() {
    const auto& offer = model_.pendingTransfer();
    if (!offer) {
        shownId_.reset();
        showEmpty(true);
        // Posted to the event loop because refresh() may be running inside the constructor or a
        // model signal, and dismissing there could tear the view down under its own code. The
        // callback is copied into the lambda, and with this as the context object the call is
        // dropped if the view goes first.
        QTimer::singleShot(0, this, [dismiss = dismiss_] {
            if (dismiss)
                dismiss();
        });
        return;
    }
    // Both are false for the first offer shown: its files are loaded but the button is not held
    // back. With "a" on screen and "b" pending, changedSubject is true; with "a" again, sameOffer
    // is true and the file rows are left alone.
    const bool changedSubject = shownId_ && *shownId_ != offer->transferId;
    const bool sameOffer = shownId_ && *shownId_ == offer->transferId;
    shownId_ = offer->transferId;
    showEmpty(false);

    const QString from = textoDeUmaLinha(offer->fromDisplayName);
    const QString size = formatarBytes(offer->totalBytes);
    const QString subtitle = offer->files.size() == 1
                                 ? traduzir("%1 quer enviar 1 arquivo — %2").arg(from, size)
                                 : traduzir("%1 quer enviar %2 arquivos — %3")
                                       .arg(from, QString::number(offer->files.size()), size);
    setHeader(QStringLiteral("arrow.down.doc"), traduzir("Receber arquivos?"), subtitle);
    if (!sameOffer)
        files_->setFiles(offer->files);
    // sizeHintForRow gives -1 when there is no such row, so an offer without files falls back to
    // 16.
    const int rowHeight = list_->sizeHintForRow(0) > 0 ? list_->sizeHintForRow(0) : 16;
    // Where the screen leaves the window little room, the list gives way first,
    // down to a few rows, before the window itself has to scroll.
    const int full = qMin(kListHeight, rowHeight * int(offer->files.size()) + 2);
    // With 16-pixel rows, 5 files need 16 * 5 + 2 = 82 and get it, while 10 files need 162 and are
    // capped at 140. The lower limit is 16 * 3 + 2 = 50.
    letGiveWay(*list_, full, rowHeight * kLeastRows + 2);

    if (const auto& folder = model_.downloadsURL()) {
        destination_->setText(
            traduzir("Serão gravados em %1").arg(textoDeUmaLinha(folder->string())));
        destination_->show();
    } else {
        destination_->hide();
    }
    // Starting a running timer begins its wait again: if another offer comes 600 ms into the first
    // wait, the button stays disabled until 1600 ms.
    if (changedSubject) {
        receber_->setEnabled(false);
        guard_.start();
    }
    recusar_->setFocus(Qt::OtherFocusReason);
}

// Takes the offer by value, since the model's own copy is cleared before the answer is sent. An
// acceptance is dropped while the receive button is disabled, however it was triggered; a refusal
// is not held back.
void TransferConfirmationView::answer(bool accept) {
    const auto offer = model_.pendingTransfer();
    if (!offer || (accept && !receber_->isEnabled()))
        return;
    model_.setPendingTransfer(std::nullopt);
    if (accept)
        model_.responder(*offer, true);
    else if (model_.server())
        model_.server()->respondToTransfer(offer->transferId, false);
    // The model is asked again because the next offer may already have moved up; the window is
    // dismissed only when nothing is pending.
    if (!model_.pendingTransfer()) {
        shownId_.reset();
        if (dismiss_)
            dismiss_();
    }
}

// Closing the window refuses the offer on screen. The result tells whether an offer is pending
// after that, so true means another one has taken its place.
bool TransferConfirmationView::closedByUser() {
    if (!showingEmpty() && model_.pendingTransfer())
        answer(false);
    return model_.pendingTransfer().has_value();
}

}  // namespace quorveline::app
