// The pairing and file prompts as a user meets them, over the real core
// services and phones written in Python, all on loopback.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <fstream>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/tests/fakes/find_view.h"
#include "QuorvelineApp/views/pairing_confirmation_view.h"
#include "QuorvelineApp/views/pairing_view.h"
#include "QuorvelineApp/views/transfer_confirmation_view.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/common/uuid.h"
#include "fakes/fake_services.h"
#include "fakes/file_digest.h"
#include "fakes/python_peer.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

// "AB:CD:…" from openssl, cut to the prompt's four groups of four.
QString opensslShortFingerprint(const std::filesystem::path& cer) {
    // openssl prints one line whose part after the first '=' is the digest in colon-separated
    // pairs, so section(…, 1) picks that part. Sixteen hex digits are its first eight bytes:
    // "AB:CD:EF:01:23:45:67:89:…" becomes "ABCD EF01 2345 6789". If openssl is missing or fails,
    // the output is empty and the result is three spaces, which no real code on the prompt can
    // equal.
    QProcess openssl;
    openssl.start("openssl", {"x509", "-inform", "DER", "-noout", "-fingerprint", "-sha256", "-in",
                              QString::fromStdString(cer.string())});
    openssl.waitForFinished(10000);
    const QString hex = QString::fromLatin1(openssl.readAllStandardOutput())
                            .section(QLatin1Char('='), 1)
                            .remove(QLatin1Char(':'))
                            .trimmed()
                            .left(16)
                            .toUpper();
    return hex.left(4) + ' ' + hex.mid(4, 4) + ' ' + hex.mid(8, 4) + ' ' + hex.mid(12, 4);
}

// One scripted phone with its own Python process. The deviceId stays empty until the peer's
// "identity" answer fills it in, so code that compares ids has to ask for that first.
struct Phone {
    PythonPeer peer;
    std::string deviceId;
};

