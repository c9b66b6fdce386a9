// A large Quick Share offer as the user meets it: the real listener on
// loopback, the app model, its window machinery and the prompt, and the
// independent Python sender. Whatever the size of the introduction, the
// prompt comes up and the sender hears the person's answer.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTest>
#include <chrono>
#include <filesystem>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/shell/prompt_watchers.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/tests/fakes/find_view.h"
#include "QuorvelineApp/views/quick_share_confirmation_view.h"
#include "fakes/fake_services.h"
#include "fakes/loopback_quick_share_engine.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;

// Pumps the Qt loop until `done` holds or the bound passes. The Python sender
// builds and encrypts an introduction of 5 MB: on a loaded two-core machine
// that alone takes tens of seconds, past the shared helper's bound.
template <typename Pred>
bool waitLong(Pred done, std::chrono::seconds bound = std::chrono::seconds{180}) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > std::chrono::milliseconds(bound).count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// The Python sender offering COUNT files with names of NAME_BYTES bytes, the
// introduction in 512 KiB payload chunks as a phone sends it; it leaves as
// soon as it has read the answer and reports it on its last output line.
struct Sender {
    QProcess process;
    Sender(std::uint16_t port, int count, int nameBytes) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PYTHONPATH", NEARBY_PYTHON_MESSAGES_DIR);
        process.setProcessEnvironment(env);
        process.start("/usr/bin/python3",
                      {QStringLiteral(NEARBY_PYTHON_DIR "/quickshare_sender.py"), "--port",
                       QString::number(port), "--scenario",
                       QStringLiteral("answer:%1:%2:524288").arg(count).arg(nameBytes)});
    }
    QJsonObject report() {
        const auto lines = process.readAllStandardOutput().trimmed().split('\n');
        return QJsonDocument::fromJson(lines.last()).object();
    }
    ~Sender() {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(2000);
        }
    }
};

TEST(QuickShareLargeOffer, TheSenderHearsTheAnswerToAnIntroductionOfManyFiles) {
    quorveline::testing::TempDir temp;
    const auto downloads = temp.path() / "Downloads";
    std::filesystem::create_directories(downloads);
    ModelRig rig;
    AppModel::Parts parts = rig.parts();
    auto engine = std::make_shared<LoopbackQuickShareEngine>(downloads, true);
    parts.quickShareEngine = engine;
    AppModel model(std::move(parts));
    WindowContent content = WindowContent::standard();
    std::unique_ptr<WindowScenes> scenes;
    scenes = std::make_unique<WindowScenes>([&](const std::string& id) {
        return content.make(id, {model, &model, [&, id] { scenes->close(id); }});
    });
    PromptWatchers watchers(model, [&](const std::string& id) { scenes->open(id); });
    model.setQuickShareLigado(true);
    ASSERT_NE(engine->port(), 0);

    // The largest introduction the engine takes (about 5 MB), and the 1,600
    // longest names a phone sends.
    struct Case {
        int files;
        int nameBytes;
        bool accept;
        const char* heard;
    };
    for (const Case& c : {Case{18233, 240, false, "REJECT"}, Case{1600, 255, true, "ACCEPT"}}) {
        SCOPED_TRACE(std::to_string(c.files) + " files");
        ASSERT_TRUE(waitUntil([&] { return scenes->window("confirm-quickshare") == nullptr; }));
        Sender sender(engine->port(), c.files, c.nameBytes);
        ASSERT_TRUE(waitLong([&] { return scenes->window("confirm-quickshare") != nullptr; }))
            << "no prompt; sender: " << sender.process.readAllStandardError().toStdString();
        auto* view =
            testing::findView<QuickShareConfirmationView>(scenes->window("confirm-quickshare"));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->subtitleLabel()->text().contains(
            QStringLiteral(" quer enviar %1 arquivos — ").arg(c.files)));
        QTest::mouseClick(c.accept ? view->receber() : view->recusar(), Qt::LeftButton);
        ASSERT_TRUE(waitLong([&] { return sender.process.state() == QProcess::NotRunning; }))
            << "the sender never heard the answer";
        EXPECT_EQ(sender.process.exitCode(), 0)
            << sender.process.readAllStandardError().toStdString();
        EXPECT_EQ(sender.report().value("responses").toArray(), QJsonArray{QString(c.heard)});
        // The sender left: the engine reports the end and nothing stays waiting.
        EXPECT_TRUE(waitUntil([&] {
            return !model.quickShare().pendenteId() && model.quickShare().recebendo().empty();
        }));
    }
}

}  // namespace
}  // namespace quorveline::app
