#include "QuorvelineApp/views/escolha_de_arquivos.h"

#include <QFileDialog>

#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

std::unique_ptr<QFileDialog> dialogoDeEscolherArquivos(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, traduzir("Enviar"));
    return dialog;
}

std::vector<std::filesystem::path> escolherArquivos(QWidget* parent) {
    std::vector<std::filesystem::path> chosen;
    const std::unique_ptr<QFileDialog> dialog = dialogoDeEscolherArquivos(parent);
    if (dialog->exec() == QDialog::Accepted) {
        for (const QString& file : dialog->selectedFiles())
            chosen.emplace_back(file.toStdString());
    }
    return chosen;
}

}  // namespace quorveline::app
