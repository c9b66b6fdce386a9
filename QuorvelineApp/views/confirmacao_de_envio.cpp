/*
 * Builds two windows around a send: one asks before files go out, the other refuses a hand-over
 * that is too large. Both take an empty window from novaJanela, fill its layout, and end in
 * mostrar, which measures that layout, so the content has to be complete by then. Neither call
 * waits for an answer: a yes arrives later through the callback, a no just closes the window. The
 * caller gets no pointer back, because each window deletes itself once closed.
 */
#include "QuorvelineApp/views/confirmacao_de_envio.h"

#include <algorithm>

#include <QDialog>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPalette>
#include <QScreen>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

constexpr int kLargura = 420;

// The dialog has no parent and no owner among the callers: WA_DeleteOnClose frees it after accept,
// reject or the window's close button. The layout comes back through the reference and belongs to
// the dialog.
QDialog* novaJanela(const QString& titulo, QVBoxLayout*& layout) {
    auto* dialog = new QDialog;
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(titulo);
    velumbraWindow(*dialog);
    layout = new QVBoxLayout(dialog);
    const int gap = static_cast<int>(Velumbra::Space::s4);
    layout->setContentsMargins(gap * 2, gap * 2, gap * 2, gap * 2);
    layout->setSpacing(gap);
    return dialog;
}

// Shows the window at its natural height, never taller or wider than the
// screen it opens on.
void mostrar(QDialog* dialog) {
    QSize tamanho(kLargura, dialog->sizeHint().height());
    if (const QScreen* tela = QGuiApplication::primaryScreen())
        tamanho = tamanho.boundedTo(tela->availableGeometry().size());
    // Only the width is capped, at the width just chosen, so the window can still be dragged
    // taller. On a screen 400 wide both the size and the cap become 400 instead of 420.
    dialog->setMaximumSize(tamanho.width(), QWIDGETSIZE_MAX);
    dialog->resize(tamanho);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

// The items, one per row, shortened in the middle; at most kLinhasVisiveis
// rows high, the rest reached by scrolling.
QListWidget* listaDeItens(const std::vector<std::string>& itens, QWidget* parent) {
    auto* lista = new QListWidget(parent);
    lista->setObjectName(QStringLiteral("itens"));
    lista->setUniformItemSizes(true);
    lista->setTextElideMode(Qt::ElideMiddle);
    lista->setSelectionMode(QAbstractItemView::NoSelection);
    lista->setFocusPolicy(Qt::NoFocus);
    lista->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    lista->setFont(Velumbra::Typography::body);
    QPalette cores = lista->palette();
    cores.setColor(QPalette::Text, QColor(Velumbra::Text::secondary));
    // A transparent base lets the window's own background show through the rows.
    cores.setColor(QPalette::Base, Qt::transparent);
    lista->setPalette(cores);
    for (const std::string& item : itens) {
        // Names and paths come from outside: one line, control characters shown.
        auto* linha = new QListWidgetItem(textoDeUmaLinha(item), lista);
        linha->setToolTip(textoDeUmaLinha(item));
    }
    // Three items give a list three rows high; forty give eight rows and a scroll bar. The height
    // is one row's hint times that count plus the frame, which works because the rows are uniform.
    // sizeHintForRow(0) needs a first row, so the list must not be empty; perguntar skips it in
    // that case.
    const int visiveis =
        std::min<int>(static_cast<int>(itens.size()), ConfirmacaoDeEnvio::kLinhasVisiveis);
    const int altura = lista->sizeHintForRow(0) * visiveis + 2 * lista->frameWidth();
    lista->setFixedHeight(altura);
    return lista;
}

}  // namespace

void ConfirmacaoDeEnvio::perguntar(const PedidoDeEnvio& pedido, std::function<void()> enviar) {
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = novaJanela(traduzir(kTitulo), layout);
    auto* pergunta = makeLabel(QString::fromStdString(pedido.pergunta),
                               Velumbra::Typography::cardTitle, Velumbra::Text::primary, dialog);
    pergunta->setWordWrap(true);
    layout->addWidget(pergunta);
    if (!pedido.itens.empty())
        layout->addWidget(listaDeItens(pedido.itens, dialog));

    auto* botoes = new QHBoxLayout;
    const int gap = static_cast<int>(Velumbra::Space::s4);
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

    // A cancel is not reported to the caller: the callback is simply destroyed along with the
    // dialog that holds its connection.
    QObject::connect(cancelar, &QAbstractButton::clicked, dialog, &QDialog::reject);
    QObject::connect(enviarBotao, &QAbstractButton::clicked, dialog,
                     [dialog, enviar = std::move(enviar)] {
                         // The window is closed before the callback runs, so anything the callback
                         // opens does not appear behind it.
                         dialog->accept();
                         if (enviar)
                             enviar();
                     });
    mostrar(dialog);
    // Set after the window is shown, so this choice replaces whatever focus the dialog settled on
    // while opening.
    cancelar->setFocus(Qt::OtherFocusReason);
}

// The order of the two arg calls matters, since each fills the lowest placeholder left: 120 and
// 100 read as 120 files against a maximum of 100.
QString ConfirmacaoDeEnvio::textoDoExcesso(std::size_t quantos, std::size_t limite) {
    return traduzir(
               "São %1 arquivos, e o Quorveline envia no máximo %2 de uma vez. Escolha menos arquivos e tente de novo.")
        .arg(quantos)
        .arg(limite);
}

// Takes no callback, so nothing can be sent from this window; its single button only rejects.
void ConfirmacaoDeEnvio::recusarExcesso(std::size_t quantos, std::size_t limite) {
    QVBoxLayout* layout = nullptr;
    QDialog* dialog = novaJanela(traduzir(kTituloDaRecusa), layout);
    auto* texto = makeLabel(textoDoExcesso(quantos, limite), Velumbra::Typography::body,
                            Velumbra::Text::primary, dialog);
    texto->setWordWrap(true);
    layout->addWidget(texto);
    auto* fechar = new VelumbraButton(traduzir("Fechar"), VelumbraButton::Emphasis::primary,
                                      Velumbra::Touch::primaryButton, dialog);
    QObject::connect(fechar, &QAbstractButton::clicked, dialog, &QDialog::reject);
    layout->addWidget(fechar);
    mostrar(dialog);
    fechar->setFocus(Qt::OtherFocusReason);
}

}  // namespace quorveline::app
