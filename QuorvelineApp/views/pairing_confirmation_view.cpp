/*
 * Asks the user to authorize or refuse a device that wants to pair, showing a code to compare
 * first. The model holds the request; refresh redraws from it whenever the request or this
 * computer's identity changes, and answer sends the decision back. When a different request
 * replaces the one on screen, authorizing is blocked for a short time, so a click meant for the
 * old request cannot accept the new one. Escape and closing the window both count as a refusal.
 */
#include "QuorvelineApp/views/pairing_confirmation_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/pairing_code.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline::app {

namespace {

QString platformWord(Platform platform) {
    for (const auto& [value, text] : json::EnumStrings<Platform>::values) {
        // Takes the word from the table the JSON protocol uses, so both spell a platform alike.
        // The length is passed along because the text is not assumed to end in a null.
        if (value == platform)
            return QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    return QStringLiteral("unknown");
}

QFont codeFont() {
    QFont font = velumbraFontAt(22, QFont::Medium, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    return font;
}

}  // namespace

QWidget* PairingConfirmationView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    return new PairingConfirmationView(*context.appModel, context.dismiss);
}

PairingConfirmationView::PairingConfirmationView(AppModel& model, std::function<void()> dismiss)
    : PromptFrame(400, traduzir("Nenhum pedido pendente.")),
      model_(model),
      dismiss_(std::move(dismiss)) {
    auto* card = new Card(Velumbra::Space::s6);
    card->contentLayout()->setSpacing(qRound(Velumbra::Space::s3));
    code_ = new QLabel;
    code_->setTextFormat(Qt::PlainText);
    code_->setFont(codeFont());
    setTextColor(*code_, Velumbra::Accent::s200);
    warning_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::tertiary);
    warning_->setWordWrap(true);
    card->contentLayout()->addWidget(code_);
    card->contentLayout()->addWidget(warning_);
    content()->addWidget(card);

    deviceId_ = new QLabel;
    deviceId_->setTextFormat(Qt::PlainText);
    deviceId_->setFont(velumbraFontAt(10.5, QFont::Normal, true));
    setTextColor(*deviceId_, Velumbra::Text::faint);
    content()->addWidget(deviceId_);

    QHBoxLayout* buttons = addButtonRow();
    recusar_ = makeButton(traduzir("Recusar"), int(VelumbraButton::Emphasis::secondary),
                          Velumbra::Touch::secondaryButton, [this] { answer(false); });
    autorizar_ = makeButton(traduzir("Autorizar"), int(VelumbraButton::Emphasis::affirmative),
                            Velumbra::Touch::primaryButton, [this] { answer(true); });
    buttons->addWidget(recusar_, 1, Qt::AlignVCenter);
    buttons->addWidget(autorizar_, 1, Qt::AlignVCenter);
    setEscape([this] { answer(false); });

    guard_.setSingleShot(true);
    guard_.setInterval(kGuardMs);
    // Reads hasIdentity_ when the wait ends, not when it starts, so an identity that came or went
    // meanwhile is taken into account.
    connect(&guard_, &QTimer::timeout, this, [this] { autorizar_->setEnabled(hasIdentity_); });
    connect(&model_, &AppModel::pendingPairingChanged, this, [this] { refresh(); });
    // The fingerprint shown to a phone comes from the identity, so its arrival has to fill in the
    // code and can enable Autorizar.
    connect(&model_, &AppModel::identityChanged, this, [this] { refresh(); });
    refresh();
}

void PairingConfirmationView::showEvent(QShowEvent* event) {
    PromptFrame::showEvent(event);
    // Puts the keyboard on the refusal, so a stray Space does not authorize anything.
    recusar_->setFocus(Qt::OtherFocusReason);
}

void PairingConfirmationView::refresh() {
    const std::optional<PendingPairing>& pending = model_.pendingPairing();
    if (!pending) {
        // Forgets the last request, so the next one counts as a first request and not as a
        // replacement.
        shown_.reset();
        showEmpty(true);
        // Nothing to ask: the window goes as soon as it shows its empty text.
        QTimer::singleShot(0, this, [dismiss = dismiss_] {
            if (dismiss)
                dismiss();
        });
        return;
    }
    // Has to be worked out before shown_ is overwritten. It is false for the first request and for
    // a redraw of the same one, and true only when a different request takes its place.
    const bool changedSubject = shown_ && *shown_ != *pending;
    shown_ = pending;
    showEmpty(false);

    // The presence of a code separates the two cases: a computer brings a code to compare, any
    // other device is checked against this computer's fingerprint.
    const bool computer = pending->code.has_value();
    // Both values go into a single arg call, which fills the places in one pass. With chained
    // calls, a device name containing "%2" would have the platform inserted into it.
    const QString subtitle = traduzir("%1 — %2").arg(textoDeUmaLinha(pending->displayName),
                                                     platformWord(pending->platform));
    setHeader(
        computer ? QStringLiteral("desktopcomputer") : QStringLiteral("iphone.badge.play"),
        computer ? traduzir("Parear com este computador?") : traduzir("Autorizar este aparelho?"),
        subtitle);
    if (computer) {
        // The code came with the request, so authorizing a computer does not wait for the local
        // identity.
        hasIdentity_ = true;
        code_->setText(QString::fromStdString(PairingCode::format(*pending->code)));
        warning_->setText(traduzir(
            "Confira que o outro computador mostra estes mesmos seis dígitos. Se forem diferentes, recuse — pode haver alguém interceptando a rede."));
    } else {
        // Only this computer's own fingerprint is worth comparing with the phone.
        const auto& identity = model_.identity();
        // Without an identity there is nothing to compare: the code shows a dash and Autorizar
        // stays disabled until identityChanged brings one.
        hasIdentity_ = identity.has_value();
        code_->setText(identity ? QString::fromStdString(
                                      DeviceIdentifier::shortFingerprint(identity->fingerprint()))
                                : QStringLiteral("—"));
        warning_->setText(traduzir(
            "Confira que este código é exatamente o que aparece no aparelho. Se for diferente, recuse — pode haver alguém interceptando a rede."));
    }
    deviceId_->setText(textoDeUmaLinha(pending->deviceId));
    if (changedSubject) {
        autorizar_->setEnabled(false);
        // Starting a timer that is already running restarts it, so each replacement gets the full
        // wait.
        guard_.start();
    } else if (!guard_.isActive()) {
        // Skipped while the wait runs; otherwise a redraw caused by identityChanged would enable
        // the button early.
        autorizar_->setEnabled(hasIdentity_);
    }
    recusar_->setFocus(Qt::OtherFocusReason);
}

void PairingConfirmationView::answer(bool accept) {
    // An acceptance also needs the button enabled, so the wait and the missing identity hold for
    // any caller. A refusal goes through whenever a request is pending.
    if (!model_.pendingPairing() || (accept && !autorizar_->isEnabled()))
        return;
    // The answer goes to the request on screen: the model's head.
    model_.respondToPairing(accept);
    // Another request may have moved to the head after the answer; the window then stays open for
    // it and is dismissed only when none is left.
    if (!model_.pendingPairing()) {
        shown_.reset();
        if (dismiss_)
            dismiss_();
    }
}

// Refuses only a request that is on screen: while the empty text shows, a request that has just
// arrived is left unanswered. The result is read after the refusal, so it is true when another
// request is still waiting.
bool PairingConfirmationView::closedByUser() {
    // Closing the prompt is a refusal: the request does not linger unseen.
    if (!showingEmpty() && model_.pendingPairing())
        answer(false);
    return model_.pendingPairing().has_value();
}

}  // namespace quorveline::app
