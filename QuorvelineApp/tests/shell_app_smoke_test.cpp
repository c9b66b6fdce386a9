/*
 * Runs the built program as a child process and judges it from outside, by its log, its exit
 * status and the socket it leaves behind. Each run gets a temporary home, so it touches neither
 * the user's files nor another running copy. The tests wait for a known log line before they send
 * a signal, because a signal sent too early would test start-up instead of shutdown. Without
 * QUORVELINE_APP_BINARY defined, no test is compiled here.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <string>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#ifdef QUORVELINE_APP_BINARY

namespace {

// Removes the display variables so that the program cannot reach the desktop the tests run on, and
// has to choose its Qt platform itself. The folders all lie under home, so two launches with the
// same home share a runtime folder and can find each other.
QProcessEnvironment headlessEnvironment(const QString& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert("HOME", home);
    env.insert("XDG_DATA_HOME", home + "/data");
    env.insert("XDG_STATE_HOME", home + "/state");
    env.insert("XDG_CONFIG_HOME", home + "/config");
    env.insert("XDG_RUNTIME_DIR", home + "/run");
    return env;
}

// Reopens the file every 50 ms until it holds the text or the time runs out, and a file that does
// not exist yet just means another round. It returns the last contents read even on a timeout, so
// the caller must check for the text and can print what was there instead.
QByteArray waitForFileHolding(const QString& path, const QByteArray& text, int ms) {
    QDeadlineTimer deadline(ms);
    QByteArray contents;
    while (!deadline.hasExpired()) {
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            contents = file.readAll();
            if (contents.contains(text))
                break;
        }
        QThread::msleep(50);
    }
    return contents;
}

TEST(ApplicationSmoke, StartsWithoutADisplayAndQuitsCleanlyOnSigterm) {
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    // The runtime folder must exist before the program starts, and the XDG rules require that only
    // its owner can enter it, hence mode 0700.
    QDir(home.path()).mkpath("run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);

    QProcess app;
    app.setProcessEnvironment(headlessEnvironment(home.path()));
    // Passes the child's output through to the test's own, where it helps to explain a failure.
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(QUORVELINE_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    const QString log = home.path() + "/state/Quorveline/Quorveline.log";
    // This line appears once the program has settled on a platform, and the header checked below
    // stands at the very start of the log.
    const QByteArray contents = waitForFileHolding(log, "plataforma offscreen", 20000);
    ASSERT_TRUE(contents.startsWith("Quorveline 0.1.0\niniciado em ")) << contents.toStdString();
    EXPECT_TRUE(contents.contains("\nbundle dev.quorveline.mac\n"));
    EXPECT_TRUE(contents.contains("  sem tela (DISPLAY e WAYLAND_DISPLAY ausentes)"));

    // A second launch hands its URL over and ends; the first keeps running.
    QProcess second;
    // The same home as the first launch, which is how the second one finds the copy already
    // running.
    second.setProcessEnvironment(headlessEnvironment(home.path()));
    second.start(QStringLiteral(QUORVELINE_APP_BINARY), {"quorveline://about"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);

    // An unhandled SIGTERM would end the process by signal and be reported as CrashExit. A normal
    // exit with status 0 shows that the program caught it and shut down by itself.
    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Its listening socket went with it.
    EXPECT_TRUE(
        QDir(home.path() + "/run/quorveline").entryList({"*.sock"}, QDir::System).isEmpty());
}

// The X server going away under the running program (a logout, a restarted
// server) ends it with a status, never a signal, and the reason as a log line.
// Each round runs the program on an Xvfb of its own, stopped by its PID.
TEST(ApplicationSmoke, EndsCleanlyWhenItsXServerGoes) {
    // The server can vanish at a slightly different moment each time, so one good round proves
    // little. Every round has a new home, and no log line from an earlier round can satisfy its
    // checks.
    constexpr int kRodadas = 10;
    for (int rodada = 0; rodada < kRodadas; ++rodada) {
        SCOPED_TRACE("round " + std::to_string(rodada));
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        QDir(home.path()).mkpath("run");
        ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);

        QProcess xvfb;
        // With -displayfd 1 the server picks a free display number and writes it to its standard
        // output once it is ready. Reading "99" gives ":99", so there is no fixed number to clash
        // with another server and no need to guess when it is up.
        xvfb.start(QStringLiteral("Xvfb"),
                   {"-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
        ASSERT_TRUE(xvfb.waitForStarted(10000));
        ASSERT_TRUE(xvfb.waitForReadyRead(20000));
        const QString display = ":" + QString::fromLatin1(xvfb.readLine().trimmed());

        QProcessEnvironment env = headlessEnvironment(home.path());
        // Puts back the two variables that headlessEnvironment removed, now pointing at this
        // round's server.
        env.insert("DISPLAY", display);
        env.insert("QT_QPA_PLATFORM", "xcb");
        // No session bus, and none started on our behalf.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + home.path() + "/run/sem-barramento");
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.start(QStringLiteral(QUORVELINE_APP_BINARY), {});
        ASSERT_TRUE(app.waitForStarted(10000));
        const QString log = home.path() + "/state/Quorveline/Quorveline.log";
        // Waits until start-up has got this far, so that the server is taken away from a running
        // program and not from one still connecting.
        const QByteArray antes = waitForFileHolding(log, "credencial TLS via", 30000);
        ASSERT_TRUE(antes.contains("credencial TLS via")) << antes.toStdString();

        ASSERT_EQ(::kill(static_cast<pid_t>(xvfb.processId()), SIGTERM), 0);
        ASSERT_TRUE(xvfb.waitForFinished(20000));
        ASSERT_TRUE(app.waitForFinished(30000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << "ended by a signal";
        // Either status is accepted, since what matters is that the program ended by itself.
        EXPECT_TRUE(app.exitCode() == 0 || app.exitCode() == 1) << app.exitCode();
        // The program has already ended, so its log can no longer grow and a short wait is enough.
        const QByteArray depois = waitForFileHolding(log, "servidor X caiu", 1000);
        EXPECT_TRUE(depois.contains("  a conexão com o servidor X caiu: o Quorveline encerra\n"))
            << depois.toStdString();
    }
}

}  // namespace

#endif