// Holds a whole application per test, with its data in a temporary folder. Members are destroyed
// in reverse order of declaration: the windows go before the content and the model they draw on,
// and the folder goes last, once nothing writes to it. Keep that order when adding members.
class PromptsRealServices : public ::testing::Test {
  protected:
    void SetUp() override {
        // The core keeps its files under this folder, and the tests read identity.cer and
        // trusted-peers.json back from it.
        core = std::make_shared<CoreServices>(dir.path() / "data");
        AppModel::Parts parts;
        parts.services = CoreServices::make(core);
        // Replaces the real address lookup, so that the result does not depend on the network of
        // the machine running the test.
        parts.services.primaryIPv4 = [] { return std::optional<std::string>("127.0.0.1"); };
        parts.defaults = std::make_shared<MemoryDefaults>();
        parts.screen = monitorSemMotor(parts.defaults);
        parts.diagnostico = [](std::string_view) {};
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        // Accepted files arrive here, inside the temporary folder, and the transfer test compares
        // them with their sources by digest.
        parts.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
        };
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        // The server comes up while events are pumped, so start() returning is not enough. The
        // invitation and the upload port are used only after the status has reached running.
        ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
        // The factory runs later, when a scene is opened. The close callback copies id because it
        // outlives this call's argument, and it reaches scenes through this, which is set by the
        // time any window can close.
        scenes = std::make_unique<WindowScenes>([this](const std::string& id) {
            SceneContext context{*model, model.get(), [this, id] { scenes->close(id); }};
            return content.make(id, context);
        });
    }

    // Scans the invitation and asks to pair; the prompt is the user's.
    void requestPairing(Phone& phone) {
        // The pairing window has to be open first, since the invitation scanned below comes from
        // it. The helper returns void because the fatal ASSERT macros work only in such functions.
        model->openPairing();
        ASSERT_TRUE(model->invitation());
        phone.deviceId = phone.peer.call({{"op", "identity"}})["device_id"];
        phone.peer.call({{"op", "scan"}, {"uri", model->invitation()->uriString()}});
        ASSERT_EQ(
            phone.peer.call({{"op", "connect"}, {"id", "p"}, {"pinned", true}}).value("ok", false),
            true);
        phone.peer.call({{"op", "hello"}, {"id", "p"}});
        // Takes one message off the connection after the hello, so that the next read after
        // pair_request begins with what follows it.
        phone.peer.call({{"op", "recv"}, {"id", "p"}});
        phone.peer.call({{"op", "pair_request"}, {"id", "p"}});
        // Comparing the id, and not just the presence of a request, ties the wait to this phone
        // when another one has paired before it.
        ASSERT_TRUE(waitUntil([&] {
            return model->pendingPairing() && model->pendingPairing()->deviceId == phone.deviceId;
        }));
    }

    // Reads until a frame whose type is not 3 and returns it. A reply without a frame_type counts
    // as 0 and also ends the loop, so an error from the peer reaches the caller's assertion
    // instead of being skipped. The timeout is given to each read anew, not to the loop as a
    // whole.
    Json nextMessage(Phone& phone) {
        Json message;
        do {
            message = phone.peer.call({{"op", "recv"}, {"id", "p"}, {"timeout", 10}});
        } while (message.value("frame_type", 0) == 3);
        return message;
    }

    // Sends the offer without waiting for an answer and returns its id, which the upload must
    // repeat. Sizes are read from disk, so the files must be complete by now. For files of 5000,
    // 10000 and 15000 bytes, totalBytes is 30000.
    std::string offer(Phone& phone, const std::vector<std::filesystem::path>& files) {
        Json list = Json::array();
        std::int64_t total = 0;
        for (const auto& file : files) {
            const auto size = static_cast<std::int64_t>(std::filesystem::file_size(file));
            list.push_back({{"name", file.filename().string()}, {"size", size}});
            total += size;
        }
        // A fresh id for each offer keeps two offers of the same file apart, as when the second
        // phone offers a file the first has already offered.
        const std::string id = newLowercaseUuid();
        phone.peer.call(
            {{"op", "send"},
             {"id", "p"},
             {"type", "transfer.offer"},
             {"payload", {{"transferId", id}, {"files", list}, {"totalBytes", total}}}});
        return id;
    }

    quorveline::testing::TempDir dir;
    std::shared_ptr<CoreServices> core;
    std::unique_ptr<AppModel> model;
    WindowContent content = WindowContent::standard();
    std::unique_ptr<WindowScenes> scenes;
};

