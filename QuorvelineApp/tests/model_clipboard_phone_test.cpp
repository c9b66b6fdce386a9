// The app model over the real core services and the real desktop clipboard of
// the private X server, with a phone written in Python: an xclip copy reaches it
// as an automatic push, the hot key sends by hand and waits for the ack, and a
// copied image travels as a clipboard file transfer with its bytes intact.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include <QCryptographicHash>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>

#include "QuorvelineApp/clipboard/qt_image_codec.h"
#include "QuorvelineApp/clipboard/qt_pasteboard.h"
#include "QuorvelineApp/hotkey/atalho_x11.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "fakes/fake_services.h"
#include "fakes/python_peer.h"
#include "support/hex.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

// The desktop clipboard owned by an xclip process of the test, stopped by PID.
class Copy {
  public:
    // With -quiet xclip stays in the foreground, so this process itself owns the selection and
    // ending it gives the selection up.
    Copy(const QStringList& args, const QByteArray& input = {}) {
        process_.start(QStringLiteral("xclip"),
                       QStringList{"-selection", "clipboard", "-quiet"} + args);
        process_.waitForStarted(5000);
        // A null input means xclip reads from a file named in its arguments, so its standard input
        // is left alone.
        if (!input.isNull()) {
            process_.write(input);
            // xclip reads to end of file before it offers the text; without the close it would
            // keep waiting for more.
            process_.closeWriteChannel();
        }
    }
    ~Copy() {
        // Ends the ownership when the scope closes, so a copy does not outlive its block and mix
        // with the next one.
        process_.terminate();
        process_.waitForFinished(5000);
    }

  private:
    QProcess process_;
};

// Order matters in the setup: the phone's identity is put in the trust store on disk, the services
// open that same folder, the server reaches running, and only then does the phone connect and say
// hello. Tests then act on the desktop side and read what the phone gets through next().
class ClipboardPhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves SetUp before a model is made, which is why TearDown checks for one.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
        const Json identity = phone.call({{"op", "identity"}});
        deviceId = identity["device_id"];
        TrustedPeer peer;
        peer.deviceId = deviceId;
        // The phone reports its fingerprint in hex, while the trust store keeps it as base64url of
        // the same bytes.
        peer.fingerprint = DeviceIdentifier::base64URLEncode(
            quorveline::testing::bytesFromHex(identity["fingerprint_hex"]));
        peer.displayName = "Telefone de teste";
        peer.platform = Platform::android;
        {
            // The inner scope closes this store, after its write has reached the disk, before the
            // core services open the same folder.
            TrustStore seeded(dir.path() / "data");
            seeded.add(peer);
            EXPECT_TRUE(seeded.waitUntilWritten()) << "the paired phone was not written";
        }

        auto core = std::make_shared<CoreServices>(dir.path() / "data");
        AppModel::Parts parts;
        parts.services = CoreServices::make(core);
        parts.defaults = std::make_shared<MemoryDefaults>();
        parts.screen = monitorSemMotor(parts.defaults);
        parts.diagnostico = [this](std::string_view text) { log->add(std::string(text)); };
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        parts.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
        };
        // Both parts wrap the one desktop object, so text and image reads see the same selection.
        parts.pasteboard = std::make_shared<Pasteboard::Geral>(*desktop);
        parts.geral = desktop;
        parts.imageCodec = std::make_shared<QtImageCodec>();
        parts.pastaDasImagens = dir.path() / "imagens";
        parts.notificacoes = notices;
        parts.atalho = AtalhoX11::criar();
        // A short poll and a short ack wait keep the tests quick: a copy is noticed after about
        // 100 ms, and a silent phone is given up on after 800 ms.
        parts.intervaloDoClipboard = std::chrono::milliseconds(100);
        parts.esperaDoAck = std::chrono::milliseconds(800);
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        // The port is read from the running status, so connecting has to wait for it.
        ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
        ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "p"}, {"port", model->status().port}})
                      .value("ok", false),
                  true);
        // The announced capabilities steer the sends: clipboard.manual lets a manual push wait for
        // its ack, and clipboard.image lets an image go out.
        phone.call({{"op", "hello"},
                    {"id", "p"},
                    {"fields",
                     {{"capabilities",
                       Json::array({"files.receive", "clipboard.manual", "clipboard.image"})}}}});
        ASSERT_TRUE(waitUntil([&] { return model->algumConectado(); }));
    }
    void TearDown() override {
        if (model)
            model->stop();
    }

    // The next control message, skipping heartbeats; null on silence.
    Json next(double seconds = 5) {
        // The limit is checked between receives of 0.1 s each, so the call can run slightly past
        // the seconds asked for.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(static_cast<int>(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            // The model runs on this thread's event loop. Without the pump its clipboard poll
            // would stand still while the phone waits for a message.
            pumpEvents();
            const Json got = phone.call({{"op", "recv"}, {"id", "p"}, {"timeout", 0.1}});
            // Frames of another type, and receives that time out, fall through to the next round.
            if (got.value("frame_type", 0) == 1) {
                if (got["message"]["type"] == "session.hello_ack" ||
                    got["message"]["type"] == "device.state")
                    continue;
                return got["message"];
            }
        }
        return nullptr;
    }

    // Members are destroyed in reverse order: the model goes first, while the phone and the folder
    // it used still exist.
    quorveline::testing::TempDir dir;
    PythonPeer phone;
    std::string deviceId;
    std::shared_ptr<SharedJournal> log = std::make_shared<SharedJournal>();
    std::shared_ptr<QtPasteboard> desktop = std::make_shared<QtPasteboard>();
    std::shared_ptr<RecordingNotificacoes> notices = std::make_shared<RecordingNotificacoes>();
    std::unique_ptr<AppModel> model;
};

