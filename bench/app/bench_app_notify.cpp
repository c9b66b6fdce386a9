// The time to the reply of a Notify call on the desktop's notification server
// next to a D-Bus Ping of the same server (the reference), with the ratio. Run
// on a session bus with a notification server (a mock one does).
#include <chrono>
#include <cstdio>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

QDBusMessage call(const char* interface, const char* method) {
    return QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                          QStringLiteral("/org/freedesktop/Notifications"),
                                          QString::fromLatin1(interface),
                                          QString::fromLatin1(method));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    using Clock = std::chrono::steady_clock;
    QDBusConnection bus = QDBusConnection::sessionBus();
    constexpr int rounds = 300;
    uint id = 0;
    const auto t0 = Clock::now();
    for (int i = 0; i < rounds; ++i) {
        QDBusMessage notify = call("org.freedesktop.Notifications", "Notify");
        notify << QStringLiteral("Quorveline") << id << QString() << QStringLiteral("Área")
               << QStringLiteral("corpo") << QStringList() << QVariantMap() << qint32(-1);
        const QDBusMessage reply = bus.call(notify);
        if (reply.type() != QDBusMessage::ReplyMessage) {
            std::printf("no notification server: %s\n", qPrintable(reply.errorMessage()));
            return 1;
        }
        id = reply.arguments().value(0).toUInt();
    }
    const double perNotify =
        std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / rounds;
    const auto t1 = Clock::now();
    for (int i = 0; i < rounds; ++i)
        bus.call(call("org.freedesktop.DBus.Peer", "Ping"));
    const double perPing =
        std::chrono::duration<double, std::micro>(Clock::now() - t1).count() / rounds;
    std::printf("Notify to its reply:   %.1f us\n", perNotify);
    std::printf("reference, Peer.Ping:  %.1f us\n", perPing);
    std::printf("ratio Notify / Ping:   %.2f\n", perNotify / perPing);
    return 0;
}