TEST_F(PromptsRealServices, APhoneIsAuthorisedOnlyByAClickAndItsFilesWaitTheirTurn) {
    Phone first;
    requestPairing(first);
    ASSERT_TRUE(scenes->open("confirm-pairing"));
    QWidget* window = scenes->window("confirm-pairing");
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Pedido de pareamento"));
    auto* prompt = testing::findView<PairingConfirmationView>(window);
    ASSERT_NE(prompt, nullptr);
    // The expected code is worked out by openssl from the certificate on disk, so the prompt is
    // checked against a computation that shares no code with the application.
    EXPECT_EQ(prompt->codeLabel()->text(),
              opensslShortFingerprint(dir.path() / "data" / "identity.cer"));

    // Neither key may answer the prompt, even when sent straight to the refusing button. Pumping
    // events afterwards gives a queued answer the chance to show before the request is checked to
    // be still pending.
    for (auto key : {Qt::Key_Return, Qt::Key_Space})
        QTest::keyClick(prompt->recusar(), key);
    pumpEvents();
    ASSERT_TRUE(model->pendingPairing());
    QTest::mouseClick(prompt->autorizar(), Qt::LeftButton);
    const Json result = nextMessage(first);
    ASSERT_EQ(result["message"]["type"], "pair.result") << result.dump();
    EXPECT_EQ(result["message"]["payload"]["ok"], true);
    // The trust file is read right after the phone has its answer, with no wait, so the test
    // requires the peer to be stored by the time pair.result arrives.
    std::ifstream trusted(dir.path() / "data" / "trusted-peers.json");
    const std::string stored((std::istreambuf_iterator<char>(trusted)), {});
    EXPECT_NE(stored.find(first.deviceId), std::string::npos);
    ASSERT_TRUE(waitUntil([&] { return model->algumConectado(); }));

    Phone second;
    requestPairing(second);
    // The prompt itself was covered by the first phone, so this one is answered straight through
    // the model.
    model->respondToPairing(true);
    ASSERT_EQ(nextMessage(second)["message"]["payload"]["ok"], true);
    pumpEvents();

    // Three files from the first phone, then an offer from the second.
    std::vector<std::filesystem::path> files;
    // The files hold 5000, 10000 and 15000 bytes. Each pattern starts at i, so file 0 begins 0,
    // 31, 62 and file 1 begins 1, 32, 63, and swapped contents would change the digests. The
    // stream closes at the end of each round, before offer() reads the size.
    for (int i = 0; i < 3; ++i) {
        files.push_back(dir.path() / ("foto-" + std::to_string(i) + ".bin"));
        std::ofstream out(files.back(), std::ios::binary);
        for (int j = 0; j < 5000 * (i + 1); ++j)
            out.put(static_cast<char>((j * 31 + i) & 0xFF));
    }
    const std::string firstOffer = offer(first, files);
    // The second offer is sent only once the first is pending, which fixes their order in the
    // queue.
    ASSERT_TRUE(waitUntil([&] { return model->pendingTransfer().has_value(); }));
    const std::string secondOffer = offer(second, {files[0]});
    // The queue counts the offer on show as well as the one behind it, hence 2.
    ASSERT_TRUE(waitUntil([&] { return model->filaDeOfertas().size() == 2; }));
    ASSERT_TRUE(scenes->open("confirm-transfer"));
    auto* transfer =
        testing::findView<TransferConfirmationView>(scenes->window("confirm-transfer"));
    ASSERT_NE(transfer, nullptr);
    // The 31 characters cover the sender's name and the file count. Whatever follows in the
    // subtitle is left out of the comparison.
    EXPECT_EQ(transfer->subtitleLabel()->text().left(31),
              QStringLiteral("Telefone de teste quer enviar 3"));
    QTest::mouseClick(transfer->receber(), Qt::LeftButton);
    const Json response = nextMessage(first);
    ASSERT_EQ(response["message"]["payload"]["accept"], true) << response.dump();
    Json paths = Json::array();
    for (const auto& file : files)
        paths.push_back(file.string());
    // The upload uses an id of its own, "b", beside the message connection "p". It needs the token
    // from the accepting response and the transferId of the offer that was accepted.
    first.peer.call({{"op", "upload"},
                     {"id", "b"},
                     {"port", static_cast<int>(model->status().port)},
                     {"token", response["message"]["payload"]["bulkToken"]},
                     {"transfer_id", firstOffer},
                     {"files", paths}});
    // Every file lands whole.
    EXPECT_TRUE(waitUntil([&] {
        // Polled until each digest matches, because the upload's reply does not show that the
        // receiver has finished writing.
        for (const auto& file : files) {
            if (sha256Of(dir.path() / "Recebidos" / file.filename()) != sha256Of(file))
                return false;
        }
        return true;
    }));

    // The second offer shows now; closing the window from its title bar declines it.
    ASSERT_TRUE(model->pendingTransfer());
    // Answering the first offer moves the second to the front, so the window closed next belongs
    // to the second phone.
    EXPECT_EQ(model->pendingTransfer()->transferId, secondOffer);
    scenes->window("confirm-transfer")->close();
    const Json declined = nextMessage(second);
    EXPECT_EQ(declined["message"]["type"], "transfer.response") << declined.dump();
    EXPECT_EQ(declined["message"]["payload"]["accept"], false);
    EXPECT_EQ(declined["message"]["payload"]["reason"], "declined");
    model->stop();
}

