/*
 * Presents the pending Quick Share offer and passes the user's answer to the bridge. Each change
 * signal from the bridge leads to refresh, which compares the offer's id with the one on screen
 * and fills the header, code card and name list only for a new one. Names flow from the offer into
 * a list model, and a delegate shortens them as rows are drawn. Buttons, Return, Escape and
 * closing the window all meet in answer, which replies to the bridge before dismissing.
 */
#include "QuorvelineApp/views/quick_share_confirmation_view.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/giving_way.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

// The offer's names for the list view, read only for the rows it draws (and
// for a screen reader that asks): nothing is made per file up front.
class NomesDaOferta final : public QAbstractListModel {
  public:
    using QAbstractListModel::QAbstractListModel;

    void setNames(NomesDeArquivos names) {
        // The names are swapped between the two reset calls, so that the view drops its old rows
        // and indexes along with the old list.
        beginResetModel();
        names_ = std::move(names);
        endResetModel();
    }
    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent is itself a row, and rows have no children.
        return parent.isValid() ? 0 : int(names_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        // The row is checked against the current names, since it is used directly as a position in
        // them.
        if (!index.isValid() || index.row() >= rowCount())
            return {};
        if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole)
            return textoDeUmaLinha(names_[std::size_t(index.row())]);
        return {};
    }

  private:
    NomesDeArquivos names_;
};

namespace {

// One name per row in the list's font and colour, on one line shortened in
// the middle; a shortened name shows whole under the pointer. Rows are `gap`
// apart.
class LinhaDeNome final : public QStyledItemDelegate {
  public:
    LinhaDeNome(int gap, QObject* parent) : QStyledItemDelegate(parent), gap_(gap) {}

    // Painting, the tooltip test and shownFileName all go through here, so they agree on what
    // counts as shortened. A negative width, possible before layout has settled, is treated as 0.
    static QString shown(const QString& name, const QFontMetrics& metrics, int width) {
        return metrics.elidedText(name, Qt::ElideMiddle, std::max(0, width));
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        // The text takes only the font's height at the top of the row; the rest of the row's
        // rectangle is the gap to the next name.
        const QRect line(option.rect.left(), option.rect.top(), option.rect.width(),
                         option.fontMetrics.height());
        // The view hands the same painter to row after row, so the font and pen set here are
        // undone afterwards.
        painter->save();
        painter->setFont(option.font);
        painter->setPen(option.palette.color(QPalette::Text));
        painter->drawText(line, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                          shown(index.data().toString(), option.fontMetrics, line.width()));
        painter->restore();
    }
    // The height depends on the font alone, never on the index, which is what lets the list treat
    // its rows as uniform. The width of 0 keeps a long name from asking for more room; it is
    // shortened instead.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {0, option.fontMetrics.height() + gap_};
    }
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        if (event->type() != QEvent::ToolTip)
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        const QString name = index.data().toString();
        // If shortening at the row's width changes the name, the pointer shows it whole; otherwise
        // any tooltip left from another row is hidden.
        if (shown(name, option.fontMetrics, option.rect.width()) != name)
            QToolTip::showText(event->globalPos(), name, view);
        else
            QToolTip::hideText();
        return true;
    }

  private:
    int gap_;
};

}  // namespace

// The view works on the model's Quick Share bridge alone; the model is needed only to reach it.
QWidget* QuickShareConfirmationView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    return new QuickShareConfirmationView(context.appModel->quickShareBridge(), context.dismiss);
}

