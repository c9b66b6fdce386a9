#include "QuorvelineApp/shell/gerenciador_de_arquivos.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

namespace quorveline::app {

void mostrarNoGerenciador(const std::vector<std::filesystem::path>& arquivos) {
    if (arquivos.empty())
        return;
    QStringList uris;
    for (const auto& arquivo : arquivos)
        uris << QUrl::fromLocalFile(QString::fromStdString(arquivo.string())).toString();
    // Sent without waiting for the reply: a file manager that starts on
    // demand must not hold up the main thread.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << uris << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.send(call))
        return;
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(arquivos.front().parent_path().string())));
}

}  // namespace quorveline::app
