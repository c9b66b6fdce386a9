// What bursts of peers leave in the two outputs of the log, the diagnostic
// file and the journal (standard error when there is none), counted byte by
// byte on an injected clock: 20 connections, two a second, each with a
// thousand whole messages of each of two kinds that wrote a line apiece.
// Neither output may grow by more than 64 KiB in any minute. The bursts run as
// fast as the machine goes; the clock moves half a second between connections.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "QuorvelineCore/identity/trust_store.h"
#include "fakes/fake_services.h"
#include "fakes/loopback_quick_share_engine.h"
#include "fakes/python_peer.h"
#include "support/hex.h"
#include "support/paired_phone.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace std::chrono_literals;
using json::Json;

constexpr std::size_t bound = 64 * 1024;
constexpr int connections = 20;
constexpr auto betweenConnections = 500ms;

// Bytes written to each output, on the injected clock.
class Outputs {
  public:
    struct Sample {
        Clock::Uptime at;
        std::size_t bytes;
    };

    Outputs(std::shared_ptr<ManualClock> clock, std::filesystem::path file)
        : clock_(std::move(clock)), file_(std::move(file)) {
        Log::setClock(clock_);
        Log::setSink([this](LogLevel level, const std::string& subsystem,
                            const std::string& category, const std::string& message) {
            // As standard error has it; it leaves debug lines out.
            if (level == LogLevel::debug)
                return;
            static const char* const names[] = {"debug", "info", "notice", "error", "fault"};
            const std::size_t bytes = subsystem.size() + category.size() + message.size() + 7 +
                                      std::strlen(names[static_cast<int>(level)]);
            std::lock_guard lock(mutex_);
            journal_.push_back({clock_->uptime(), bytes});
            ++journalLines_;
            recent_.push_back(category + ": " + message);
            if (recent_.size() > 40)
                recent_.erase(recent_.begin());
        });
        DiagnosticLog::Setup setup;
        setup.file = file_;
        setup.clock = clock_;
        setup.version = "0.0";
        setup.identifier = "dev.quorveline.teste";
        setup.system = "Linux";
        DiagnosticLog::configure(setup);
    }
    ~Outputs() {
        Log::setSink(nullptr);
        Log::setClock(nullptr);
        DiagnosticLog::configure(DiagnosticLog::Setup::forThisProcess());
    }

    // What the file grew by since the last look, at this moment.
    void lookAtTheFile() {
        std::error_code error;
        const auto size = std::filesystem::file_size(file_, error);
        const std::size_t now = error ? 0 : static_cast<std::size_t>(size);
        fileSamples_.push_back({clock_->uptime(), now - std::min(now, fileSize_)});
        fileSize_ = now;
    }

    std::size_t journalBytes() const { return total(journalSamples()); }
    std::size_t journalLines() const {
        std::lock_guard lock(mutex_);
        return journalLines_;
    }
    std::size_t fileBytes() const { return fileSize_; }
    // The journal's last lines, for a failure to show.
    std::string recentLines() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& line : recent_)
            text += "\n  " + line;
        return text;
    }
    std::size_t busiestJournalMinute() const { return busiestMinute(journalSamples()); }
    std::size_t busiestFileMinute() const { return busiestMinute(fileSamples_); }

  private:
    std::vector<Sample> journalSamples() const {
        std::lock_guard lock(mutex_);
        return journal_;
    }
    static std::size_t total(const std::vector<Sample>& samples) {
        std::size_t sum = 0;
        for (const auto& s : samples)
            sum += s.bytes;
        return sum;
    }
    static std::size_t busiestMinute(const std::vector<Sample>& samples) {
        std::size_t most = 0;
        std::size_t sum = 0;
        std::size_t first = 0;
        for (std::size_t last = 0; last < samples.size(); ++last) {
            sum += samples[last].bytes;
            while (samples[last].at - samples[first].at >= 60s)
                sum -= samples[first++].bytes;
            most = std::max(most, sum);
        }
        return most;
    }

    std::shared_ptr<ManualClock> clock_;
    std::filesystem::path file_;
    mutable std::mutex mutex_;
    std::vector<Sample> journal_;
    std::size_t journalLines_ = 0;
    std::vector<std::string> recent_;
    std::vector<Sample> fileSamples_;
    std::size_t fileSize_ = 0;
};

void report(const char* burst, const Outputs& outputs) {
    std::printf(
        "[ figures  ] %s: journal %zu lines, %zu B (busiest minute %zu B); diagnostic file "
        "%zu B (busiest minute %zu B)\n",
        burst, outputs.journalLines(), outputs.journalBytes(), outputs.busiestJournalMinute(),
        outputs.fileBytes(), outputs.busiestFileMinute());
}

