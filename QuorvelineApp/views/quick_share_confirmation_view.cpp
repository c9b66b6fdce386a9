#include "QuorvelineApp/views/quick_share_confirmation_view.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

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
    list_ = new QScrollArea;
    list_->setWidgetResizable(true);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->viewport()->setAutoFillBackground(false);
    listBody_ = new QWidget;
    listBody_->setAutoFillBackground(false);
    listLayout_ = new QVBoxLayout(listBody_);
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(qRound(Velumbra::Space::s2));
    listLayout_->setAlignment(Qt::AlignTop);
    list_->setWidget(listBody_);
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
    setEscape([this] { answer(false); });

    connect(&quickShare_, &QuickShare::changed, this, [this] { refresh(); });
    refresh();
}

std::vector<ElidedLabel*> QuickShareConfirmationView::fileLabels() const {
    std::vector<ElidedLabel*> labels;
    for (int i = 0; i < listLayout_->count(); ++i)
        if (auto* label = dynamic_cast<ElidedLabel*>(listLayout_->itemAt(i)->widget()))
            labels.push_back(label);
    return labels;
}

void QuickShareConfirmationView::setFiles(const std::vector<std::string>& names) {
    while (QLayoutItem* item = listLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    int height = 0;
    for (const auto& name : names) {
        auto* label = new ElidedLabel(textoDeUmaLinha(name), Qt::ElideMiddle);
        label->setFont(Velumbra::Typography::meta.qfont());
        setTextColor(*label, Velumbra::Text::secondary);
        listLayout_->addWidget(label);
        height += label->sizeHint().height() + listLayout_->spacing();
    }
    if (!names.empty())
        height -= listLayout_->spacing();
    // The card follows a short list and scrolls a long one inside its cap.
    list_->setFixedHeight(std::min(kListHeight, height));
}

void QuickShareConfirmationView::refresh() {
    const auto oferta = quickShare_.pendente();
    if (!oferta) {
        shownId_.reset();
        showEmpty(true);
        QTimer::singleShot(0, this, [dismiss = dismiss_] {
            if (dismiss)
                dismiss();
        });
        return;
    }
    showEmpty(false);
    if (shownId_ == oferta->id)
        return;
    shownId_ = oferta->id;

    const QString from = textoDeUmaLinha(oferta->deQuem);
    const QString size = formatarBytes(oferta->bytes);
    QString summary;
    if (oferta->link) {
        summary =
            oferta->link->empty()
                ? traduzir("%1 quer enviar um link").arg(from)
                : traduzir("%1 quer enviar um link: %2").arg(from, textoDeUmaLinha(*oferta->link));
    } else if (oferta->arquivos.size() == 1) {
        summary = traduzir("%1 quer enviar 1 arquivo — %2").arg(from, size);
    } else {
        summary = traduzir("%1 quer enviar %2 arquivos — %3")
                      .arg(from, QString::number(oferta->arquivos.size()), size);
    }
    setHeader(QStringLiteral("sparkles"), traduzir("Receber por Quick Share?"), summary);

    pinCard_->setVisible(oferta->codigo.has_value());
    pin_->setText(oferta->codigo ? textoDeUmaLinha(*oferta->codigo) : QString());
    setFiles(oferta->arquivos);
    listCard_->setVisible(!oferta->link);
    list_->verticalScrollBar()->setValue(0);
    recusar_->setFocus(Qt::OtherFocusReason);
}

void QuickShareConfirmationView::answer(bool accept) {
    if (!quickShare_.pendente())
        return;
    quickShare_.responder(accept);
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

void QuickShareConfirmationView::keyPressEvent(QKeyEvent* event) {
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !showingEmpty()) {
        answer(false);
        return;
    }
    PromptFrame::keyPressEvent(event);
}

void QuickShareConfirmationView::showEvent(QShowEvent* event) {
    PromptFrame::showEvent(event);
    recusar_->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorveline::app