QuickShareConfirmationView::QuickShareConfirmationView(QuickShare& quickShare,
                                                       std::function<void()> dismiss)
    : PromptFrame(420, traduzir("Nenhuma oferta pendente.")),
      quickShare_(quickShare),
      dismiss_(std::move(dismiss)) {
    const int pad = qRound(Velumbra::Space::s6);
    content()->setContentsMargins(pad, pad, pad, pad);

    pinCard_ = new Card(Velumbra::Space::s4);
    pinCard_->contentLayout()->setSpacing(qRound(Velumbra::Space::s2));
    pinCard_->contentLayout()->addWidget(makeLabel(traduzir("Confira o código na tela do celular"),
                                                   Velumbra::Typography::meta,
                                                   Velumbra::Text::tertiary));
    pin_ = makeLabel(QString(), Velumbra::Typography::body, Velumbra::Text::primary);
    pin_->setFont(velumbraFontAt(22, QFont::Normal, true));
    pin_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    pinCard_->contentLayout()->addWidget(pin_);
    content()->addWidget(pinCard_);

    listCard_ = new Card(Velumbra::Space::s4);
    list_ = new QListView;
    // The model and the delegate are children of the list, which therefore outlives neither of
    // their uses and deletes them with itself.
    names_ = new NomesDaOferta(list_);
    list_->setModel(names_);
    list_->setItemDelegate(new LinhaDeNome(qRound(Velumbra::Space::s2), list_));
    // Lets the view measure one row and reuse the result, instead of asking for the size of every
    // name in a large offer.
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setFont(Velumbra::Typography::meta.qfont());
    // The delegate takes its pen from this palette entry, so the colour of the names is set here.
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Text, Velumbra::Text::secondary);
    list_->setPalette(palette);
    list_->viewport()->setAutoFillBackground(false);
    list_->setAccessibleName(traduzir("Arquivos oferecidos"));
    listCard_->contentLayout()->addWidget(list_);
    content()->addWidget(listCard_);

    auto* warnings = new QVBoxLayout;
    warnings->setSpacing(qRound(Velumbra::Space::s2));
    auto* unpaired =
        makeLabel(traduzir("Este aparelho não é pareado. O nome acima é o que ele diz ser."),
                  Velumbra::Typography::meta, Velumbra::Text::tertiary);
    auto* downloads = makeLabel(
        traduzir("Vão para a pasta Downloads, não para a pasta de recebidos do Quorveline."),
        Velumbra::Typography::meta, Velumbra::Text::faint);
    unpaired->setWordWrap(true);
    downloads->setWordWrap(true);
    warnings->addWidget(unpaired);
    warnings->addWidget(downloads);
    content()->addLayout(warnings);

    QHBoxLayout* buttons = addButtonRow();
    buttons->addStretch(1);
    recusar_ = makeButton(traduzir("Recusar"), int(VelumbraButton::Emphasis::secondary),
                          Velumbra::Touch::secondaryButton, [this] { answer(false); });
    receber_ = makeButton(traduzir("Receber"), int(VelumbraButton::Emphasis::affirmative),
                          Velumbra::Touch::primaryButton, [this] { answer(true); });
    buttons->addWidget(recusar_, 0, Qt::AlignVCenter);
    buttons->addWidget(receber_, 0, Qt::AlignVCenter);
    // Escape takes the same path as "Recusar". The frame runs it only while an offer shows.
    setEscape([this] { answer(false); });

    connect(&quickShare_, &QuickShare::changed, this, [this] { refresh(); });
    // The signal reports only later changes, so an offer already waiting is read here. With none,
    // this call also schedules the window's closing.
    refresh();
}

int QuickShareConfirmationView::fileCount() const {
    return names_->rowCount();
}

// The result depends on the viewport's present width, so the same name may be shortened
// differently after a resize. A row out of range gives an empty string.
QString QuickShareConfirmationView::shownFileName(int row) const {
    const QString name = names_->index(row).data().toString();
    return LinhaDeNome::shown(name, QFontMetrics(list_->font()), list_->viewport()->width());
}

void QuickShareConfirmationView::setFiles(const NomesDeArquivos& names) {
    // Counted in 64 bits so that the product of rows and row height cannot overflow an int before
    // it is capped.
    const qint64 rows = qint64(names.size());
    names_->setNames(names);
    // The card follows a short list and scrolls a long one inside its cap. Where
    // the screen leaves the window less room, the list gives way first, down to
    // a few rows, before the window itself has to scroll.
    const int gap = qRound(Velumbra::Space::s2);
    const int row = QFontMetrics(list_->font()).height() + gap;
    // The last row's gap is left out. With a font height of 14 and a gap of 4, a row is 18: 5
    // names need 5 * 18 - 4 = 86 and fit, while 10 need 176 and are capped at 140. The least
    // height is then 3 * 18 - 4 = 50.
    const qint64 height = rows * row - (rows ? gap : 0);
    const int full = int(std::min<qint64>(kListHeight, height));
    letGiveWay(*list_, full, kLeastRows * row - gap);
}

