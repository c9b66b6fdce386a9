// Desktop notifications against a mock notification server on a private session
// bus: what Notify carries, replacement and withdrawal, and which action signals
// reach the monitor's handler. Each test runs in its own process under CTest, so
// the private bus is the process's session bus.
#include <gtest/gtest.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/notifications/notificacoes_espelhadas.h"
#include "fakes/fake_services.h"
#include "fakes/monitor_fakes.h"
#include "support/log_capture.h"

namespace quorveline::app {
namespace {

using testing::pumpEvents;
using testing::waitUntil;

// Each test drives the real service against a server process on the bus and judges it by the
// server's own record: callsText() prints the logged calls and the tests search that text. Sending
// is asynchronous, so a test first waits for its text to appear and only then checks the details.
class NotificationsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The session bus is opened once per process: one test of this suite
        // per process, as CTest runs them.
        static bool ran = false;
        if (ran)
            GTEST_SKIP() << "run each NotificationsTest in its own process (CTest does)";
        // On the skipped path no process has been started, so TearDown finds all three in
        // NotRunning and does nothing.
        ran = true;
        ASSERT_TRUE(dir.isValid());
        // The socket lives in the test's temporary directory, and --print-address=1 makes the
        // daemon write its address to standard output, where the next steps read it.
        bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                                  "--address=unix:path=" + dir.path() + "/bus"});
        ASSERT_TRUE(bus.waitForStarted(5000));
        // The printed line gives the address and also shows that the daemon has got as far as
        // listening; waitForStarted alone only proves that the process exists.
        ASSERT_TRUE(bus.waitForReadyRead(5000));
        address = QString::fromUtf8(bus.readLine()).trimmed();
        // This must come before the first sessionBus() call: Qt opens that shared connection on
        // first use and keeps it, so a later change of the variable would have no effect on it.
        qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
        ASSERT_TRUE(QDBusConnection::sessionBus().isConnected())
            << "the session bus was opened before this test";
        startMock();
    }
    void TearDown() override {
        // The bus goes last, so that the two servers end while the bus they are connected to is
        // still there.
        for (QProcess* p : {&dunst, &mock, &bus}) {
            if (p->state() != QProcess::NotRunning) {
                p->terminate();  // by its PID
                p->waitForFinished(5000);
            }
        }
    }
    // Waits for the name to leave the bus as well as for the process to end. Otherwise the
    // registration check that follows the start of the next server could be satisfied by the old
    // owner.
    void stopMock() {
        mock.terminate();  // by its PID
        mock.waitForFinished(5000);
        ASSERT_TRUE(waitUntil([] {
            return !QDBusConnection::sessionBus()
                        .interface()
                        ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                        .value();
        }));
    }
    // The capabilities are one space-separated string, pasted unescaped into the template's JSON,
    // so they must hold no quotes or backslashes. Leaving out "actions" gives a server without
    // buttons.
    void startMock(const QString& capabilities = QStringLiteral("actions body body-markup")) {
        mock.start(QStringLiteral("/usr/bin/python3"),
                   {"-m", "dbusmock", "--template", "notification_daemon", "-p",
                    QStringLiteral(R"({"capabilities": "%1"})").arg(capabilities)});
        ASSERT_TRUE(mock.waitForStarted(5000));
        // waitForStarted returns once the interpreter runs, which is before the mock owns its
        // name. A notification sent in that gap would find no server.
        ASSERT_TRUE(waitUntil([] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                .value();
        }));
    }
    // Runs the tool as a separate client of the private bus. Standard error is appended so that a
    // failed call shows its reason in the assertion message; a tool that cannot be started yields
    // an empty string.
    QString gdbus(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("gdbus"), args);
        // The service under test lives on this thread, so its bus traffic and replies move only
        // while events are processed. Blocking until the tool ends would stall them.
        while (p.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20), p.waitForFinished(20);
        return QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    }
    std::string calls() { return callsText().toStdString(); }
    // Returns only standard output, trimmed, so that "1\n" compares equal to "1"; a failed call
    // gives an empty string, which matches no count.
    QString dunstctl(const QStringList& args) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("DBUS_SESSION_BUS_ADDRESS", address);
        p.setProcessEnvironment(env);
        p.start(QStringLiteral("dunstctl"), args);
        while (p.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20), p.waitForFinished(20);
        return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    }
    // The log covers everything since this mock started and is never cleared, so counts add up
    // across a test. The text is in GVariant notation: strings in single quotes, a newline as
    // backslash and n, typed numbers such as <uint32 1>.
    QString callsText() {
        return gdbus({"call", "--session", "--dest", "org.freedesktop.Notifications",
                      "--object-path", "/org/freedesktop/Notifications", "--method",
                      "org.freedesktop.DBus.Mock.GetCalls"});
    }
    // Has the mock itself send the signal, so it comes from the owner of the notification name.
    // The uint32 prefix matters because a bare number would be read as a signed integer and not
    // fit the "us" signature. The action is pasted between single quotes and must contain none.
    void emitAction(unsigned id, const QString& action) {
        gdbus({"call", "--session", "--dest", "org.freedesktop.Notifications", "--object-path",
               "/org/freedesktop/Notifications", "--method", "org.freedesktop.DBus.Mock.EmitSignal",
               "org.freedesktop.Notifications", "ActionInvoked", "us",
               QString("[<uint32 %1>, <'%2'>]").arg(id).arg(action)});
    }

    // Declared before the processes and so destroyed after them: the bus socket is in here, and
    // dunst uses it as its configuration directory.
    QTemporaryDir dir;
    QProcess bus;
    QProcess mock;
    QProcess dunst;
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
    // Title and text travel together in the body, joined by a newline and with markup escaped. The
    // doubled backslash matches the two characters that gdbus prints for that newline.
    EXPECT_TRUE(first.contains("&lt;b&gt;Ana&lt;/b&gt;\\noi &amp; tchau")) << first.toStdString();
    EXPECT_TRUE(first.contains("<uint32 0>")) << "a new notification replaces nothing";

    n.body = "de novo";
    service.mostrar(n, "DEV", "Pixel");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("de novo"); }));
    // The mock numbered the first notification 1, so the same key shown again must carry 1 as the
    // id to replace. The first call carried 0, so this text can only come from the second.
    EXPECT_TRUE(callsText().contains("<uint32 1>")) << calls();

    // A key that was never shown is withdrawn first; the withdrawal of k1 has to work after it.
    service.retirar("DEV", "nunca");
    service.retirar("DEV", "k1");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("CloseNotification"); })) << calls();
}

