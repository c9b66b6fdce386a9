// A Quick Share offer as the user meets it: the real engine advertised through
// the private Avahi daemon, the app model and its window, and an independent
// sender written in Python on loopback.
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/quickshare/nearby_engine.h"
#include "QuorvelineApp/shell/prompt_watchers.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/tests/fakes/find_view.h"
#include "QuorvelineApp/views/quick_share_confirmation_view.h"
#include "fakes/fake_services.h"
#include "fakes/file_digest.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;

// Every name but the hidden work folder, where files wait until they are whole.
std::vector<std::string> namesIn(const std::filesystem::path& folder) {
    // Looks at one level only and sorts the names, since directory_iterator gives no fixed order.
    // The result can then be compared with a literal list such as "dois.txt", "um.bin".
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename() != ".quorveline")
            names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The sender runs beside the Qt loop; its last output line is a JSON report.
struct Sender {
    QProcess process;
    Sender(std::uint16_t port, const QStringList& files) {
        // Starts from the test's own environment and sets PYTHONPATH to the message modules,
        // replacing any inherited value. This has to happen before start(), which hands the
        // environment to the child.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PYTHONPATH", NEARBY_PYTHON_MESSAGES_DIR);
        process.setProcessEnvironment(env);
        QStringList args{QStringLiteral(NEARBY_PYTHON_DIR "/quickshare_sender.py"), "--port",
                         QString::number(port), "--scenario", "files"};
        // Each entry has the form name=path, so the offered name can differ from the file on disk:
        // "tres.bin=…/dois.txt" offers the contents of dois.txt as tres.bin.
        for (const auto& f : files)
            args << "--file" << f;
        process.start("/usr/bin/python3", args);
    }
    // Reading drains the output, so call this once, after the process has ended. A second call, or
    // output whose last line is not JSON, gives an empty object, and lookups in it give empty
    // values.
    QJsonObject report() {
        const auto lines = process.readAllStandardOutput().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }
    // A failed assertion leaves the test early with the sender perhaps still waiting for an
    // answer. Killing it here keeps it from outliving the test.
    ~Sender() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
};

// With -t the browser ends after listing what it knows, so this is a snapshot and callers poll it.
// It looks only for the service type, not for one instance, so any other advertiser of that type
// on the same daemon would count too.
bool serviceListed() {
    QProcess browse;
    browse.start("avahi-browse", {"-rpt", "_FC9F5ED42C8A._tcp"});
    browse.waitForFinished(10000);
    return browse.readAllStandardOutput().contains("_FC9F5ED42C8A._tcp");
}

