/*
 * Shows one pending cable offer as a card and asks to be dismissed once that offer is gone. The
 * model drives it: each mudou signal runs refresh(), which looks the offer up by serial and
 * switches between the empty text and the card. Escape goes the other way, handing the serial to
 * the model without dismissing anything here; the dismissal comes from refresh().
 */
#include "QuorvelineApp/monitor/screen_offer_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/monitor/cartao_de_oferta.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

QWidget* ScreenOfferView::scene(const SceneContext& context) {
    if (!context.appModel)
        return nullptr;
    ScreenModel* screen = ScreenModel::de(context.appModel->screen());
    if (!screen)
        return nullptr;
    return new ScreenOfferView(*screen, context.dismiss);
}

ScreenOfferView::ScreenOfferView(ScreenModel& screen, std::function<void()> dismiss)
    : screen_(screen), dismiss_(std::move(dismiss)) {
    velumbraWindow(*this);
    setFixedWidth(400);
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    vazio_ = new QWidget(this);
    auto* vazioLayout = new QVBoxLayout(vazio_);
    vazioLayout->setContentsMargins(30, 30, 30, 30);
    vazioLayout->addWidget(makeLabel(traduzir("Nenhuma oferta pendente."),
                                     Velumbra::Typography::body, Velumbra::Text::tertiary));
    root->addWidget(vazio_);

    conteudo_ = new QWidget(this);
    coluna_ = new QVBoxLayout(conteudo_);
    const int pad = qRound(Velumbra::Space::s8);
    coluna_->setContentsMargins(pad, pad, pad, pad);
    coluna_->setSpacing(qRound(Velumbra::Space::s6));
    auto* cabecalho = new QHBoxLayout;
    cabecalho->setSpacing(qRound(Velumbra::Space::s4));
    cabecalho->addWidget(new Tile(QStringLiteral("cable.connector"), 42, Velumbra::Accent::s300), 0,
                         Qt::AlignVCenter);
    cabecalho->addWidget(makeLabel(QStringLiteral("Quorveline Screen"),
                                   Velumbra::Typography::cardTitle, Velumbra::Text::primary),
                         1);
    coluna_->addLayout(cabecalho);
    root->addWidget(conteudo_);

    // Connected and run last, because refresh() uses both panes and the column built above.
    // Passing this as context ends the connection when the widget is destroyed.
    connect(&screen_, &ScreenModel::mudou, this, [this] { refresh(); });
    refresh();
}

// A missing serial and a serial no longer among the offers give the same empty result, so callers
// treat both as an offer that is gone.
std::optional<OfertaDeCabo> ScreenOfferView::oferta() const {
    const auto& serial = screen_.ofertaNaJanela();
    if (!serial)
        return std::nullopt;
    for (const OfertaDeCabo& o : screen_.ofertas())
        if (o.serial == *serial)
            return o;
    return std::nullopt;
}

void ScreenOfferView::refresh() {
    const auto atual = oferta();
    if (!atual) {
        if (cartao_) {
            cartao_->hide();
            cartao_->deleteLater();
            cartao_ = nullptr;
        }
        vazio_->setVisible(true);
        conteudo_->setVisible(false);
        // Waits for the next turn of the event loop, since refresh() may be running inside the
        // constructor or the model's signal, where closing the window would be too early. The
        // callback is copied, and the call is dropped if the widget dies first.
        QTimer::singleShot(0, this, [dismiss = dismiss_] {
            if (dismiss)
                dismiss();
        });
        return;
    }
    vazio_->setVisible(false);
    conteudo_->setVisible(true);
    // An unchanged offer keeps its card, so unrelated model changes do not rebuild it under the
    // user's pointer.
    if (cartao_ && cartao_->oferta() == *atual)
        return;
    if (cartao_) {
        // Later: the click that changed the offer may still be running in it.
        cartao_->hide();
        cartao_->deleteLater();
    }
    cartao_ = new CartaoDeOferta(screen_, *atual);
    // The card is created without a parent; adding it to the column gives it to conteudo_, which
    // then owns it.
    coluna_->addWidget(cartao_);
}

void ScreenOfferView::keyPressEvent(QKeyEvent* event) {
    if (event->key() == Qt::Key_Escape) {
        if (const auto atual = oferta())
            screen_.tirarOferta(atual->serial);
        // Escape is consumed even when there is no offer to withdraw.
        return;
    }
    QWidget::keyPressEvent(event);
}

}  // namespace quorveline::app
