#include "QuorvelineApp/model/app_model_rows.h"

namespace quorveline::app {

std::string TransferRow::titleFor(const std::vector<std::string>& fileNames) {
    if (fileNames.size() == 1)
        return fileNames.front();
    return std::to_string(fileNames.size()) + " arquivos";
}

std::string TransferRow::titleFor(const std::vector<FileReceiver::IncomingFile>& files) {
    if (files.size() == 1)
        return files.front().originalName;
    return std::to_string(files.size()) + " arquivos";
}

}  // namespace quorveline::app