TEST(QuickShareEndToEnd, NothingLandsBeforeReceberAndOffWithdrawsTheService) {
    quorveline::testing::TempDir temp;
    const auto downloads = temp.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    // The pattern repeats every 256 bytes, starting 7, 38, 69. The streams below are temporaries,
    // closed at the end of their statements, so both files are complete before a sender reads
    // them.
    std::string blob(300000, '\0');
    for (std::size_t i = 0; i < blob.size(); ++i)
        blob[i] = char(i * 31 + 7);
    std::ofstream(temp.path() / "um.bin", std::ios::binary) << blob;
    std::ofstream(temp.path() / "dois.txt", std::ios::binary) << "segundo arquivo";

    ModelRig rig;
    AppModel::Parts parts = rig.parts();
    // The test keeps its own pointer to the engine, because it needs the port the engine listens
    // on.
    auto engine = std::make_shared<NearbyEngine>(NearbyEngine::Options{downloads, "127.0.0.1"});
    parts.quickShareEngine = engine;
    AppModel model(std::move(parts));
    WindowContent content = WindowContent::standard();
    // Declared before it is assigned so that the factory can refer to it when closing a window.
    // The id is copied into that callback, which is called long after the factory returns.
    std::unique_ptr<WindowScenes> scenes;
    scenes = std::make_unique<WindowScenes>([&](const std::string& id) {
        return content.make(id, {model, &model, [&, id] { scenes->close(id); }});
    });
    // Turns a pending prompt in the model into an open window, so the test never opens one itself.
    // Declared last, it is destroyed before the scenes and the model it refers to.
    PromptWatchers watchers(model, [&](const std::string& id) { scenes->open(id); });

    model.setQuickShareLigado(true);
    ASSERT_TRUE(engine->port());
    EXPECT_TRUE(waitUntil([] { return serviceListed(); }));

    Sender sender(*engine->port(),
                  {QString::fromStdString("um.bin=" + (temp.path() / "um.bin").string()),
                   QString::fromStdString("dois.txt=" + (temp.path() / "dois.txt").string())});
    ASSERT_TRUE(waitUntil([&] { return scenes->window("confirm-quickshare") != nullptr; }));
    auto* view =
        testing::findView<QuickShareConfirmationView>(scenes->window("confirm-quickshare"));
    // Covers the case in which the window is itself the view and not a parent that holds it.
    if (!view)
        view = dynamic_cast<QuickShareConfirmationView*>(scenes->window("confirm-quickshare"));
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(
        view->subtitleLabel()->text().contains(QStringLiteral(" quer enviar 2 arquivos — ")));
    // Copied while the prompt is open, and compared with the sender's own PIN once the transfer is
    // over.
    const QString shownPin = view->pin()->text();
    EXPECT_TRUE(namesIn(downloads).empty());

    // A second offer meanwhile is refused without asking.
    Sender second(*engine->port(),
                  {QString::fromStdString("tres.bin=" + (temp.path() / "dois.txt").string())});
    // The wait pumps the Qt loop, where the model runs, while the first offer stays unanswered.
    // The second sender has to end without anyone touching the window.
    ASSERT_TRUE(waitUntil([&] { return second.process.state() == QProcess::NotRunning; }));
    EXPECT_TRUE(second.report().value("responses").toArray().contains(QStringLiteral("REJECT")));
    EXPECT_TRUE(namesIn(downloads).empty());

    QTest::mouseClick(view->receber(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return sender.process.state() == QProcess::NotRunning; }));
    const QJsonObject report = sender.report();
    EXPECT_EQ(report.value("pin").toString(), shownPin);
    // The exact list also shows that tres.bin, from the refused offer, left nothing behind.
    ASSERT_EQ(namesIn(downloads), (std::vector<std::string>{"dois.txt", "um.bin"}));
    EXPECT_EQ(sha256Of(downloads / "um.bin"), sha256Of(temp.path() / "um.bin"));
    EXPECT_EQ(sha256Of(downloads / "dois.txt"), sha256Of(temp.path() / "dois.txt"));
    EXPECT_TRUE(waitUntil([&] { return model.quickShare().recebendo().empty(); }));

    // "Recusar", Return (the default button) and closing the window each
    // refuse on the wire; nothing is created.
    auto viewIn = [](QWidget& w) {
        auto* v = testing::findView<QuickShareConfirmationView>(&w);
        return v ? v : dynamic_cast<QuickShareConfirmationView*>(&w);
    };
    // Pairs each way of refusing with a name, which the assertions in the loop print to tell the
    // rounds apart.
    const std::vector<std::pair<const char*, std::function<void(QWidget&)>>> refusals{
        {"Recusar", [&](QWidget& w) { QTest::mouseClick(viewIn(w)->recusar(), Qt::LeftButton); }},
        {"Return", [&](QWidget& w) { QTest::keyClick(viewIn(w), Qt::Key_Return); }},
        {"closing", [](QWidget& w) { w.close(); }},
    };
    for (const auto& [how, answer] : refusals) {
        // The previous window must be gone first. Otherwise the wait for a new one below would be
        // met at once by the old one, and the answer would go to the wrong offer.
        ASSERT_TRUE(waitUntil([&] { return scenes->window("confirm-quickshare") == nullptr; }));
        Sender refused(
            *engine->port(),
            {QString::fromStdString("quatro.bin=" + (temp.path() / "dois.txt").string())});
        ASSERT_TRUE(waitUntil([&] { return scenes->window("confirm-quickshare") != nullptr; }))
            << how;
        answer(*scenes->window("confirm-quickshare"));
        ASSERT_TRUE(waitUntil([&] { return refused.process.state() == QProcess::NotRunning; }))
            << how;
        // One REJECT and nothing else, which is stricter than the earlier check that the list
        // merely contains it.
        EXPECT_EQ(refused.report().value("responses").toArray(),
                  QJsonArray{QStringLiteral("REJECT")})
            << how;
        EXPECT_EQ(namesIn(downloads), (std::vector<std::string>{"dois.txt", "um.bin"})) << how;
    }

    // Off: the service goes and connects are refused.
    const auto port = *engine->port();
    model.setQuickShareLigado(false);
    EXPECT_FALSE(engine->port());
    // The port is gone as soon as the switch returns, but the daemon's listing may lag behind, so
    // the withdrawal is polled.
    EXPECT_TRUE(waitUntil([] { return !serviceListed(); }));
    Sender refused(port, {QString::fromStdString("x.bin=" + (temp.path() / "um.bin").string())});
    EXPECT_TRUE(waitUntil([&] { return refused.process.state() == QProcess::NotRunning; }));
    EXPECT_NE(refused.process.exitCode(), 0);
}

}  // namespace
}  // namespace quorveline::app