TEST_F(NotificationsTest, TheApplicationsOwnNoticeCarriesItsTitleAndReplacesTheLast) {
    NotificacoesEspelhadas service;
    service.avisar("Sem ajustes", "Instale o arandr");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("Instale o arandr"); })) << calls();
    // The quotes on both sides show that the title is an argument of its own, not folded into the
    // body as for phone notifications.
    EXPECT_TRUE(callsText().contains("'Sem ajustes'")) << calls();
    service.avisar("Sem ajustes", "de novo");
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("de novo"); })) << calls();
    EXPECT_TRUE(callsText().contains("<uint32 1>")) << calls();
}

TEST_F(NotificationsTest, OnlyTheServersActionsOnOurMonitorNotificationsReachTheHandler) {
    NotificacoesEspelhadas service;
    std::vector<std::string> handled;
    service.setAoResponderMonitor([&](AcaoDeAviso acao, std::optional<std::string> serial) {
        // Unexpected actions are recorded as "outra" and a missing serial as "-", so a stray call
        // shows up in the exact comparison below instead of being lost.
        handled.push_back(std::string(acao == AcaoDeAviso::abrir ? "abrir" : "outra") + ":" +
                          serial.value_or("-"));
    });
    service.publicar({"screen.oferta:S1", "screen.oferta", "Tablet", "ligado no cabo", {}, "S1"});
    // Waiting for this call before publishing the next fixes the numbering: the offer is 1 and the
    // pause notice is 2.
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("ligado no cabo"); }));
    service.publicar({"screen.pausa", "screen.pausa", "Pausa", "pausado", {}, std::nullopt});
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("pausado"); }));
    // The log shows that the call arrived, not that its reply with the new id was handled here.
    // The service needs that id to recognise the signals.
    pumpEvents();

    // Sent first on purpose. Signals from one sender arrive in order, so once the offer's action
    // is handled this one has already been through, and the exact list proves it produced nothing.
    emitAction(2, "default");  // the pause notice's body: nothing
    emitAction(1, "default");
    ASSERT_TRUE(waitUntil([&] { return !handled.empty(); }));
    EXPECT_EQ(handled, std::vector<std::string>{"abrir:S1"});

    // A signal forged by another client, and an id we never issued: nothing.
    QProcess::execute(
        QStringLiteral("dbus-send"),
        {"--session", "--type=signal", "/org/freedesktop/Notifications",
         "org.freedesktop.Notifications.ActionInvoked", "uint32:1", "string:default"});
    // The forged signal had a valid id but the wrong sender; this one has the right sender but an
    // unknown id.
    emitAction(77, "default");
    // An absence cannot be waited for, so the loop is turned a number of times to give both
    // signals the chance to arrive.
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
    // The log is searched with no event processing after these calls, so both lines must be
    // written before the calls return.
    EXPECT_NO_THROW(service.mostrar(n, "DEV", "Pixel"));
    EXPECT_NO_THROW(service.avisarEnvioAvulso("Nada copiado"));
    EXPECT_TRUE(log.contains(
        "notificação de com.x descartada: o macOS não autorizou o Quorveline a notificar"));
    EXPECT_TRUE(log.contains("envio avulso sem notificação: o macOS não autorizou"));
}

