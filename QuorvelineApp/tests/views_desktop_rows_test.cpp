// The pairing and transfers windows against the real desktop around them: a
// GTK program dragging files onto the window, the X clipboard as xclip reads
// it, the file manager's ShowItems on a private session bus, a recording
// xdg-open, and names built to break the layout.
#include <gtest/gtest.h>

#include <fstream>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QFile>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrl>

#include "QuorvelineApp/clipboard/qt_pasteboard.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/pairing_view.h"
#include "QuorvelineApp/views/transfer_row_view.h"
#include "QuorvelineApp/views/transfers_view.h"
#include "QuorvelineCore/clipboard/tipos_mime.h"
#include "fakes/fake_services.h"
#include "fakes/file_manager_mock.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
namespace fs = std::filesystem;

// Runs the pairing and transfers windows on a real model with fake services and checks them from
// outside, through separate processes: a Python drag source moved by xdotool, xclip, a script in
// place of xdg-open and a D-Bus mock. A test starts the model with startModel, feeds it server
// events through deliver and then acts on the view. While the drag source and xclip run, the Qt
// loop keeps being served, because the widgets under test must answer them. Outcomes are read back
// as journal lines, recorded reveals or log files on disk.
class CountingReveals final : public ModelExtensions {
  public:
    void revelar(const fs::path& file) override { revealed.push_back(file); }
    std::vector<fs::path> revealed;
};

// An offer of one 10-byte file; totalBytes repeats the file's size so that the two agree. The
// FileReceived events sent later carry the same id, which ties the path on disk to this offer.
TransferCoordinator::IncomingOffer desktopOffer(const std::string& id, const std::string& from,
                                                const std::string& fromName,
                                                const std::string& fileName) {
    TransferCoordinator::IncomingOffer o;
    o.transferId = id;
    o.fromDeviceId = from;
    o.fromDisplayName = fromName;
    o.files.push_back({fileName, 10, std::nullopt});
    o.totalBytes = 10;
    return o;
}

