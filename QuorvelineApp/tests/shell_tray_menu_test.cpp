// The running program in a real status area (trayer on the test's X server):
// a click on its icon opens the menu popup 340 px wide by the icon, Escape
// closes it. Screenshots of the screen are kept for a person to look at.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRect>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <optional>

#ifdef QUORVELINE_APP_BINARY

namespace {

QString run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(10000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

bool viewable(const QString& id) {
    return run(QStringLiteral("xwininfo"), {"-id", id}).contains(QStringLiteral("IsViewable"));
}

// The geometry of the first shown window in the tree whose line matches.
std::optional<QRect> findWindow(const QRegularExpression& line) {
    const QString tree = run(QStringLiteral("xwininfo"), {"-root", "-tree"});
    static const QRegularExpression geometry(
        QStringLiteral(R"((\d+)x(\d+)\+-?\d+\+-?\d+\s+\+(-?\d+)\+(-?\d+)\s*$)"));
    for (const QString& text : tree.split(QLatin1Char('\n'))) {
        if (!line.match(text).hasMatch())
            continue;
        const auto m = geometry.match(text);
        const QString id = text.trimmed().section(QLatin1Char(' '), 0, 0);
        if (m.hasMatch() && viewable(id))
            return QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(),
                         m.captured(2).toInt());
    }
    return std::nullopt;
}

template <typename Pred>
bool eventually(Pred done, int ms = 30000) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
        if (done())
            return true;
        QThread::msleep(100);
    }
    return done();
}

// Stops what the test started, by its PID.
struct Started {
    ~Started() {
        for (QProcess* process : processes) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(static_cast<pid_t>(process->processId()), SIGTERM);
                process->waitForFinished(5000);
            }
        }
        qDeleteAll(processes);
    }
    QProcess* start(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        auto* process = new QProcess;
        process->setProcessEnvironment(env);
        process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process->start(program, arguments);
        processes.push_back(process);
        return process;
    }
    std::vector<QProcess*> processes;
};

TEST(TrayMenu, AClickOnTheIconOpensTheMenuByItAndEscapeClosesIt) {
    for (const char* tool : {"trayer", "xdotool", "xwininfo", "import"}) {
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is missing (scripts/bootstrap installs it)";
    }
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir(home.path()).mkpath("run");
    ::chmod(QFile::encodeName(home.path() + "/run").constData(), 0700);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", home.path() + "/data");
    env.insert("XDG_STATE_HOME", home.path() + "/state");
    env.insert("XDG_CONFIG_HOME", home.path() + "/config");
    env.insert("XDG_RUNTIME_DIR", home.path() + "/run");

    Started started;
    started.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width",
                             "120", "--heighttype", "pixel", "--height", "28", "--transparent",
                             "false", "--tint", "0x303030"});
    ASSERT_TRUE(eventually([] { return findWindow(QRegularExpression("\"panel\"")).has_value(); }));
    started.start(QStringLiteral(QUORVELINE_APP_BINARY), {}, env);
    const QRegularExpression iconLine(
        QStringLiteral("\\(\"quorveline\" \"Quorveline\"\\)\\s+2\\dx"));
    // The icon counts once the status area has taken it in (its top strip).
    std::optional<QRect> icon;
    ASSERT_TRUE(eventually([&] {
        icon = findWindow(iconLine);
        return icon && icon->top() < 28 && icon->left() > 1000;
    }));
    run("import", {"-window", "root", "tray-starting.png"});

    // The status area lays its icons out after taking one in, moving it along
    // its strip: a click counts where the icon is when it lands. A click that
    // found the icon gone from under the pointer is made again where it went.
    const QRegularExpression popupLine(
        QStringLiteral("\\(\"quorveline\" \"Quorveline\"\\)\\s+340x"));
    std::optional<QRect> popup;
    QPoint click;
    QString clicks;
    const bool opened = eventually([&] {
        if ((popup = findWindow(popupLine)))
            return true;
        const auto now = findWindow(iconLine);
        if (now && (clicks.isEmpty() || !now->contains(click))) {
            icon = now;
            click = icon->center();
            clicks += QStringLiteral(" (%1,%2)").arg(click.x()).arg(click.y());
            run("xdotool", {"mousemove", QString::number(click.x()), QString::number(click.y()),
                            "click", "1"});
        }
        return false;
    });
    ASSERT_TRUE(opened) << "clicked at" << clicks.toStdString() << ", the icon now at "
                        << (icon ? QStringLiteral("%1,%2 %3x%4")
                                       .arg(icon->x())
                                       .arg(icon->y())
                                       .arg(icon->width())
                                       .arg(icon->height())
                                       .toStdString()
                                 : std::string("nowhere"));
    QThread::msleep(500);
    run("import", {"-window", "root", "tray-idle.png"});
    EXPECT_EQ(popup->width(), 340);
    // Under the icon, its middle at the icon's as far as the screen allows.
    EXPECT_EQ(popup->top(), icon->bottom() + 1);
    EXPECT_GE(popup->right(), icon->center().x());

    run("xdotool", {"key", "Escape"});
    EXPECT_TRUE(eventually([&] { return !findWindow(popupLine).has_value(); }));
    // A press that closes the menu and the icon's own click are one gesture
    // within 350 ms; the next click must come as a click of its own.
    QThread::msleep(500);

    // A click on the icon toggles: it opens the menu, the next click closes it.
    const QStringList clickIcon = {"mousemove", QString::number(click.x()),
                                   QString::number(click.y()), "click", "1"};
    run("xdotool", clickIcon);
    ASSERT_TRUE(eventually([&] { return findWindow(popupLine).has_value(); }));
    QThread::msleep(500);
    run("xdotool", clickIcon);
    EXPECT_TRUE(eventually([&] { return !findWindow(popupLine).has_value(); }));
}

}  // namespace

#endif
