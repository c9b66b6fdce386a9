/*
 * Shows the consent request pending in ScreenModel and sends the user's answer back with that
 * request's id. The layout has two panels, an empty one and one for the request, and refresh()
 * picks which is visible each time the model signals a change. mostrado_ holds the id on screen:
 * it tells refresh() whether the subject is new and tells the answering methods what they answer.
 * A new subject starts the guard timer, which holds back buttons and keys until it fires.
 */
#include "QuorvelineApp/monitor/screen_consent_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

QWidget* ScreenConsentView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    // The view needs the concrete ScreenModel for its consent calls; without one there is no
    // content to show and the caller gets null.
    ScreenModel* screen = ScreenModel::de(context.appModel->screen());
    if (!screen)
        return nullptr;
    return new ScreenConsentView(*screen, context.dismiss);
}

ScreenConsentView::ScreenConsentView(ScreenModel& screen, std::function<void()> dismiss)
    : screen_(screen), dismiss_(std::move(dismiss)) {
    velumbraWindow(*this);
    setFixedWidth(420);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    vazio_ = new QWidget(this);
    auto* vazioLayout = new QVBoxLayout(vazio_);
    vazioLayout->setContentsMargins(30, 30, 30, 30);
    vazioLayout->addWidget(makeLabel(traduzir("Nenhum pedido pendente."),
                                     Velumbra::Typography::body, Velumbra::Text::tertiary));
    root->addWidget(vazio_);

    pedido_ = new QWidget(this);
    auto* coluna = new QVBoxLayout(pedido_);
    const int pad = qRound(Velumbra::Space::s8);
    coluna->setContentsMargins(pad, pad, pad, pad);
    coluna->setSpacing(qRound(Velumbra::Space::s6));
    auto* cabecalho = new QHBoxLayout;
    cabecalho->setSpacing(qRound(Velumbra::Space::s4));
    tile_ = new Tile(QStringLiteral("display.2"), 42, Velumbra::Semantic::warning);
    cabecalho->addWidget(tile_, 0, Qt::AlignVCenter);
    titulo_ = makeLabel(QString(), Velumbra::Typography::cardTitle, Velumbra::Text::primary);
    titulo_->setWordWrap(true);
    cabecalho->addWidget(titulo_, 1);
    coluna->addLayout(cabecalho);
    corpo_ = makeLabel(QString(), Velumbra::Typography::body, Velumbra::Text::secondary);
    corpo_->setWordWrap(true);
    coluna->addWidget(corpo_);
    aparelho_ = new QLabel;
    // A QLabel would otherwise guess the format; plain text shows any markup in the device id
    // literally.
    aparelho_->setTextFormat(Qt::PlainText);
    aparelho_->setFont(velumbraFontAt(10.5, QFont::Normal, true));
    aparelho_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setTextColor(*aparelho_, Velumbra::Text::faint);
    coluna->addWidget(aparelho_);

    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(qRound(Velumbra::Space::s3));
    recusar_ = new VelumbraButton(traduzir("Recusar"), VelumbraButton::Emphasis::secondary,
                                  Velumbra::Touch::secondaryButton);
    permitir_ = new VelumbraButton(traduzir("Permitir"), VelumbraButton::Emphasis::primary,
                                   Velumbra::Touch::secondaryButton);
    for (VelumbraButton* b : {recusar_, permitir_}) {
        // Only a click answers; Return and Escape are the view's own.
        b->setKeyboardClicks(false);
        botoes->addWidget(b, 1);
    }
    // Keeps Allow out of the Tab order and stops a click from giving it focus, so the keyboard
    // does not settle on it.
    permitir_->setFocusPolicy(Qt::NoFocus);
    connect(recusar_, &QAbstractButton::clicked, this, [this] { responder(false); });
    connect(permitir_, &QAbstractButton::clicked, this, [this] { responder(true); });
    coluna->addLayout(botoes);
    root->addWidget(pedido_);

    // One shot per new request: when it fires, both buttons come on together.
    guarda_.setSingleShot(true);
    guarda_.setInterval(kGuardaMs);
    connect(&guarda_, &QTimer::timeout, this, [this] {
        recusar_->setEnabled(true);
        permitir_->setEnabled(true);
    });
    connect(&screen_, &ScreenModel::mudou, this, [this] { refresh(); });
    // The signal covers later changes only, so a request already waiting has to be read here.
    refresh();
}

void ScreenConsentView::refresh() {
    const auto& pedido = screen_.consentimento();
    if (!pedido) {
        mostrado_.reset();
        vazio_->setVisible(true);
        pedido_->setVisible(false);
        guarda_.stop();
        // Deferred to the event loop because refresh() also runs inside the constructor and inside
        // the model's signal, where closing the window would pull the view from under its caller.
        // The lambda owns a copy of the callback, and a view destroyed earlier cancels it. Each
        // change that finds nothing pending queues another call, so dismiss may run more than
        // once.
        QTimer::singleShot(0, this, [dismiss = dismiss_] {
            if (dismiss)
                dismiss();
        });
        return;
    }
    vazio_->setVisible(false);
    pedido_->setVisible(true);
    // The model signals for many reasons besides consent. Returning here keeps an unrelated
    // change, say 900 ms after the request appeared, from restarting the guard; the buttons still
    // come on at 1000 ms.
    if (mostrado_ == pedido->id)
        return;
    // A new subject: what the user was about to click was meant for another.
    mostrado_ = pedido->id;
    recusar_->setEnabled(false);
    permitir_->setEnabled(false);
    // Starting a running timer restarts it: if a second request replaces the first after 600 ms,
    // the buttons come on 1600 ms after the first appeared.
    guarda_.start();
    const auto& p = pedido->pedido;
    tile_->setSymbol(p.mode == motor::ScreenMode::mirror ? QStringLiteral("rectangle.on.rectangle")
                                                         : QStringLiteral("display.2"),
                     Velumbra::Semantic::warning);
    // The name is reduced to a single line before it goes into the title, as the device id is
    // below.
    titulo_->setText(QString::fromStdString(
        ScreenState::tituloDoConsentimento(textoDeUmaLinha(p.displayName).toStdString(), p.mode)));
    corpo_->setText(QString::fromStdString(ScreenState::corpoDoConsentimento(p.mode)));
    aparelho_->setText(textoDeUmaLinha(p.deviceId));
    recusar_->setFocus(Qt::OtherFocusReason);
}

void ScreenConsentView::responder(bool permitir) {
    // Nothing answers while the guard runs: the key or click was meant for the
    // request shown before.
    if (!mostrado_ || guarda_.isActive())
        return;
    // mostrado_ is left alone here; only refresh() changes it, once the model reports what is
    // pending now.
    screen_.responderConsentimento(
        *mostrado_, permitir ? ScreenConsentAnswer::allow : ScreenConsentAnswer::decline);
}

bool ScreenConsentView::closedByUser() {
    // Closing without a button declines the request shown.
    if (mostrado_)
        screen_.responderConsentimento(*mostrado_, ScreenConsentAnswer::decline);
    return false;
}

void ScreenConsentView::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape) {
        // Goes through responder(), so these keys are swallowed without effect until the guard has
        // fired.
        responder(false);
        return;
    }
    // Any other key stops here instead of travelling on to the parent widget.
    event->accept();
}

}  // namespace quorveline::app