TEST_F(ClipboardPhoneTest, CopiesArePushedUnlessSwitchedOffAndNeverEchoed) {
    {
        Copy copy({}, "olá do computador");
        // Nothing was sent by hand, so this push can only come from the clipboard poll.
        const Json push = next();
        ASSERT_EQ(push.value("type", ""), "clipboard.push") << push.dump();
        EXPECT_EQ(push["payload"]["text"], "olá do computador");
        EXPECT_EQ(push["payload"]["manual"], false);
    }
    model->definirClipboard(deviceId, false);
    {
        Copy copy({}, "segredo local");
        // 1.5 s spans about fifteen polls, enough for a push to show up if the switch were
        // ignored.
        EXPECT_TRUE(next(1.5).is_null()) << "switched off";
    }
    model->definirClipboard(deviceId, true);
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "clipboard.push"},
                {"payload", {{"clipboardId", "c1"}, {"text", "do telefone"}}}});
    // Waits until the phone's text has been taken in before listening; otherwise the silence below
    // would prove nothing.
    ASSERT_TRUE(waitUntil([&] { return model->ultimoClipboard().has_value(); }));
    EXPECT_TRUE(next(1.5).is_null()) << "a text from the phone goes not back";
}

TEST_F(ClipboardPhoneTest, TheHotKeySendsByHandAndFollowsTheAck) {
    model->setAtalhoDoClipboard(true);
    // An error here means the key combination was not grabbed, and the simulated presses below
    // would reach nobody.
    ASSERT_FALSE(model->erroDoAtalho()) << *model->erroDoAtalho();
    Copy copy({}, "pelo atalho");
    // Takes the automatic push of the copy off the queue, so the next message is the one the hot
    // key caused.
    const Json automatic = next();
    ASSERT_EQ(automatic["payload"]["manual"], false);

    QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+alt+super+c"});
    const Json push = next();
    ASSERT_EQ(push.value("type", ""), "clipboard.push") << push.dump();
    EXPECT_EQ(push["payload"]["manual"], true);
    // The ack repeats the clipboardId of the push, which is how the model finds the send it
    // belongs to.
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "clipboard.ack"},
                {"payload", {{"clipboardId", push["payload"]["clipboardId"]}, {"ok", true}}}});
    ASSERT_TRUE(waitUntil([&] {
        // The emptiness check guards back() until the first notice arrives; the second wait below
        // needs none, as the list already holds one.
        return !notices->notices.empty() &&
               notices->notices.back() == "Na área de transferência do Telefone de teste";
    }));

    // This press gets no ack on purpose: after 800 ms the model gives up and words the notice as
    // sent without confirmation.
    QProcess::execute(QStringLiteral("xdotool"), {"key", "ctrl+alt+super+c"});
    ASSERT_EQ(next()["payload"]["manual"], true);
    ASSERT_TRUE(waitUntil([&] {
        return notices->notices.back() == "Enviado ao Telefone de teste, sem confirmação";
    }));
}

TEST_F(ClipboardPhoneTest, ACopiedImageTravelsAsAClipboardFile) {
    QImage image(64, 48, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    const QString png = QString::fromStdString((dir.path() / "copiada.png").string());
    ASSERT_TRUE(image.save(png, "PNG"));
    QFile file(png);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The digest covers the file's encoded bytes, so even a lossless re-encoding of the same
    // pixels on the way would fail the comparison.
    const std::string expected =
        QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex().toStdString();

    Copy copy({"-t", "image/png", "-i", png});
    // xclip takes the selection in its own time. Sending before the desktop reads as an image
    // could send whatever was there before.
    ASSERT_TRUE(waitUntil([&] {
        return Pasteboard::lerParaEnvio(*desktop).conteudo.caso() ==
               ConteudoDoClipboard::Caso::imagem;
    }));
    model->enviarAreaDeTransferencia({deviceId}, AppModel::OrigemDoEnvio::menu);
    const Json offer = next(10);
    ASSERT_EQ(offer.value("type", ""), "transfer.offer") << offer.dump();
    EXPECT_EQ(offer["payload"]["purpose"], "clipboard");
    const std::string transferId = offer["payload"]["transferId"];
    // The phone picks the bulk token here and presents the same one when it opens the download.
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "transfer.response"},
                {"payload", {{"transferId", transferId}, {"accept", true}, {"bulkToken", "tok"}}}});
    const auto inbox = dir.path() / "telefone";
    std::filesystem::create_directories(inbox);
    Json got;
    std::atomic<bool> done{false};
    // The call blocks until the download ends, while the model needs this thread's event loop to
    // serve it. Run on one thread, the two would wait for each other.
    std::thread download([&] {
        got = phone.call({{"op", "download"},
                          {"id", "b"},
                          {"port", model->status().port},
                          {"token", "tok"},
                          {"dir", inbox.string()},
                          {"timeout", 5}});
        // Set after the result is stored; together with the join below, this makes it fine to read
        // the result on the main thread.
        done = true;
    });
    while (!done)
        pumpEvents();
    download.join();
    ASSERT_EQ(got["files"].size(), 1u) << got.dump();
    EXPECT_EQ(got["files"][0]["sha256_hex"], expected);
    EXPECT_EQ(got["files"][0]["digest_ok"], true);
}

}  // namespace
}  // namespace quorveline::app
