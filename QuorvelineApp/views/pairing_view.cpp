/*
 * Shows the model's pairing invitation on one of two stacked pages: the live QR code, or a notice
 * that it has expired. The one-second timer and the model's identity and invitation signals all
 * end in refresh, which picks the page and refills the live one from the model. The view keeps
 * only what concerns its copied link; validity is worked out afresh from the model's expiry and
 * clock whenever it is asked for. The closing paths first void an active invitation, then take the
 * copied link off the clipboard if it is still there.
 */
#include "QuorvelineApp/views/pairing_view.h"

#include <QKeyEvent>
#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/qr_code_view.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"
#include "QuorvelineCore/identity/device_identifier.h"

namespace quorveline::app {

namespace {

// A missing invitation and one whose uriString throws both come back as nullopt, so callers handle
// a single kind of absence: refresh falls back to an empty payload and copyLink does nothing.
std::optional<std::string> uriOf(const std::optional<PairingInvitation>& invitation) {
    if (!invitation)
        return std::nullopt;
    try {
        return invitation->uriString();
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// The action is called without a null check, so it must hold a callable. The button is also the
// connection's context, so the connection ends with it.
VelumbraButton* button(const QString& title, VelumbraButton::Emphasis emphasis,
                       std::function<void()> action) {
    auto* b = new VelumbraButton(title, emphasis, Velumbra::Touch::secondaryButton);
    b->setKeyboardClicks(false);
    QObject::connect(b, &QAbstractButton::clicked, b, [action = std::move(action)] { action(); });
    return b;
}

}  // namespace

QWidget* PairingView::scene(const SceneContext& context) {
    // The constructor keeps a reference to the model, so without one there is no view to make.
    if (!context.appModel)
        return nullptr;
    return new PairingView(*context.appModel, context.dismiss);
}

PairingView::PairingView(AppModel& model, std::function<void()> dismiss)
    : model_(model), dismiss_(std::move(dismiss)) {
    velumbraWindow(*this);
    setFixedWidth(380);
    auto* root = new QVBoxLayout(this);
    const int pad = qRound(Velumbra::Space::s8);
    root->setContentsMargins(pad, pad, pad, pad);
    pages_ = new QStackedLayout;
    root->addLayout(pages_);

    auto* active = new QWidget;
    auto* a = new QVBoxLayout(active);
    a->setContentsMargins(0, 0, 0, 0);
    a->setSpacing(14);
    auto* title = makeLabel(traduzir("Escaneie com o Quorveline no Android"),
                            Velumbra::Typography::screenTitle, Velumbra::Text::primary);
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    a->addWidget(title);
    qr_ = new QRCodeView(240);
    a->addWidget(qr_, 0, Qt::AlignHCenter);
    auto* info = new QVBoxLayout;
    info->setSpacing(qRound(Velumbra::Space::s2));
    countdown_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::tertiary);
    fingerprint_ = new QLabel;
    fingerprint_->setTextFormat(Qt::PlainText);
    QFont mono = velumbraFontAt(17, QFont::Medium, true);
    mono.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    fingerprint_->setFont(mono);
    setTextColor(*fingerprint_, Velumbra::Accent::s200);
    fingerprint_->setContentsMargins(0, qRound(Velumbra::Space::s2), 0, 0);
    compare_ = makeLabel(traduzir("confira que este código é igual ao do aparelho"),
                         Velumbra::Typography::meta, Velumbra::Text::faint);
    for (QLabel* label : {countdown_, fingerprint_, compare_}) {
        label->setAlignment(Qt::AlignCenter);
        info->addWidget(label);
    }
    a->addLayout(info);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(qRound(Velumbra::Space::s3));
    copy_ = button(traduzir("Copiar link"), VelumbraButton::Emphasis::secondary,
                   [this] { copyLink(); });
    // The copied mark belongs to the old link. It is cleared before the model is asked for a new
    // one, so that a refresh during the call already offers the copy button again.
    renew_ = button(traduzir("Gerar outro"), VelumbraButton::Emphasis::secondary, [this] {
        copied_ = false;
        model_.openPairing();
    });
    close_ =
        button(traduzir("Fechar"), VelumbraButton::Emphasis::primary, [this] { closeVoiding(); });
    for (auto* b : {copy_, renew_, close_})
        buttons->addWidget(b);
    a->addLayout(buttons);
    // Page order matters: refresh selects 0 for this page and 1 for the expired one added below.
    pages_->addWidget(active);

    auto* expired = new QWidget;
    auto* e = new QVBoxLayout(expired);
    e->setContentsMargins(0, 0, 0, 0);
    e->setSpacing(qRound(Velumbra::Space::s4));
    e->addWidget(new Tile(QStringLiteral("clock.badge.xmark"), 54, Velumbra::Text::faint), 0,
                 Qt::AlignHCenter);
    auto* gone = makeLabel(traduzir("O código expirou"), Velumbra::Typography::cardTitle,
                           Velumbra::Text::primary);
    auto* why = makeLabel(traduzir("Cada QR vale por 2 minutos, por segurança."),
                          Velumbra::Typography::body, Velumbra::Text::tertiary);
    for (QLabel* label : {gone, why}) {
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        e->addWidget(label);
    }
    e->addSpacing(qRound(Velumbra::Space::s2));
    auto* row = new QHBoxLayout;
    row->setSpacing(qRound(Velumbra::Space::s3));
    expiredRenew_ = button(traduzir("Gerar outro"), VelumbraButton::Emphasis::primary,
                           [this] { model_.openPairing(); });
    row->addWidget(expiredRenew_);
    // Nothing is voided here, as this page shows only when no invitation is active, and the
    // refresh that turned to it has already dropped the copied link.
    row->addWidget(button(traduzir("Fechar"), VelumbraButton::Emphasis::secondary, [this] {
        if (dismiss_)
            dismiss_();
    }));
    e->addLayout(row);
    pages_->addWidget(expired);

    // The timer runs for the whole life of the view, on the expired page too, and each timeout is
    // a full refresh. That is what turns the page when time runs out without any signal from the
    // model.
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, [this] { tick(); });
    timer_->start();
    connect(&model_, &AppModel::identityChanged, this, [this] { refresh(); });
    // Closing needs both the invitation and the pending request to be gone, so a request still
    // waiting for its answer keeps the window open. The dismissal waits for the next turn of the
    // event loop, so that the window is not taken down while the model is still emitting. It works
    // on a copy of the callback and is dropped if the view is destroyed first.
    connect(&model_, &AppModel::invitationChanged, this, [this] {
        refresh();
        // The invitation went because a pairing went through: nothing left to show.
        if (!model_.invitation() && !model_.pendingPairing() && dismiss_)
            QTimer::singleShot(0, this, [d = dismiss_] { d(); });
    });
    refresh();
}

// Whole seconds, cut towards zero: 1.9 s left gives 1, while 0.9 s gives 0, so the code counts as
// expired up to a second before its real end. A past expiry is clamped to 0 and never shows as
// negative.
int PairingView::remainingSeconds() const {
    const auto expiry = model_.invitationExpiresAt();
    if (!expiry)
        return 0;
    const auto left =
        std::chrono::duration_cast<std::chrono::seconds>(*expiry - model_.relogio().now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// An invitation the model still holds past its expiry is not active, so both conditions are
// needed.
bool PairingView::showingActive() const {
    return model_.invitation().has_value() && remainingSeconds() > 0;
}

void PairingView::tick() {
    refresh();
}

// Safe to repeat, which the timer relies on. The inactive branch returns early and leaves the old
// code and texts in place on the hidden page; the next active refresh overwrites them.
void PairingView::refresh() {
    const bool active = showingActive();
    pages_->setCurrentIndex(active ? 0 : 1);
    if (!active) {
        // A link that outlived its code is no use to anyone who pastes it.
        forgetCopiedLink();
        return;
    }
    // The QR view ignores a payload equal to its current one, so calling this every second does
    // not redraw the code.
    qr_->setPayload(uriOf(model_.invitation()).value_or(std::string()));
    countdown_->setText(traduzir("Vale por %1 s e por um pareamento só").arg(remainingSeconds()));
    const auto& identity = model_.identity();
    // The fingerprint and the line asking to compare it appear or vanish together, since the hint
    // means nothing without an identity to show.
    fingerprint_->setVisible(identity.has_value());
    compare_->setVisible(identity.has_value());
    if (identity)
        fingerprint_->setText(
            QString::fromStdString(DeviceIdentifier::shortFingerprint(identity->fingerprint())));
    copy_->setText(copied_ ? traduzir("Copiado") : traduzir("Copiar link"));
    copy_->setEnabled(!copied_);
}

// Does nothing without a usable link, without a clipboard, or while the button still reads
// "Copiado". The link is remembered after writing, so that forgetCopiedLink can later recognise
// it.
void PairingView::copyLink() {
    const auto link = uriOf(model_.invitation());
    PasteboardBackend* clipboard = model_.areaGeral();
    if (!link || !clipboard || copied_)
        return;
    // Marked as ours so sync never sends it, and as a secret so clipboard
    // managers keep no history of a code that pairs with this computer.
    clipboard->escrever({*link,
                         {{std::string(mime::interno), Bytes{'1'}},
                          {std::string(mime::dicaDeSenha), Bytes{'s', 'e', 'c', 'r', 'e', 't'}}},
                         false});
    copiedLink_ = link;
    copied_ = true;
    refresh();
    // The button offers copying again after two seconds. Only the label state is reset:
    // copiedLink_ stays, because the link must still be cleared when the invitation ends.
    QTimer::singleShot(2000, this, [this] {
        copied_ = false;
        refresh();
    });
}

// Clears the clipboard only if its text is still the link written here: if the user has since
// copied "abc", the comparison fails and "abc" stays. The link is forgotten either way, so the
// repeated calls from refresh on the expired page return at once.
void PairingView::forgetCopiedLink() {
    if (!copiedLink_)
        return;
    PasteboardBackend* clipboard = model_.areaGeral();
    if (clipboard && clipboard->texto() == copiedLink_)
        clipboard->escrever({});
    copiedLink_.reset();
}

// The dismissal comes last because the callback may end the view, and no member is touched after
// it.
void PairingView::closeVoiding() {
    if (showingActive())
        model_.fecharConvite();
    forgetCopiedLink();
    if (dismiss_)
        dismiss_();
}

// The same cleanup as closeVoiding but without calling dismiss_, as here the close comes from
// outside the view.
bool PairingView::closedByUser() {
    if (showingActive())
        model_.fecharConvite();
    forgetCopiedLink();
    return false;
}

// Escape closes from either page. Return and Enter ask for a new code only when none is active, so
// a stray press cannot replace a code that is being scanned.
void PairingView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        closeVoiding();
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && !showingActive()) {
        model_.openPairing();
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quorveline::app
