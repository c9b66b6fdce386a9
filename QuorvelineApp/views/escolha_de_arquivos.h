#pragma once

#include <filesystem>
#include <memory>
#include <vector>

class QFileDialog;
class QWidget;

namespace quorveline::app {

// The dialog behind "Escolher arquivos...": several existing files, its accept
// button "Enviar". Its other texts are Qt's own, in the interface's language.
std::unique_ptr<QFileDialog> dialogoDeEscolherArquivos(QWidget* parent);

// Runs that dialog; the files chosen, none when cancelled.
std::vector<std::filesystem::path> escolherArquivos(QWidget* parent);

}  // namespace quorveline::app
