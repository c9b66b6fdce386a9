#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#ifdef QUORVELINE_APP_BINARY

namespace {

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
    QDir(home.path()).mkpath("run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);

    QProcess app;
    app.setProcessEnvironment(headlessEnvironment(home.path()));
    app.setProcessChannelMode(QProcess::ForwardedChannels);
    app.start(QStringLiteral(QUORVELINE_APP_BINARY), {});
    ASSERT_TRUE(app.waitForStarted(10000));

    const QString log = home.path() + "/state/Quorveline/Quorveline.log";
    const QByteArray contents = waitForFileHolding(log, "plataforma offscreen", 20000);
    ASSERT_TRUE(contents.startsWith("Quorveline 0.1.0\niniciado em ")) << contents.toStdString();
    EXPECT_TRUE(contents.contains("\nbundle dev.quorveline.mac\n"));
    EXPECT_TRUE(contents.contains("  sem tela (DISPLAY e WAYLAND_DISPLAY ausentes)"));

    // A second launch hands its URL over and ends; the first keeps running.
    QProcess second;
    second.setProcessEnvironment(headlessEnvironment(home.path()));
    second.start(QStringLiteral(QUORVELINE_APP_BINARY), {"quorveline://about"});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(app.state(), QProcess::Running);

    ASSERT_EQ(::kill(static_cast<pid_t>(app.processId()), SIGTERM), 0);
    ASSERT_TRUE(app.waitForFinished(20000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
    // Its listening socket went with it.
    EXPECT_TRUE(
        QDir(home.path() + "/run/quorveline").entryList({"*.sock"}, QDir::System).isEmpty());
}

}  // namespace

#endif