// Runs a program to its end while the Qt loop keeps serving (a clipboard owner
// must answer the program's requests); its standard output.
QString runServing(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this function must
    // return one. After a failed start the wait below ends at once and the output is empty, which
    // then fails the caller's comparison as well.
    EXPECT_TRUE(process.waitForStarted(5000)) << program.toStdString();
    EXPECT_TRUE(waitUntil([&] { return process.state() == QProcess::NotRunning; }))
        << program.toStdString();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class DesktopRowsTest : public ::testing::Test {
  protected:
    // The peer is known to the rig before the model is built, and the preference is written before
    // the model runs. `geral` stays null except in the xclip test, which needs the real clipboard.
    void startModel(std::shared_ptr<ModelExtensions> extensions,
                    std::shared_ptr<PasteboardBackend> geral = nullptr) {
        auto parts = rig.parts(std::move(extensions));
        parts.geral = std::move(geral);
        rig.addPeer("AAA", "Pixel");
        model = std::make_unique<AppModel>(parts);
        // Only what the window reveals counts.
        rig.defaults->setBool(AppModel::kChaveRevelarDesligado, true);
        ASSERT_TRUE(rig.startRunning(*model));
    }

    // Pumping straight after the emit lets the model and the views react before the next line of
    // the test; work in other processes still has to be awaited.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }

    // The name may hold a folder, as in "bin/xdg-open", but that folder must exist already:
    // ofstream creates none and a failed open goes unnoticed here.
    fs::path file(const std::string& name, const std::string& content = "x",
                  bool executable = false) {
        const fs::path path = rig.dir.path() / name;
        // The temporary stream closes at the end of this statement, so the content is on disk
        // before the mode changes or another program reads it. Writing a std::string keeps
        // embedded zero bytes, which the PNG header needs.
        std::ofstream(path, std::ios::binary) << content;
        if (executable)
            fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
        return path;
    }

    // Picks the send lines out of the rig's journal, in the order they were written. A line such
    // as "server0.send(AAA,3)" names the server, the device and the number of files.
    std::vector<std::string> sends() const {
        std::vector<std::string> out;
        for (const auto& line : rig.journal->lines())
            if (line.find(".send(") != std::string::npos)
                out.push_back(line);
        return out;
    }

    // Declared before the model so that it outlives it: members are destroyed in reverse order,
    // and the model works on parts the rig handed out.
    ModelRig rig;
    std::unique_ptr<AppModel> model;
};

// ---- a GTK program drags files onto the transfers window ----------------------

class GtkDrag {
  public:
    // Starts the source window at the top left corner with these paths.
    explicit GtkDrag(const std::vector<fs::path>& paths) {
        QStringList arguments{
            QStringLiteral(QUORVELINE_SOURCE_DIR "/QuorvelineApp/tests/python/gtk_drag_source.py")};
        for (const auto& p : paths)
            arguments << QString::fromStdString(p.string());
        // start() returns at once; dropAt waits for the script to print "ready" before it touches
        // the mouse.
        source_.start(QStringLiteral("/usr/bin/python3"), arguments);
    }
    // Waits for the end so that this window is gone before the next GtkDrag opens its own at the
    // same corner.
    ~GtkDrag() {
        if (source_.state() != QProcess::NotRunning) {
            source_.terminate();  // by its PID
            source_.waitForFinished(5000);
        }
    }

    // Drags from the source to `target` (screen coordinates) and drops; the
    // source's verdict ("drag-end", "drag-failed ...").
    std::string dropAt(QPoint target) {
        if (!waitUntil([&] { return lines_().contains("ready"); }))
            return "source never mapped";
        // Pressed on the source, moved past GTK's drag threshold, then over the
        // target in small steps, with pauses the toolkits need under load.
        const QStringList steps =
            QStringLiteral(
                "mousemove 60 60 mousedown 1 sleep 0.3 mousemove 90 90 sleep 0.3 "
                "mousemove 300 200 sleep 0.4 mousemove %1 %2 sleep 0.6 "
                "mousemove %3 %4 sleep 0.6 mouseup 1")
                .arg(target.x())
                .arg(target.y())
                .arg(target.x() + 5)
                .arg(target.y() + 5)
                .split(QLatin1Char(' '));
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), steps);
        if (!xdotool.waitForStarted(5000))
            return "no xdotool";
        // Neither wait is checked. If one runs out of time, no line starts with "drag-" and "no
        // verdict" is returned, which fails the caller's comparison.
        waitUntil([&] { return xdotool.state() == QProcess::NotRunning; });
        waitUntil([&] { return lines_().contains("drag-"); });
        for (const QString& line : lines_().split('\n'))
            if (line.startsWith(QStringLiteral("drag-")))
                return line.trimmed().toStdString();
        return "no verdict";
    }

  private:
    // readAllStandardOutput() empties the process's buffer, so each piece is added to output_ and
    // the whole text since the start is returned. Without that, "ready" or a verdict read by one
    // poll would be lost to the next.
    QString lines_() {
        output_ += QString::fromUtf8(source_.readAllStandardOutput());
        return output_;
    }
    QProcess source_;
    QString output_;
};

