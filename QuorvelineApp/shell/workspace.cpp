#include "QuorvelineApp/shell/workspace.h"

#include <QDesktopServices>
#include <QUrl>

namespace quorveline::app {

bool Workspace::enderecoValido(const std::string& address) {
    const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty();
}

void DesktopWorkspace::abrir(const std::string& address) {
    if (enderecoValido(address))
        QDesktopServices::openUrl(QUrl(QString::fromStdString(address), QUrl::StrictMode));
}

}  // namespace quorveline::app
