#include "QuorvelineApp/views/confirmacao_de_envio.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

void ConfirmacaoDeEnvio::perguntar(const PedidoDeEnvio& pedido, std::function<void()> enviar) {
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(traduzir(kTitulo));
    velumbraWindow(*dialog);
    auto* layout = new QVBoxLayout(dialog);
    const int gap = static_cast<int>(Velumbra::Space::s4);
    layout->setContentsMargins(gap * 2, gap * 2, gap * 2, gap * 2);
    layout->setSpacing(gap);
    layout->addWidget(makeLabel(QString::fromStdString(pedido.pergunta),
                                Velumbra::Typography::cardTitle, Velumbra::Text::primary, dialog));
    // Names and paths come from outside: plain text only, shortened in the middle.
    for (const std::string& item : pedido.itens) {
        auto* line = new ElidedLabel(QString::fromStdString(item), Qt::ElideMiddle, dialog);
        line->setFont(Velumbra::Typography::body);
        setTextColor(*line, Velumbra::Text::secondary);
        line->setToolTip(QString::fromStdString(item));
        layout->addWidget(line);
    }

    auto* botoes = new QHBoxLayout;
    botoes->setSpacing(gap);
    auto* cancelar = new VelumbraButton(traduzir("Cancelar"), VelumbraButton::Emphasis::secondary,
                                        Velumbra::Touch::secondaryButton, dialog);
    auto* enviarBotao = new VelumbraButton(traduzir("Enviar"), VelumbraButton::Emphasis::primary,
                                           Velumbra::Touch::primaryButton, dialog);
    // Only a click sends: Return and Space answer nothing, Escape cancels.
    for (VelumbraButton* b : {cancelar, enviarBotao})
        b->setKeyboardClicks(false);
    botoes->addWidget(cancelar, 1);
    botoes->addWidget(enviarBotao, 1);
    layout->addLayout(botoes);

    QObject::connect(cancelar, &QAbstractButton::clicked, dialog, &QDialog::reject);
    QObject::connect(enviarBotao, &QAbstractButton::clicked, dialog,
                     [dialog, enviar = std::move(enviar)] {
                         dialog->accept();
                         if (enviar)
                             enviar();
                     });
    dialog->resize(420, dialog->sizeHint().height());
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    cancelar->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorveline::app