TEST_F(DesktopRowsTest, AGtkDropGoesInDropOrderOrIsRefusedWithoutADevice) {
    startModel(std::make_shared<CountingReveals>());
    const fs::path a = file("a.txt"), b = file("b.jpg"), c = file("c.pdf");
    fs::create_directories(rig.dir.path() / "pasta");
    TransfersView view(*model);
    // Without a frame, the contents begin at the very position given to move(), so the drop point
    // does not depend on the decoration.
    view.setWindowFlag(Qt::FramelessWindowHint);
    view.resize(460, 380);
    view.move(400, 150);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // For a window of 460x380 at (400, 150) this is (629, 339). The drag's last step ends 5 pixels
    // further, at (634, 344), still well inside.
    const QPoint centre = view.mapToGlobal(view.rect().center());

    {
        // Nobody connected: the window refuses, the source hears so.
        GtkDrag drag({a, b});
        EXPECT_EQ(drag.dropAt(centre).rfind("drag-failed", 0), 0u);
        EXPECT_TRUE(sends().empty());
    }
    // The device connects only now, so the same window that refused the first drag has to accept
    // the second.
    deliver(se::SessionOpened{"AAA", "Pixel"});
    {
        // One of the four paths is a folder. It is left out, and the three files keep the drop
        // order c, a, b, which is neither alphabetical nor the order they were created in.
        GtkDrag drag({c, rig.dir.path() / "pasta", a, b});
        EXPECT_EQ(drag.dropAt(centre), "drag-end");
        ASSERT_TRUE(waitUntil([&] { return !sends().empty(); }));
        EXPECT_EQ(sends(), std::vector<std::string>{"server0.send(AAA,3)"});
        EXPECT_EQ(rig.server().sentPaths.back(), (std::vector<fs::path>{c, a, b}));
    }
}

// ---- received files open through xdg-open only when they cannot run -----------

TEST_F(DesktopRowsTest, OnlyThePictureReachesARecordingXdgOpen) {
    auto reveals = std::make_shared<CountingReveals>();
    startModel(reveals);
    // A stand-in xdg-open first on the PATH writes down what it is asked to open.
    const fs::path bin = rig.dir.path() / "bin";
    const fs::path record = rig.dir.path() / "xdg-open.log";
    fs::create_directories(bin);
    // The script appends one line per call, so a second, unwanted call shows up as a second line
    // instead of overwriting the first.
    file("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + record.string() + "'\n", true);
    const QByteArray path = qgetenv("PATH");
    // The variable belongs to the whole process. No ASSERT of this test stands between here and
    // the line that puts the old value back, so a failure cannot leave later tests with the
    // changed PATH.
    qputenv("PATH", QByteArray::fromStdString(bin.string()) + ":" + path);

    // The launcher has no execute bit and the script below has one; both must be shown in their
    // folder and not opened.
    const fs::path desktop = file("x.desktop", "[Desktop Entry]\nType=Application\nExec=true\n");
    const fs::path script = file("run.sh", "#!/bin/sh\necho oi\n", true);
    // The length is given because the literal holds zero bytes, at which a C string would end: 8
    // bytes of PNG signature, 4 of chunk length and 4 of chunk name make 16.
    const fs::path picture = file("foto.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    deliver(se::SessionOpened{"AAA", "Pixel"});
    TransfersView view(*model);
    for (const fs::path& received : {desktop, script, picture}) {
        const std::string id = "r-" + received.filename().string();
        model->responder(desktopOffer(id, "AAA", "Pixel", received.filename().string()), true);
        deliver(se::FileReceived{id, received.string(), received.filename().string()});
    }
    view.flushRows();
    view.resize(460, 600);
    view.show();
    // The click is sent to the row widget itself, not to its reveal button, so it is the row that
    // decides between opening and revealing.
    for (TransferRowView* row : view.rows())
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 10));
    // The result is kept and asserted only after PATH has been restored.
    const bool opened = waitUntil([&] { return fs::exists(record); });
    QTest::qWait(300);  // room for a wrong second call to land
    qputenv("PATH", path);
    ASSERT_TRUE(opened);
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    // Only the file name is looked for, so the check holds whether xdg-open was given a path or a
    // file URL.
    EXPECT_NE(lines.front().find("foto.png"), std::string::npos);
    // Compared as sets because the rows were clicked in the view's order, which need not be the
    // order of delivery.
    EXPECT_EQ(std::set<fs::path>(reveals->revealed.begin(), reveals->revealed.end()),
              (std::set<fs::path>{desktop, script}));
}

// ---- names built to break the layout -----------------------------------------

