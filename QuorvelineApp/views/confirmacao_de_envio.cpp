#include "QuorvelineApp/views/confirmacao_de_envio.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorveline::app {

void ConfirmacaoDeEnvio::perguntar(const PedidoDeEnvio& pedido, std::function<void()> enviar) {
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QString::fromUtf8(kTitulo));
    auto* layout = new QVBoxLayout(dialog);
    auto* pergunta = new QLabel(QString::fromStdString(pedido.pergunta), dialog);
    pergunta->setWordWrap(true);
    layout->addWidget(pergunta);
    auto* lista = new QListWidget(dialog);
    lista->setFocusPolicy(Qt::NoFocus);
    lista->setSelectionMode(QAbstractItemView::NoSelection);
    for (const std::string& item : pedido.itens)
        lista->addItem(QString::fromStdString(item));
    layout->addWidget(lista);

    auto* botoes = new QHBoxLayout;
    botoes->addStretch();
    auto* cancelar = new QPushButton(QObject::tr("Cancelar"), dialog);
    auto* enviarBotao = new QPushButton(QObject::tr("Enviar"), dialog);
    // Return must never send: no button is the default.
    for (QPushButton* b : {cancelar, enviarBotao}) {
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    botoes->addWidget(cancelar);
    botoes->addWidget(enviarBotao);
    layout->addLayout(botoes);

    // Escape rejects a dialog: the same as "Cancelar".
    QObject::connect(cancelar, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(enviarBotao, &QPushButton::clicked, dialog,
                     [dialog, enviar = std::move(enviar)] {
                         dialog->accept();
                         if (enviar)
                             enviar();
                     });
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    cancelar->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorveline::app
