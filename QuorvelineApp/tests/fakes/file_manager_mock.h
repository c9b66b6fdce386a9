#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include "fakes/fake_services.h"

namespace quorveline::app::testing {

// Waits for python3-dbusmock to own the file manager's name on the session
// bus, then gives its mock the ShowItems method, so each call lands in the
// mock's log. False when either step fails.
inline bool fileManagerMockShowsItems() {
    const bool registered = waitUntil([] {
        return QDBusConnection::sessionBus()
            .interface()
            ->isServiceRegistered(QStringLiteral("org.freedesktop.FileManager1"))
            .value();
    });
    if (!registered)
        return false;
    QDBusMessage add = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"),
        QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("AddMethod"));
    add << QString() << QStringLiteral("ShowItems") << QStringLiteral("ass") << QString()
        << QString();
    return QDBusConnection::sessionBus().call(add).type() == QDBusMessage::ReplyMessage;
}

}  // namespace quorveline::app::testing
