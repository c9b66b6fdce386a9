/*
 * Shows the progress of a pairing this computer started, with the code to compare on the other
 * one. The model owns the attempt; the view keeps no copy and rereads it whenever
 * pareamentoSaindoChanged arrives. When the attempt is gone, the view turns to its empty text and
 * asks to be dismissed. The button and Escape both end the attempt and dismiss, while closing the
 * window ends the attempt alone.
 */
#include "QuorvelineApp/views/outgoing_pairing_view.h"

#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

QWidget* OutgoingPairingView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    return new OutgoingPairingView(*context.appModel, context.dismiss);
}

OutgoingPairingView::OutgoingPairingView(AppModel& model, std::function<void()> dismiss)
    : PromptFrame(400, traduzir("Nenhum pareamento em andamento.")),
      model_(model),
      dismiss_(std::move(dismiss)) {
    auto* card = new Card(Velumbra::Space::s6);
    card->contentLayout()->setSpacing(qRound(Velumbra::Space::s3));
    code_ = new QLabel;
    // A QLabel otherwise guesses whether its text is rich text; the code must appear character for
    // character.
    code_->setTextFormat(Qt::PlainText);
    QFont font = velumbraFontAt(22, QFont::Medium, true);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 3);
    code_->setFont(font);
    setTextColor(*code_, Velumbra::Accent::s200);
    auto* warning = makeLabel(
        traduzir(
            "Confira que o outro computador mostra estes mesmos seis dígitos antes de confirmar lá. Se forem diferentes, recuse — pode haver alguém interceptando a rede."),
        Velumbra::Typography::meta, Velumbra::Text::tertiary);
    warning->setWordWrap(true);
    card->contentLayout()->addWidget(code_);
    card->contentLayout()->addWidget(warning);
    content()->addWidget(card);
    status_ = makeLabel(QString(), Velumbra::Typography::meta, Velumbra::Text::secondary);
    status_->setWordWrap(true);
    content()->addWidget(status_);
    button_ = makeButton(traduzir("Cancelar"), int(VelumbraButton::Emphasis::secondary),
                         Velumbra::Touch::secondaryButton, [this] { finish(); });
    content()->addWidget(button_);
    setEscape([this] { finish(); });
    connect(&model_, &AppModel::pareamentoSaindoChanged, this, [this] { refresh(); });
    // Fills the labels at once, since the attempt may have begun before the signal was connected.
    refresh();
}

void OutgoingPairingView::refresh() {
    const auto& saindo = model_.pareamentoSaindo();
    if (!saindo) {
        showEmpty(true);
        // The dismissal waits for the event loop because refresh also runs inside the constructor
        // and inside the model's signal, where the view is still in use. The lambda holds its own
        // copy of the callback, and the timer is dropped if the view is destroyed first.
        QTimer::singleShot(0, this, [dismiss = dismiss_] {
            if (dismiss)
                dismiss();
        });
        return;
    }
    showEmpty(false);
    setHeader(QStringLiteral("desktopcomputer"), traduzir("Pareando"),
              textoDeUmaLinha(saindo->displayName));
    // The attempt can exist before its code does; dashes hold the place until a later change
    // brings it.
    code_->setText(saindo->code ? QString::fromStdString(*saindo->code) : QStringLiteral("— — —"));
    status_->setText(textoDeUmaLinha(saindo->status));
    // Only the word changes: the button calls finish either way.
    button_->setText(saindo->terminou ? traduzir("Fechar") : traduzir("Cancelar"));
}

void OutgoingPairingView::finish() {
    // Drops the attempt and its link; the model's state goes with it.
    if (model_.pareamentoSaindo())
        model_.fecharPareamentoSaindo();
    if (dismiss_)
        dismiss_();
}

// Leaves out dismiss_, unlike finish, because the window is already closing.
bool OutgoingPairingView::closedByUser() {
    if (model_.pareamentoSaindo())
        model_.fecharPareamentoSaindo();
    return false;
}

}  // namespace quorveline::app
