// The Quick Share bridge over the real listener on loopback, with an
// independent sender in Python: what a peer names itself reaches the log only
// escaped.
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>

#include "NearbyShare/manager/nearby_connection_manager.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "fakes/fake_services.h"
#include "fakes/loopback_quick_share_engine.h"
#include "fakes/recording_advertiser.h"
#include "fakes/test_io.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using quorveline::app::testing::LoopbackQuickShareEngine;

// Starts one of the Python Quick Share peers against `port`.
void startPeer(QProcess& peer, const char* script, std::uint16_t port, const QStringList& args) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", NEARBY_PYTHON_MESSAGES_DIR);
    peer.setProcessEnvironment(env);
    peer.start("/usr/bin/python3", QStringList{QStringLiteral(NEARBY_PYTHON_DIR "/") + script,
                                               "--port", QString::number(port)} +
                                       args);
}

TEST(QuickShareOverTheListener, ASendersNameReachesTheLogWithItsDirectionControlsEscaped) {
    quorveline::testing::LogCapture log;
    quorveline::testing::TempDir temp;
    auto engine = std::make_shared<LoopbackQuickShareEngine>(temp.path());
    QuickShare bridge{engine};
    bridge.ficarVisivel();
    ASSERT_NE(engine->port(), 0);

    // Reads "Pixel exe.jpg" on a screen that obeys the override.
    const std::string name = "Pixel \u202Egpj.exe";
    QProcess sender;
    startPeer(sender, "quickshare_sender.py", engine->port(),
              {"--scenario", "no-answer", "--name", QString::fromStdString(name)});
    ASSERT_TRUE(testing::waitUntil([&] { return bridge.pendente().has_value(); }));
    EXPECT_EQ(bridge.pendente()->deQuem, name) << "the window escapes it when it shows it";
    bridge.responder(false);
    ASSERT_TRUE(testing::waitUntil([&] { return sender.state() == QProcess::NotRunning; }));
    EXPECT_EQ(sender.exitCode(), 0) << sender.readAllStandardError().toStdString();

    EXPECT_TRUE(log.contains("oferta de Pixel \\u{202E}gpj.exe: 1 arquivo(s), 1 bytes"));
    for (const auto& line : log.messages())
        EXPECT_EQ(line.find("\u202E"), std::string::npos) << line;
}

// Strangers from many hosts that come back as soon as the listener closes
// them: each closing is reported to the bridge, and the log still grows by
// little, while an honest offer still reaches the window.
TEST(QuickShareOverTheListener, StrangersClosedForNewcomersLeaveAFoldedLog) {
    quorveline::testing::LogCapture log;
    quorveline::testing::TempDir temp;
    // Few places and a short line, so that the strangers fill both.
    AdmissionPolicy::Limits fewPlaces;
    fewPlaces.places = 64;
    fewPlaces.waitingLine = 96;
    auto engine =
        std::make_shared<LoopbackQuickShareEngine>(temp.path(), false, nullptr, fewPlaces);
    QuickShare bridge{engine};
    bridge.ficarVisivel();
    ASSERT_NE(engine->port(), 0);

    // Five seconds of strangers; the file named by --release never appears.
    const QString ready = QString::fromStdString((temp.path() / "ready").string());
    QProcess strangers;
    const auto started = std::chrono::steady_clock::now();
    startPeer(
        strangers, "quickshare_hostile_peer.py", engine->port(),
        {"--mode", "renew", "--count", "300", "--addresses", "249", "--patience", "5", "--ready",
         ready, "--release", QString::fromStdString((temp.path() / "never").string())});
    ASSERT_TRUE(testing::waitUntil([&] { return std::filesystem::exists(ready.toStdString()); }));

    QProcess sender;
    startPeer(sender, "quickshare_sender.py", engine->port(), {"--scenario", "no-answer"});
    ASSERT_TRUE(testing::waitUntil([&] { return bridge.pendente().has_value(); }));
    bridge.responder(false);
    ASSERT_TRUE(testing::waitUntil([&] { return strangers.state() == QProcess::NotRunning; }));
    const auto attack = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(testing::waitUntil([&] { return sender.state() == QProcess::NotRunning; }));
    // The last reports of the closings reach the bridge.
    for (int i = 0; i < 20; ++i)
        testing::pumpEvents();

    std::size_t bytes = 0;
    for (const auto& line : log.messages())
        bytes += line.size() + 1;
    const auto opened = QString::fromUtf8(strangers.readAllStandardOutput()).trimmed();
    std::cout << "strangers " << opened.toStdString() << ", log " << bytes << " bytes in "
              << std::chrono::duration_cast<std::chrono::milliseconds>(attack).count() << " ms"
              << std::endl;
    EXPECT_LE(bytes, std::size_t{64 * 1024}) << "an attack shorter than a minute";
    // Closed for newcomers: unread while waiting for a place, or placed and
    // then dropped for one; the first line of either kind is written.
    EXPECT_TRUE(log.containsPart("dropped for a newcomer") || log.containsPart("closed unread"));
}

// Strangers that each make a valid offer of one file and never answer, renewed
// as soon as they are closed: the first waits for the user, every other is
// declined unasked, and the log grows by no more than 64 KiB a minute.
TEST(QuickShareOverTheListener, UnansweredOffersOfStrangersLeaveAFoldedLog) {
    quorveline::testing::LogCapture log;
    quorveline::testing::TempDir temp;
    auto engine = std::make_shared<LoopbackQuickShareEngine>(temp.path());
    QuickShare bridge{engine};
    bridge.ficarVisivel();
    ASSERT_NE(engine->port(), 0);
    const std::size_t before = log.messages().size();

    const QString ready = QString::fromStdString((temp.path() / "ready").string());
    QProcess strangers;
    const auto started = std::chrono::steady_clock::now();
    startPeer(strangers, "quickshare_hostile_peer.py", engine->port(),
              {"--mode", "offer", "--count", "8", "--addresses", "8", "--patience", "5", "--ready",
               ready, "--release", QString::fromStdString((temp.path() / "never").string())});
    ASSERT_TRUE(testing::waitUntil([&] { return bridge.pendente().has_value(); }));
    ASSERT_TRUE(testing::waitUntil([&] { return strangers.state() == QProcess::NotRunning; }));
    const auto attack = std::chrono::steady_clock::now() - started;
    for (int i = 0; i < 20; ++i)
        testing::pumpEvents();

    std::size_t bytes = 0;
    std::size_t declined = 0;
    const auto messages = log.messages();
    for (std::size_t i = before; i < messages.size(); ++i) {
        bytes += messages[i].size() + 1;
        if (messages[i].find("recusada: já há uma esperando resposta") != std::string::npos)
            ++declined;
    }
    const double seconds = std::chrono::duration<double>(attack).count();
    const int opened =
        QJsonDocument::fromJson(strangers.readAllStandardOutput()).object()["opened"].toInt();
    std::cout << "offering strangers: " << opened << " connections, log " << bytes << " bytes in "
              << seconds << " s" << std::endl;
    EXPECT_GE(opened, 50) << "offers were declined and renewed";
    EXPECT_EQ(declined, 1u) << "folded";
    EXPECT_LE(static_cast<double>(bytes) * 60 / std::max(seconds, 1.0), 64 * 1024.0)
        << "more than 64 KiB a minute";
}

}  // namespace
}  // namespace quorveline::app
