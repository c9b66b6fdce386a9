/*
 * Shows a file in the desktop's file manager by a D-Bus call on the session bus, and opens the
 * file's folder when that bus is not connected or the message cannot be sent.
 */
#include "QuorvelineApp/model/desktop_extensions.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QUrl>

namespace quorveline::app {

void DesktopExtensions::revelar(const std::filesystem::path& file) {
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(file.string()));
    // The file manager's own interface selects the file; without one, the
    // folder opens.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and then a startup id; the argument types and order must
    // match.
    call << QStringList{url.toString()} << QString();
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected() && bus.send(call))
        return;
    QDesktopServices::openUrl(
        QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

}  // namespace quorveline::app