TEST_F(PromptsRealServices, APhonePairsByTheCodeOnScreenAndAClosedWindowVoidsIt) {
    // What a scanner reads off the window is exactly the invitation.
    model->openPairing();
    ASSERT_TRUE(model->invitation());
    // No scene owns this view, so its close callback has nothing to do.
    auto view = std::make_unique<PairingView>(*model, [] {});
    view->show();
    const QString png = QString::fromStdString((dir.path() / "pairing.png").string());
    ASSERT_TRUE(view->grab().save(png));
    QProcess zbar;
    // With --raw, zbarimg prints the decoded text without the symbol type in front, and trimming
    // removes the final newline. The picture is taken from the drawn widget, so size, contrast and
    // margins are tested along with the content.
    zbar.start(QStringLiteral("zbarimg"), {QStringLiteral("--raw"), QStringLiteral("-q"), png});
    ASSERT_TRUE(zbar.waitForFinished(30000));
    const std::string scanned =
        QString::fromUtf8(zbar.readAllStandardOutput()).trimmed().toStdString();
    ASSERT_EQ(scanned, model->invitation()->uriString());

    Phone phone;
    phone.deviceId = phone.peer.call({{"op", "identity"}})["device_id"];
    phone.peer.call({{"op", "scan"}, {"uri", scanned}});
    ASSERT_EQ(
        phone.peer.call({{"op", "connect"}, {"id", "p"}, {"pinned", true}}).value("ok", false),
        true);
    phone.peer.call({{"op", "hello"}, {"id", "p"}});
    phone.peer.call({{"op", "recv"}, {"id", "p"}});
    phone.peer.call({{"op", "pair_request"}, {"id", "p"}});
    // Any pending request will do here, as this is the only phone so far.
    ASSERT_TRUE(waitUntil([&] { return model->pendingPairing().has_value(); }));
    model->respondToPairing(true);
    const Json paired = nextMessage(phone);
    ASSERT_EQ(paired["message"]["type"], "pair.result") << paired.dump();
    EXPECT_EQ(paired["message"]["payload"]["ok"], true);
    // The model learns of the pairing through its event queue, which only runs
    // while the test pumps events.
    ASSERT_TRUE(waitUntil([&] { return model->peers().size() == 1u; }));

    // A new code, read by a second phone, then the window's close button: the
    // code that left the screen pairs nobody.
    model->openPairing();
    ASSERT_TRUE(model->invitation());
    // Copied before the window closes, because the model drops its invitation then and the late
    // phone still needs the old text.
    const std::string uri = model->invitation()->uriString();
    // The new view is built before the assignment destroys the previous one, so for a moment both
    // exist over the same model.
    view = std::make_unique<PairingView>(*model, [] {});
    view->closeButton()->click();
    pumpEvents();
    EXPECT_FALSE(model->invitation());
    Phone late;
    late.deviceId = late.peer.call({{"op", "identity"}})["device_id"];
    late.peer.call({{"op", "scan"}, {"uri", uri}});
    // Connecting still succeeds, since the server keeps running with the window closed. The
    // refusal comes only as the answer to pair_request, with its own reason.
    ASSERT_EQ(late.peer.call({{"op", "connect"}, {"id", "p"}, {"pinned", true}}).value("ok", false),
              true);
    late.peer.call({{"op", "hello"}, {"id", "p"}});
    late.peer.call({{"op", "recv"}, {"id", "p"}});
    late.peer.call({{"op", "pair_request"}, {"id", "p"}});
    const Json refused = nextMessage(late);
    ASSERT_EQ(refused["message"]["type"], "pair.result") << refused.dump();
    EXPECT_EQ(refused["message"]["payload"], (Json{{"ok", false}, {"reason", "window_closed"}}));
    // The refusal also has to leave no trace on this side: no prompt for the user, and only the
    // first phone in the list.
    EXPECT_FALSE(model->pendingPairing());
    EXPECT_EQ(model->peers().size(), 1u);
}

}  // namespace
}  // namespace quorveline::app