// The monitor model over the real notification service: the handler the
// application installs for monitor actions, as the shell does.
struct MonitorOverNotifications {
    // Declared first so that it is destroyed last: the AvisosDoSistema handed to the model is
    // built on it.
    NotificacoesEspelhadas service;
    testing::MonitorRig rig;
    // Points at the model that the rig returned by reference; nothing here deletes it.
    ScreenModel* model = nullptr;

    // The factory and the handler both capture this, so the object must stay where it was built
    // and not be copied or moved.
    MonitorOverNotifications() {
        model = &rig.make([this](ScreenModel::Partes& p) {
            p.avisos = [this]() -> std::unique_ptr<AvisosDoMonitor> {
                return std::make_unique<AvisosDoSistema>(service);
            };
        });
        rig.attached();
        service.setAoResponderMonitor([this](AcaoDeAviso acao, std::optional<std::string> serial) {
            // Bringing windows back needs no serial; the other actions are ignored without one.
            // Whatever is neither trazer nor abrir ends in usarCabo, with true only for sempre, so
            // "só agora" uses the cable without remembering the tablet.
            if (acao == AcaoDeAviso::trazer)
                model->trazerJanelas();
            else if (serial && acao == AcaoDeAviso::abrir)
                model->abrirJanelaDeOferta(*serial);
            else if (serial)
                model->usarCabo(*serial, acao == AcaoDeAviso::sempre);
        });
    }
    void chegou(const std::string& serial, const std::string& nome) {
        rig.usb->emit(UsbLinkEvent::arrived({serial, 1, 2, nome, 0}, true));
    }
};