TEST_F(DesktopRowsTest, AFiveThousandCharacterNameStaysOnOneEscapedLine) {
    // A right-to-left override, a bell and a line break: the first can reorder what is read, the
    // others can break a line or a log.
    std::string hostile = "Z\u202E\x07\r\n";
    // The size is counted in bytes. The start takes 7 (the override alone takes 3 in UTF-8) and
    // each round adds 12, so the loop ends after 417 rounds at 5011.
    while (hostile.size() < 5000)
        hostile += "nomecomprido";
    startModel(std::make_shared<CountingReveals>());
    deliver(se::SessionOpened{"AAA", hostile});
    TransfersView view(*model);
    // The same text serves as device name and file name, so both ways into the row are covered.
    model->responder(desktopOffer("long", "AAA", hostile, hostile + ".txt"), true);
    pumpEvents();
    view.flushRows();
    view.resize(460, 380);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    pumpEvents();

    ASSERT_EQ(view.rows().size(), 1u);
    ElidedLabel* title = view.rows().front()->titleLabel();
    EXPECT_FALSE(title->fullText().contains(QChar(0x202E)));
    EXPECT_FALSE(title->fullText().contains(QChar('\n')));
    EXPECT_TRUE(title->fullText().contains(QStringLiteral("\\u{202E}")));
    // text() is the shortened text on show, fullText() the one it was cut from. With a name of
    // 5011 bytes, fewer than 200 characters means that it really was cut.
    EXPECT_LT(title->text().size(), 200);
    // The layout holds: the window keeps its width and every row fits in it.
    EXPECT_LE(view.minimumSizeHint().width(), 460);
    EXPECT_EQ(view.width(), 460);
    EXPECT_LE(view.rows().front()->width(), 460);
    // Log lines carry the name escaped, never the raw control characters.
    for (const std::string& line : rig.diagnostics->lines()) {
        EXPECT_EQ(line.find('\x07'), std::string::npos) << line;
        EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
    }
}

// ---- the copied pairing link as other programs see the clipboard --------------

TEST_F(DesktopRowsTest, XclipSeesTheMarkerAndThePasswordHintOfTheCopiedLink) {
    // The real backend is needed here: the copy has to reach the X selection for another program
    // to see it.
    startModel(std::make_shared<CountingReveals>(), std::make_shared<QtPasteboard>());
    model->openPairing();
    ASSERT_TRUE(model->invitation());
    PairingView view(*model, [] {});
    view.copyButton()->click();
    pumpEvents();
    // Asked for TARGETS, the clipboard's owner lists the formats it offers, and xclip prints them
    // one a line. The owner is this very process, hence runServing.
    const QStringList targets =
        runServing(QStringLiteral("xclip"), {"-selection", "clipboard", "-o", "-t", "TARGETS"})
            .split('\n', Qt::SkipEmptyParts);
    EXPECT_TRUE(targets.contains(QString::fromUtf8(mime::interno.data(), mime::interno.size())))
        << targets.join(' ').toStdString();
    EXPECT_TRUE(targets.contains(QStringLiteral("x-kde-passwordManagerHint")))
        << targets.join(' ').toStdString();
    // By KDE's convention the value "secret" asks clipboard managers to keep the content out of
    // their history.
    EXPECT_EQ(runServing(QStringLiteral("xclip"),
                         {"-selection", "clipboard", "-o", "-t", "x-kde-passwordManagerHint"}),
              QStringLiteral("secret"));
    // With no target named, xclip asks for text, as an ordinary paste would.
    EXPECT_EQ(runServing(QStringLiteral("xclip"), {"-selection", "clipboard", "-o"}).toStdString(),
              model->invitation()->uriString());
}

// ---- "show in the file manager" on a private session bus ----------------------

