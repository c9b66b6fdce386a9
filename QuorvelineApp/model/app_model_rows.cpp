#include "QuorvelineApp/model/app_model_rows.h"

#include "QuorvelineApp/language/traduzir.h"

namespace quorveline::app {

namespace {

// The count is composed in the interface's language: the title is shown as is.
std::string quantosArquivos(std::size_t quantos) {
    return traduzir("%1 arquivos").arg(quantos).toStdString();
}

}  // namespace

std::string TransferRow::titleFor(const std::vector<std::string>& fileNames) {
    if (fileNames.size() == 1)
        return fileNames.front();
    return quantosArquivos(fileNames.size());
}

std::string TransferRow::titleFor(const std::vector<FileReceiver::IncomingFile>& files) {
    if (files.size() == 1)
        return files.front().originalName;
    return quantosArquivos(files.size());
}

}  // namespace quorveline::app