// Brings the window in line with the bridge's pending offer. With none it empties and closes; with
// the one already on screen it changes nothing; with a new one it fills every part again.
void QuickShareConfirmationView::refresh() {
    const auto oferta = quickShare_.pendente();
    if (!oferta) {
        shownId_.reset();
        // An offer that went while it showed (the sender withdrew, or it waited
        // past its time) takes its window with it as it stands: emptied first,
        // the window would shrink to the empty text on the screen just before
        // it goes.
        const bool shown = isVisible() && dismiss_;
        if (shown)
            dismiss_();
        // The names go with the offer, not with the window.
        setFiles({});
        showEmpty(true);
        // A window opened with nothing waiting closes once it is up.
        if (!shown) {
            // In the constructor the window is not up yet, so the dismissal waits for the event
            // loop. It holds its own copy of the callback and is cancelled if the view goes first.
            QTimer::singleShot(0, this, [dismiss = dismiss_] {
                if (dismiss)
                    dismiss();
            });
        }
        return;
    }
    showEmpty(false);
    // A change signal for the same offer stops here, so the reader's scroll position and focus
    // survive. It also means that an offer's details are taken once per id.
    if (shownId_ == oferta->id)
        return;
    shownId_ = oferta->id;

    const QString from = textoDeUmaLinha(oferta->deQuem);
    const QString size = formatarBytes(oferta->bytes);
    QString summary;
    // A link is tested first, so the file count plays no part in such an offer. An empty link has
    // its own wording, which avoids a colon with nothing after it.
    if (oferta->link) {
        summary =
            oferta->link->empty()
                ? traduzir("%1 quer enviar um link").arg(from)
                : traduzir("%1 quer enviar um link: %2").arg(from, textoDeUmaLinha(*oferta->link));
    } else if (oferta->arquivos.size() == 1) {
        // Both values go into one arg call, which replaces them in a single pass: a sender called
        // "%2" stays as written instead of swallowing the size, as it would with chained calls.
        summary = traduzir("%1 quer enviar 1 arquivo — %2").arg(from, size);
    } else {
        summary = traduzir("%1 quer enviar %2 arquivos — %3")
                      .arg(from, QString::number(oferta->arquivos.size()), size);
    }
    setHeader(QStringLiteral("sparkles"), traduzir("Receber por Quick Share?"), summary);

    pinCard_->setVisible(oferta->codigo.has_value());
    // The text is cleared when there is no code, so the hidden card does not keep the previous
    // offer's.
    pin_->setText(oferta->codigo ? textoDeUmaLinha(*oferta->codigo) : QString());
    setFiles(oferta->arquivos);
    listCard_->setVisible(!oferta->link);
    // The list is shared by successive offers, so a new one starts from its first name rather than
    // where the last was left.
    list_->verticalScrollBar()->setValue(0);
    recusar_->setFocus(Qt::OtherFocusReason);
}

void QuickShareConfirmationView::answer(bool accept) {
    // The offer may have been withdrawn since it was drawn, and then there is nothing to answer.
    if (!quickShare_.pendente())
        return;
    quickShare_.responder(accept);
    // Forgetting the id makes the next refresh fill the window afresh, whatever offer it finds.
    shownId_.reset();
    if (dismiss_)
        dismiss_();
}

bool QuickShareConfirmationView::closedByUser() {
    // Closing without a button declines: no offer stays waiting unseen.
    if (!showingEmpty())
        answer(false);
    return false;
}

// The frame would swallow Return and Enter, so they are caught first and decline, whichever widget
// has the focus when the key reaches the view. On the empty page they fall through to the frame.
void QuickShareConfirmationView::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !showingEmpty()) {
        answer(false);
        return;
    }
    PromptFrame::keyPressEvent(event);
}

// Every showing starts with the focus on the refusing button, even if it had moved elsewhere
// before the window was hidden.
void QuickShareConfirmationView::showEvent(QShowEvent* event) {
    PromptFrame::showEvent(event);
    recusar_->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorveline::app