TEST_F(DesktopRowsTest, RevealCallsShowItemsOfTheFileManager) {
    // The session bus is opened once per process: CTest runs each test alone.
    // (Looked up by name: asking sessionBus() itself would open it.)
    if (QDBusConnection(QStringLiteral("qt_default_session_bus")).isConnected())
        GTEST_SKIP() << "a session bus was opened before; run this test in its own process";
    QTemporaryDir busDir;
    QProcess bus;
    // --print-address=1 makes the daemon write its address to standard output as one line, which
    // is read below.
    bus.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address=1",
                                              "--address=unix:path=" + busDir.path() + "/bus"});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(bus.waitForReadyRead(5000));
    // Has to be set before anything here opens the session bus: Qt reads the address at the first
    // use and then keeps that connection.
    qputenv("DBUS_SESSION_BUS_ADDRESS", bus.readLine().trimmed());
    QProcess mock;
    const QString log = busDir.path() + "/calls.log";
    mock.start(QStringLiteral("/usr/bin/python3"),
               {"-m", "dbusmock", "-l", log, "org.freedesktop.FileManager1",
                "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1"});
    // Made before the next ASSERT so that a failure also stops both programs. The mock goes first,
    // while its bus is still there, and both QProcess objects outlive the guard.
    auto stopAll = qScopeGuard([&] {
        for (QProcess* p : {&mock, &bus}) {
            p->terminate();  // by its PID
            p->waitForFinished(5000);
        }
    });
    ASSERT_TRUE(fileManagerMockShowsItems());

    // The real desktop extension this time, so the reveal leaves the process over D-Bus.
    startModel(std::make_shared<DesktopExtensions>());
    // The spaces in the name make the test also cover how a path becomes a URL.
    const fs::path received = file("foto da praia.png");
    deliver(se::SessionOpened{"AAA", "Pixel"});
    model->responder(desktopOffer("r1", "AAA", "Pixel", "foto da praia.png"), true);
    deliver(se::FileReceived{"r1", received.string(), "foto da praia.png"});
    TransfersView view(*model);
    view.flushRows();
    ASSERT_EQ(view.rows().size(), 1u);
    view.rows().front()->revealButton()->click();

    const QString uri = QUrl::fromLocalFile(QString::fromStdString(received.string())).toString();
    // The mock writes the log from its own process, so the file is read anew on each poll. While
    // it cannot be opened the text is empty and the wait goes on.
    auto logged = [&] {
        QFile f(log);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    };
    ASSERT_TRUE(waitUntil([&] { return logged().contains(QStringLiteral("ShowItems")); }))
        << logged().toStdString();
    EXPECT_TRUE(logged().contains(uri)) << logged().toStdString();
}

// Screenshots for review, when QUORVELINE_SHOTS names a folder.
TEST_F(DesktopRowsTest, Screenshots) {
    const QByteArray folder = qgetenv("QUORVELINE_SHOTS");
    if (folder.isEmpty())
        GTEST_SKIP() << "QUORVELINE_SHOTS not set";
    startModel(std::make_shared<CountingReveals>());
    deliver(se::SessionOpened{"AAA", "Pixel 8 da Júlia"});
    const fs::path received = file("foto da praia.png");
    model->responder(desktopOffer("done", "AAA", "Pixel", "foto da praia.png"), true);
    // The name reported here differs from the one offered, as when a file of that name already
    // existed.
    deliver(se::FileReceived{"done", received.string(), "foto da praia (1).png"});
    deliver(se::TransferFinished{"done"});
    model->responder(desktopOffer("bad", "AAA", "Pixel", "relatorio-anual-2026-versao-final.pdf"),
                     true);
    deliver(se::TransferFailed{"bad", "checksum_mismatch"});
    deliver(se::OutgoingTransfer{"going", "AAA", {"video.mp4", "notas.txt"}, 734'003'200});
    // 301,989,888 of 734,003,200 bytes puts the bar at about 41%.
    deliver(se::TransferProgress{{"going", 301'989'888, 734'003'200, 1}});
    TransfersView view(*model);
    view.flushRows();
    view.resize(460, 380);
    // The picture is taken of the whole root window, so the view goes to the screen's corner.
    view.move(0, 0);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    // Exposed does not mean fully painted; the pause lets the window settle before the capture.
    QTest::qWait(300);
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QString::fromUtf8(folder) + QStringLiteral("/transfers.png")});
}

}  // namespace
}  // namespace quorveline::app