// Each connection: the key agreement, a thousand whole plain keep-alives where
// the connection response belongs, the response, then a thousand whole secure
// frames of a type the receiver does not handle.
TEST(PeerLogVolume, AQuickShareBurstGrowsNeitherOutputByMoreThan64KiBAMinute) {
    auto clock = std::make_shared<ManualClock>();
    quorveline::testing::TempDir temp;
    Outputs outputs(clock, temp.path() / "Quorveline.log");
    auto engine = std::make_shared<testing::LoopbackQuickShareEngine>(temp.path() / "Recebidos",
                                                                      false, clock);
    QuickShare bridge{engine};
    bridge.ficarVisivel();
    ASSERT_NE(engine->port(), 0);

    QProcess peer;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PYTHONPATH", NEARBY_PYTHON_MESSAGES_DIR);
    peer.setProcessEnvironment(env);
    peer.start("/usr/bin/python3", {QStringLiteral(NEARBY_PYTHON_DIR "/quickshare_hostile_peer.py"),
                                    "--port", QString::number(engine->port()), "--mode", "frames",
                                    "--count", QString::number(connections), "--patience", "20"});
    ASSERT_TRUE(peer.waitForStarted(10000));
    for (int i = 0; i < connections; ++i) {
        clock->advance(betweenConnections);
        peer.write("\n");
        QElapsedTimer waited;
        waited.start();
        while (!peer.canReadLine() && waited.elapsed() < 60000)
            peer.waitForReadyRead(100);
        ASSERT_TRUE(peer.canReadLine())
            << "connection " << i
            << " did not end within 60 s: " << peer.readAllStandardError().toStdString();
        const auto line = QJsonDocument::fromJson(peer.readLine()).object();
        EXPECT_FALSE(line.contains("error")) << QJsonDocument(line).toJson().toStdString();
        outputs.lookAtTheFile();
    }
    peer.closeWriteChannel();
    ASSERT_TRUE(peer.waitForFinished(10000));
    // The end of the last connection reaches the bridge.
    testing::pumpEvents();
    outputs.lookAtTheFile();

    report("Quick Share burst", outputs);
    EXPECT_LE(outputs.busiestJournalMinute(), bound);
    EXPECT_LE(outputs.busiestFileMinute(), bound);
}

// Ten connections of a stranger, each a thousand hellos and a thousand
// messages of a type the server does not know, between ten of a paired phone,
// each a hello, a thousand clipboard pushes without text and a thousand
// acknowledgements of clipboards never sent.
TEST(PeerLogVolume, AControlServerBurstGrowsNeitherOutputByMoreThan64KiBAMinute) {
    auto clock = std::make_shared<ManualClock>();
    quorveline::testing::TempDir dir;
    Outputs outputs(clock, dir.path() / "Quorveline.log");
    quorveline::testing::PythonPeer phone;
    quorveline::testing::PythonPeer stranger;
    const Json identity = phone.call({{"op", "identity"}});
    EXPECT_TRUE(quorveline::testing::pairedPhoneWritten(dir.path() / "data", identity, "Pixel"))
        << "the paired phone was not written";
    stranger.call({{"op", "identity"}});

    AppModel::Parts parts;
    parts.services = CoreServices::make(std::make_shared<CoreServices>(dir.path() / "data"));
    parts.defaults = std::make_shared<MemoryDefaults>();
    parts.clock = clock;
    parts.diagnostico = [](std::string_view text) { DiagnosticLog::write(text); };
    parts.iniciarDiagnostico = [] { DiagnosticLog::begin(); };
    parts.hostName = "estacao";
    parts.defaultDownloads = [&dir] {
        return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
    };
    auto model = std::make_unique<AppModel>(std::move(parts));
    model->start();
    ASSERT_TRUE(
        testing::waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
    const int port = model->status().port;

    int strangerLinks = 0;
    double slowestBurst = 0;
    for (int i = 0; i < connections; ++i) {
        clock->advance(betweenConnections);
        const bool fromThePhone = i % 2 == 1;
        const Json messages =
            fromThePhone
                ? Json::array({{{"type", "session.hello"}, {"count", 1}},
                               {{"type", "clipboard.push"}, {"count", 1000}},
                               {{"type", "clipboard.ack"},
                                {"payload", {{"clipboardId", "nunca-enviado"}, {"ok", true}}},
                                {"count", 1000}}})
                : Json::array({{{"type", "session.hello"}, {"count", 1000}},
                               {{"type", "teste.desconhecido"}, {"count", 1000}}});
        // A stranger that does not ask to pair is ended by the pairing step's
        // deadline, which a burst outlasts on a busy machine: it connects
        // again and goes on from its first message not answered, until the
        // server has answered every one. The phone's burst takes one link.
        const Json done = (fromThePhone ? phone : stranger)
                              .call({{"op", "burst"},
                                     {"port", port},
                                     {"messages", messages},
                                     {"reconnect", !fromThePhone},
                                     {"timeout", 120}});
        EXPECT_EQ(done.value("ended", ""), "reply")
            << i << ": " << done.dump() << "; the journal's last lines:" << outputs.recentLines();
        if (!fromThePhone)
            strangerLinks += done.value("links", 0);
        slowestBurst = std::max(slowestBurst, done.value("seconds", 0.0));
        // What the model makes of it reaches the file on the main thread.
        testing::pumpEvents();
        outputs.lookAtTheFile();
    }
    model->stop();
    testing::pumpEvents();
    outputs.lookAtTheFile();

    std::printf("[ figures  ] the stranger's bursts took %d links, the slowest burst %.1f s\n",
                strangerLinks, slowestBurst);
    report("control server burst", outputs);
    EXPECT_LE(outputs.busiestJournalMinute(), bound);
    EXPECT_LE(outputs.busiestFileMinute(), bound);
}

}  // namespace
}  // namespace quorveline::app