TEST_F(NotificationsTest, MonitorOffersReplaceOneNotificationPerSerialAndRouteTheirButtons) {
    MonitorOverNotifications m;
    m.chegou("S1", "Tab Um");
    m.chegou("S1", "Tab Um de novo");
    ASSERT_TRUE(waitUntil([&] { return callsText().count("'Notify'") == 2; })) << calls();
    const QString dois = callsText();
    // The first offer carries 0 and the second carries 1, so exactly one zero among two Notify
    // calls means one notification for the serial.
    EXPECT_EQ(dois.count("<uint32 0>"), 1) << "the second offer replaces the first: " << calls();
    EXPECT_TRUE(dois.contains("Tab Um de novo ligado no cabo. Usar este tablet como monitor?"));
    EXPECT_TRUE(dois.contains("'screen.so-agora'")) << calls();
    EXPECT_TRUE(m.rig.janelas.empty()) << "a server with buttons shows the offer";

    m.chegou("S2", "Tab Dois");
    ASSERT_TRUE(waitUntil([&] { return callsText().count("'Notify'") == 3; }));
    // Lets the reply with the id of S2's offer arrive before that id is used below.
    pumpEvents();
    m.rig.usb->emit(UsbLinkEvent::of(UsbLinkEvent::Kind::removed, "S1"));
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("CloseNotification"); })) << calls();
    // The type prefix is optional in the pattern, but the brackets pin the whole number, so an id
    // such as 11 would not match.
    EXPECT_TRUE(callsText().contains(
        QRegularExpression(QStringLiteral(R"('CloseNotification', \[<(uint32 )?1>\])"))))
        << calls();

    // S1 kept id 1 through its replacement, so S2's offer is 2 and the pause notice further down
    // is 3.
    emitAction(2, QStringLiteral("screen.so-agora"));
    ASSERT_TRUE(waitUntil(
        [&] { return !m.rig.usb->calls.empty() && m.rig.usb->calls.back() == "use(S2)"; }));
    EXPECT_TRUE(m.model->sempreNoCabo().empty());

    m.rig.host->emit(testing::faseEvento(ScreenPhase::paused(
        testing::infoDoTablet(), std::chrono::system_clock::now() + std::chrono::seconds(60),
        ScreenPauseReason::paused)));
    ASSERT_TRUE(waitUntil([&] { return callsText().contains("Monitor do tablet pausado"); }));
    emitAction(3, QStringLiteral("screen.trazer"));
    ASSERT_TRUE(waitUntil([&] {
        return !m.rig.host->calls.empty() && m.rig.host->calls.back() == "bringWindowsBack";
    }));
}

TEST_F(NotificationsTest, WithoutButtonsTheOfferOpensItsWindow) {
    stopMock();
    // The server is changed before the service is built, so the service meets only the one without
    // "actions".
    startMock(QStringLiteral("body"));
    MonitorOverNotifications m;
    m.chegou("S1", "Tab Um");
    ASSERT_TRUE(waitUntil([&] { return !m.rig.janelas.empty(); }));
    EXPECT_EQ(m.rig.janelas.back(), "abrir screen-offer");
    EXPECT_EQ(m.model->ofertaNaJanela(), "S1");
    // Gives a late Notify time to reach the log before its absence is checked.
    pumpEvents();
    EXPECT_FALSE(callsText().contains("'Notify'")) << calls();
}

TEST_F(NotificationsTest, DunstShowsOneOfferAndRemovesItOnWithdrawal) {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "dunst needs an X display (scripts/with-xvfb gives one)";
    // dunst can take the notification name only after the mock has released it.
    stopMock();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DBUS_SESSION_BUS_ADDRESS", address);
    env.insert("XDG_CONFIG_HOME", dir.path());  // no user configuration
    dunst.setProcessEnvironment(env);
    dunst.start(QStringLiteral("dunst"), {});
    ASSERT_TRUE(dunst.waitForStarted(5000));
    ASSERT_TRUE(waitUntil([] {
        return QDBusConnection::sessionBus()
            .interface()
            ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
            .value();
    }));
    auto displayed = [&] { return dunstctl({"count", "displayed"}); };
    MonitorOverNotifications m;
    m.chegou("S1", "Tab Um");
    m.chegou("S1", "Tab Um de novo");
    ASSERT_TRUE(waitUntil([&] { return displayed() == "1"; })) << displayed().toStdString();
    // The count is already 1 after the first offer alone. The pause gives the second time to
    // arrive, and if it did not replace the first the count would become 2.
    QTest::qWait(300);
    EXPECT_EQ(displayed(), "1");
    m.rig.usb->emit(UsbLinkEvent::of(UsbLinkEvent::Kind::removed, "S1"));
    ASSERT_TRUE(waitUntil([&] { return displayed() == "0"; })) << displayed().toStdString();
}

}  // namespace
}  // namespace quorveline::app
