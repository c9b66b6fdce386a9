// Desktop notifications against a mock notification server on a private session
// bus: what Notify carries, replacement and withdrawal, and which action signals
// reach the monitor's handler. Each test runs in its own process under CTest, so
// the private bus is the process's session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QTemporaryDir>

#include "QuorvelineApp/notifications/notificacoes_espelhadas.h"
#include "fakes/fake_services.h"
#include "support/log_capture.h"

namespace quorveline::app {
namespace {

using testing::pumpEvents;
using testing::waitUntil;

class NotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The session bus is opened once per process: one test of this suite
        // per process, as CTest runs them.
        static bool ran = false;
        if (ran)
            GTEST_SKIP() << "run each NotificationsTest in its own process (CTest does)";
        ran = true;
        ASSERT_TRUE(dir.isValid());
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                                  "--address=unix:path=" + dir.path() + "/bus"});
        ASSERT_TRUE(bus.waitForStarted(5000));
        ASSERT_TRUE(bus.waitForReadyRead(5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "the session bus was opened before this test";
        startMock();
    }
    void TearDown() override {
        for (QProcess* p : {&mock, &bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();  // by its PID
                p->waitForFinished(5000);
            }
        }
    }
    void startMock() {
        mock.start(QStringLiteral("/usr/bin/python3"),
                   {"-m", "dbusmock", "--template", "notification_daemon", "-p",
                    R"({"capabilities": "actions body body-markup"})"});
        ASSERT_TRUE(mock.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                .value();
        }));
    }
    QString gdbus(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("gdbus"), args);
        while (p.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20), p.waitForFinished(20);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }
    std::string calls() { return callsText().toStdString(); }
    QString callsText() {
        return gdbus({"call", "--session", "--dest", "org.freedesktop.Notifications",
                      "--object-path", "/org/freedesktop/Notifications", "--method",
                      "org.freedesktop.DBus.Mock.GetCalls"});
    }
    void emitAction(unsigned id, const QString& action) {
        gdbus({"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
               "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
               "org.freedesktop.Notifications", "ActionInvoked", "us",
               QString("[<uint32 %1>, <'%2'>]").arg(id).arg(action)});
    }

    QTemporaryDir dir;
    QProcess bus;
    QProcess mock;
    QString address;
};

TEST_F(NotificationsTest, PhoneNotificationsAreEscapedReplacedAndWithdrawn) {
    NotificacoesEspelhadas service;
    service.prepararNoInicio();
    NotificationMirrorPayload n;
    n.key = "k1";
    n.packageName = "com.exemplo.chat";
    n.title = "<b>Ana</b>";
    n.body = "oi & tchau";
    service.mostrar(n, "DEV", "Pixel");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("com.exemplo.chat"); })) << calls();
    const QString first = callsText();
    EXPECT_TRUE(first.contains("&lt;b&gt;Ana&lt;/b&gt;\\noi &amp; tchau")) << first.toStdString();
    EXPECT_TRUE(first.contains("<uint32 0>")) << "a new notification replaces nothing";

    n.body = "de novo";
    service.mostrar(n, "DEV", "Pixel");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("de novo"); }));
    EXPECT_TRUE(callsText().contains("<uint32 1>")) << calls();

    service.retirar("DEV", "nunca");
    service.retirar("DEV", "k1");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("CloseNotification"); })) << calls();
}

TEST_F(NotificationsTest, OnlyTheServersActionsOnOurMonitorNotificationsReachTheHandler) {
    NotificacoesEspelhadas service;
    std::vector<std::string> handled;
    service.setAoResponderMonitor([&](AcaoDeAviso acao, std::optional<std::string> serial) {
        handled.push_back(std::string(acao == AcaoDeAviso::abrir ? "abrir" : "outra") + ":" +
                          serial.value_or("-"));
    });
    service.publicar({"screen.oferta:S1", "screen.oferta", "Tablet", "ligado no cabo", {}, "S1"});
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("ligado no cabo"); }));
    service.publicar({"screen.pausa", "screen.pausa", "Pausa", "pausado", {}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("pausado"); }));
    pumpEvents();

    emitAction(2, "default");  // the pause notice's body: nothing
    emitAction(1, "default");
    ASSERT_TRUE(waitUntil([&] { return !handled.empty(); }));
    EXPECT_EQ(handled, std::vector<std::string>{"abrir:S1"});

    // A signal forged by another client, and an id we never issued: nothing.
    QProcess::execute(
        QStringLiteral("dbus-send"),
        {"--session", "--type=signal", "/org/freedesktop/Notifications",
         "org.freedesktop.Notifications.ActionInvoked", "uint32:1", "string:default"});
    emitAction(77, "default");
    for (int i = 0; i < 20; ++i)
        pumpEvents();
    EXPECT_EQ(handled.size(), 1u);
}

TEST_F(NotificationsTest, WithoutAServerNotificationsAreDroppedWithTheirLogLines) {
    mock.terminate();
    ASSERT_TRUE(mock.waitForFinished(5000));
    ASSERT_TRUE(waitUntil([] {
        return !QDBusConnection::sessionBus()
                    .interface()
                    ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                    .value();
    }));
    quorveline::testing::LogCapture log;
    NotificacoesEspelhadas service;
    NotificationMirrorPayload n;
    n.key = "k";
    n.packageName = "com.x";
    EXPECT_NO_THROW(service.mostrar(n, "DEV", "Pixel"));
    EXPECT_NO_THROW(service.avisarEnvioAvulso("Nada copiado"));
    EXPECT_TRUE(log.contains(
        "notificação de com.x descartada: o macOS não autorizou o Quorveline a notificar"));
    EXPECT_TRUE(log.contains("envio avulso sem notificação: o macOS não autorizou"));
}

}  // namespace
}  // namespace quorveline::app
