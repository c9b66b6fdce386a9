// Edge drag end to end: the app model over the real control server and
// transfers, with phones written in Python. Our drag reaches a phone as a
// start with thumbnails python3-pil reads, spaced edges, a launch and the
// offer whose files arrive intact; a phone's drag is taken without a
// question within 15 s of its launch, lands, and its notice shows both files
// in the file manager (python3-dbusmock on its own session bus).
#include <gtest/gtest.h>
#include <signal.h>

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QProcess>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <thread>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "QuorvelineApp/views/arrasto/aviso_do_finder.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/common/uuid.h"
#include "QuorvelineCore/identity/device_identifier.h"
#include "fakes/fake_services.h"
#include "fakes/file_manager_mock.h"
#include "fakes/python_peer.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using namespace std::chrono_literals;
using json::Json;
using quorveline::testing::PythonPeer;
namespace fs = std::filesystem;

// Turns pairs of hex digits into bytes, so "0aff" gives 0x0a and 0xff. confiar feeds it the
// fingerprint the phone reports in hex, because the trust store wants base64url of the raw bytes.
Bytes arrastoDeHex(const std::string& hex) {
    Bytes out;
    // Written as i + 1 < size, not i < size - 1, because size is unsigned and would wrap on an
    // empty string. An odd last digit is left out.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// A phone and the control messages it read but nobody took yet.
struct FoneDoArrasto {
    PythonPeer peer;
    std::string id;
    // Kept in arrival order. ler appends here, while proxima and tirar take out, so a message read
    // while waiting for another type stays available for a later check.
    std::deque<Json> lidas;

    // Reads what arrived within `segundos`, pumping the model meanwhile.
    void ler(double segundos) {
        // Real time, not the model's manual clock: advancing relogio neither shortens nor
        // lengthens this wait.
        const auto fim = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(segundos * 1000));
        // A do-while, so that even 0 seconds gives one read. The model runs on this thread's event
        // loop, so each turn pumps it before the short recv; without that the phone would wait for
        // messages the model had no chance to send.
        do {
            pumpEvents();
            const Json got = peer.call({{"op", "recv"}, {"id", "p"}, {"timeout", 0.02}});
            // Only control frames are kept. An answer without frame_type counts as 0 and is
            // skipped.
            if (got.value("frame_type", 0) == 1)
                lidas.push_back(got["message"]);
        } while (std::chrono::steady_clock::now() < fim);
    }
    // The first unread message of that type, waiting up to `segundos`.
    Json proxima(const std::string& tipo, double segundos = 8) {
        // The queue is searched before the clock is looked at, so a wait of 0 finds just what was
        // already read. On timeout the result is a null Json, which callers must test with is_null
        // before they index into it.
        const auto fim = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(segundos * 1000));
        while (true) {
            for (auto it = lidas.begin(); it != lidas.end(); ++it) {
                if ((*it)["type"] == tipo) {
                    // Copied before the erase, which invalidates the iterator and destroys the
                    // element it points to.
                    Json m = *it;
                    lidas.erase(it);
                    return m;
                }
            }
            if (std::chrono::steady_clock::now() >= fim)
                return nullptr;
            ler(0.05);
        }
    }
    // Every unread message of these types, in order, taken.
    std::vector<Json> tirar(const std::set<std::string>& tipos) {
        // Splits the queue in two and keeps the order in both halves. It reads nothing from the
        // connection, so ler or proxima has to run first for new messages to be seen.
        std::vector<Json> tiradas;
        std::deque<Json> resto;
        for (Json& m : lidas) {
            if (tipos.contains(m["type"].get<std::string>()))
                tiradas.push_back(std::move(m));
            else
                resto.push_back(std::move(m));
        }
        lidas = std::move(resto);
        return tiradas;
    }
    // Returns once the phone process has answered the command, which does not mean the model has
    // handled the message. Tests follow it with waitUntil or proxima before they check the model.
    void mandar(const std::string& tipo, Json payload) {
        peer.call({{"op", "send"}, {"id", "p"}, {"type", tipo}, {"payload", std::move(payload)}});
    }
};

// Two paired phones connected to one running model. SetUp stores their trust first, starts the
// model, connects them and puts the first phone on the left edge. The model's time stands still
// until a test advances relogio, which makes limits such as 15 s exact.
class EdgePhoneTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The skip leaves model null, and GoogleTest still runs TearDown after it, hence the check
        // there.
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
        // Both phones are written to the data folder before CoreServices is made on that same
        // folder, so the model starts with them already paired.
        confiar(fone, "Pixel");
        confiar(outro, "Galaxy");
        AppModel::Parts parts;
        parts.services = CoreServices::make(std::make_shared<CoreServices>(dir.path() / "data"));
        parts.defaults = std::make_shared<MemoryDefaults>();
        parts.screen = monitorSemMotor(parts.defaults);
        // The diagnostic lines go to a journal the tests can search. Some tests wait on a line
        // there to know that a message was handled, not merely sent.
        parts.diagnostico = [this](std::string_view text) { log->add(std::string(text)); };
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        parts.defaultDownloads = [this] { return std::optional<fs::path>(recebidos); };
        // The same clock object stays in the fixture, so a test's advance is what the model sees.
        parts.clock = relogio;
        parts.extensions = desktop;
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        // The port comes from status(), so the phones cannot connect before the server is running.
        ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
        // Only the first phone announces drag.edges; the second can take part in drags but does
        // not ask for edge messages.
        ligar(fone, Json::array({"files.receive", "drag", "drag.edges"}));
        ligar(outro, Json::array({"files.receive", "drag"}));
        // The hello is handled on the event loop after ligar returns. Waiting for both targets
        // ensures that the phones are known before one is given a side and before a drag starts.
        ASSERT_TRUE(waitUntil([&] { return model->alvosDoArrasto().size() == 2; }));
        // Changed on a copy and handed back through setArranjo, so the model learns of the change.
        // The side has to match that of esquerda, or the drags below would not go to this phone.
        ArranjoDasBordas arranjo = model->arranjo();
        arranjo.mover(fone.id, DragSide::left);
        model->setArranjo(arranjo);
    }
    void TearDown() override {
        if (model)
            model->stop();
    }
    // Pairs a phone without the pairing dialogue: it asks the Python peer for its identity and
    // writes that straight into the trust store. It also fills f.id, which the arrangement and the
    // log checks use.
    void confiar(FoneDoArrasto& f, const std::string& nome) {
        const Json identity = f.peer.call({{"op", "identity"}});
        TrustedPeer trusted;
        trusted.deviceId = identity["device_id"];
        trusted.fingerprint =
            DeviceIdentifier::base64URLEncode(arrastoDeHex(identity["fingerprint_hex"]));
        trusted.displayName = nome;
        trusted.platform = Platform::android;
        {
            // The inner block ends this store before the model opens its own on the folder, and
            // waitUntilWritten makes sure the record is on disk by then.
            TrustStore seeded(dir.path() / "data");
            seeded.add(trusted);
            EXPECT_TRUE(seeded.waitUntilWritten()) << "the paired phone was not written";
        }
        f.id = trusted.deviceId;
    }
    void ligar(FoneDoArrasto& f, Json capacidades) {
        // An ASSERT in a helper leaves only the helper. If the connection fails, SetUp goes on and
        // stops at its wait for two drag targets.
        ASSERT_EQ(f.peer.call({{"op", "connect"}, {"id", "p"}, {"port", model->status().port}})
                      .value("ok", false),
                  true);
        f.peer.call({{"op", "hello"}, {"id", "p"}, {"fields", {{"capabilities", capacidades}}}});
    }
    // Runs a blocking call of the phone while the model keeps working.
    Json aoFundo(FoneDoArrasto& f, const Json& comando) {
        Json resposta;
        // Set after resposta is written and read by the pumping loop, so once the loop sees true
        // the answer is complete. It is atomic because two threads use it.
        std::atomic<bool> feito{false};
        // The transfer needs the model's event loop, which runs on the test's thread. Called
        // directly, the phone would block that loop and wait for data that nobody was serving.
        std::thread t([&] {
            resposta = f.peer.call(comando);
            feito = true;
        });
        // Lasts as long as the phone's call does; there is no deadline here, so one has to come
        // from the command itself, like the timeout given to the download.
        while (!feito)
            pumpEvents();
        t.join();
        return resposta;
    }
    // Lets Python decode the image, so the check does not depend on the code that encoded it. The
    // colours come back in the order of pontos; an empty array is enough when just the size
    // matters.
    Json imagem(FoneDoArrasto& f, const std::string& base64, Json pontos) {
        return f.peer.call({{"op", "image_info"}, {"base64", base64}, {"points", pontos}});
    }

    // The declaration order matters. recebidos is built from dir, and model comes after the
    // journal, clock and folders its parts refer to, so it is destroyed before them.
    quorveline::testing::TempDir dir;
    fs::path recebidos = dir.path() / "Recebidos";
    FoneDoArrasto fone;
    FoneDoArrasto outro;
    std::shared_ptr<ManualClock> relogio = std::make_shared<ManualClock>();
    std::shared_ptr<DesktopExtensions> desktop = std::make_shared<DesktopExtensions>();
    std::shared_ptr<SharedJournal> log = std::make_shared<SharedJournal>();
    std::unique_ptr<AppModel> model;
    const SaidasDoArrasto::Borda esquerda{DragSide::left, 1280,   800,
                                          {338, 211},     "Xvfb", CorDaBorda::red};
};

// Follows one drag from the touch of the edge to the downloaded files, then checks two drags that
// leave the edge again, one after its start was sent and one before.
TEST_F(EdgePhoneTest, OurDragReachesThePhoneWithThumbnailsSpacedEdgesLaunchAndItsFiles) {
    // A half-transparent picture and a noisy one, drawn by python3-pil.
    const fs::path a = dir.path() / "meia.png";
    // Random pixels hardly compress, so this file puts the byte limit on the small stack image to
    // a real test. A plain picture would fit whatever the encoder did.
    const fs::path b = dir.path() / "ruido.png";
    // The script goes to the shell between single quotes, so it uses double quotes only. The left
    // 400 of the 800 columns become fully transparent black and the right half stays blue.
    const std::string programa =
        "import os\nfrom PIL import Image\n"
        "im = Image.new(\"RGBA\", (800, 600), (0, 0, 255, 255))\n"
        "im.paste((0, 0, 0, 0), (0, 0, 400, 600))\n"
        "im.save(\"" +
        a.string() +
        "\")\n"
        "Image.frombytes(\"RGB\", (1200, 900), os.urandom(1200 * 900 * 3)).save(\"" +
        b.string() + "\")\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c '" + programa + "'").c_str()), 0);
    const std::vector<std::string> arquivos{a.string(), b.string()};

    // The pointer touches the edge at 400, and the moves below carry on from there to 460.
    model->saidas().encostou(esquerda, arquivos, 2, 400);
    ASSERT_TRUE(model->arrasto().saida);
    // A copy, because the next encostou puts another drag in saida.
    const std::string dragId = model->arrasto().saida->dragId;
    const Json inicio = fone.proxima("drag.start");
    ASSERT_FALSE(inicio.is_null());
    const Json& p = inicio["payload"];
    EXPECT_EQ(p["dragId"], dragId);
    EXPECT_EQ(p["name"], "meia.png");
    EXPECT_EQ(p["count"], 2);
    // 800x600 scaled by 0.3 gives 240x180, so the halves meet at x = 120. The point at x = 10 lies
    // in the transparent half and the one at x = 230 in the blue half.
    const Json capa = imagem(fone, p["thumbnail"], Json::array({{10, 90}, {230, 90}}));
    EXPECT_EQ(capa["format"], "JPEG") << capa.dump();
    EXPECT_EQ(capa["width"], 240);
    EXPECT_EQ(capa["height"], 180);
    EXPECT_LE(capa["bytes"].get<int>(), 49152);
    // JPEG has no transparency, and the hidden colour of those pixels is black. Near-white values
    // show that the picture was laid on white first; 245 instead of 255 leaves room for JPEG loss.
    for (int c = 0; c < 3; ++c)
        EXPECT_GE(capa["pixels"][0][c].get<int>(), 245) << "white where transparent";
    // Channel 2 is blue, drawn as 255; the margin is again for JPEG loss.
    EXPECT_GE(capa["pixels"][1][2].get<int>(), 230);
    // The first file is the cover and the stack holds the rest, so two files give one entry.
    // 1200x900 becomes 160x120.
    ASSERT_EQ(p["stack"].size(), 1u);
    const Json pilha = imagem(fone, p["stack"][0], Json::array());
    EXPECT_EQ(pilha["width"], 160) << pilha.dump();
    EXPECT_EQ(pilha["height"], 120);
    EXPECT_LE(pilha["bytes"].get<int>(), 16384);

    // A move every 5 ms for 300 ms: an edge every 20 ms, never closer than 16.
    ASSERT_TRUE(model->arrasto().saida->iniciado);
    // With a move each 5 ms, 15 ms after an edge is still too early and 20 ms is the first move
    // past the 16 ms limit. So one move in four sends an edge, and 60 moves give the 15 expected
    // below.
    for (int i = 1; i <= 60; ++i) {
        relogio->advance(5ms);
        model->saidas().andou(esquerda, 400 + i);
    }
    model->saidas().soltou(esquerda, arquivos, 460);
    // Waiting for the offer also puts whatever came before it into lidas, which is why the edges
    // and the launch are looked up afterwards.
    const Json oferta = fone.proxima("transfer.offer");
    ASSERT_FALSE(oferta.is_null());
    const auto edges = fone.tirar({"drag.edge"});
    EXPECT_EQ(edges.size(), 15u);
    for (const Json& e : edges) {
        EXPECT_EQ(e["payload"]["dragId"], dragId);
        EXPECT_EQ(e["payload"]["side"], "left");
        EXPECT_EQ(e["payload"]["strength"], 1.0);
    }
    // A wait of 0 looks at the messages already read first, so a launch found there came before
    // the offer or right with it.
    const Json lancamento = fone.proxima("drag.launch", 0);
    ASSERT_FALSE(lancamento.is_null()) << "the launch goes before the offer";
    EXPECT_EQ(lancamento["payload"]["dragId"], dragId);
    EXPECT_EQ(lancamento["payload"]["speedMmPerS"], 150);
    EXPECT_EQ(lancamento["payload"]["widthMm"], 30);
    EXPECT_EQ(lancamento["payload"]["side"], "left");
    EXPECT_EQ(oferta["payload"]["purpose"], "drag");
    EXPECT_EQ(oferta["payload"]["dragId"], dragId);
    ASSERT_EQ(oferta["payload"]["files"].size(), 2u);

    // The side that accepts chooses the bulk token. The phone picks "tok" here and shows the same
    // token when it downloads.
    fone.mandar(
        "transfer.response",
        {{"transferId", oferta["payload"]["transferId"]}, {"accept", true}, {"bulkToken", "tok"}});
    const fs::path baixados = dir.path() / "baixados";
    fs::create_directories(baixados);
    // Run in the background because the model has to serve the files while the phone is reading
    // them.
    const Json got = aoFundo(fone, {{"op", "download"},
                                    {"id", "b"},
                                    {"port", model->status().port},
                                    {"token", "tok"},
                                    {"dir", baixados.string()},
                                    {"timeout", 5}});
    const Json locais = fone.peer.call({{"op", "sha256"}, {"files", arquivos}});
    ASSERT_EQ(got["files"].size(), 2u) << got.dump();
    for (const Json& f : got["files"]) {
        // Files are matched by their index and not by their place in the answer, so the order in
        // which they finish does not matter.
        EXPECT_EQ(f["sha256_hex"], locais["sha256_hex"][f["index"].get<int>()]);
        EXPECT_EQ(f["digest_ok"], true);
    }

    // Leaving after the start cancels once; a refusal from another phone
    // changes nothing before that.
    model->saidas().encostou(esquerda, arquivos, 2, 300);
    const std::string segundo = model->arrasto().saida->dragId;
    ASSERT_FALSE(fone.proxima("drag.start").is_null());
    // The drag ID is the right one but the sender is not the phone the drag went to, so the ID
    // alone must not be enough to refuse it.
    outro.mandar("drag.refuse", {{"dragId", segundo}, {"reason", "busy"}});
    // The log line proves that the refusal was handled. Without this wait, recusada could be false
    // simply because the message had not arrived.
    ASSERT_TRUE(waitUntil([&] {
        return log->contains("a recusa não é do último arrasto que saiu daqui: ignorada");
    }));
    EXPECT_FALSE(model->arrasto().saida->recusada);
    model->saidas().saiu();
    // Reads for the full half second instead of stopping at the first cancel, so that a second one
    // would be noticed.
    fone.ler(0.5);
    const auto cancelados = fone.tirar({"drag.cancel"});
    ASSERT_EQ(cancelados.size(), 1u);
    EXPECT_EQ(cancelados[0]["payload"]["dragId"], segundo);

    // Leaving before the start is ready sends neither the start nor a cancel.
    model->saidas().encostou(esquerda, arquivos, 2, 300);
    // No events are pumped between the touch and the leaving, so the start has no chance to go out
    // in between.
    model->saidas().saiu();
    // Gives a late start a full second to show up; tirar alone would see just what had been read
    // before.
    fone.ler(1.0);
    EXPECT_TRUE(fone.tirar({"drag.start", "drag.cancel", "drag.edge"}).empty());
}

// What a phone writes in its drag reaches the diagnostic log on one line,
// its control characters spelled out: it cannot start a line of its own.
TEST_F(EdgePhoneTest, APhonesDragTextsReachTheLogEscapedOnOneLine) {
    const struct {
        std::string mimeType;
        std::string logged;
    } cases[] = {
        {"image/png\nFORJADO-PELO-CELULAR 00:00:00.000  sessão aberta com x",
         "image/png\\nFORJADO-PELO-CELULAR 00:00:00.000  sessão aberta com x em cima"},
        {"text/plain\r\nFORJADO-PELO-CELULAR", "text/plain\\r\\nFORJADO-PELO-CELULAR em cima"},
        {"image/jpeg\x1b[2K\x7f", "image/jpeg\\u{1B}[2K\\u{7F} em cima"},
    };
    for (const auto& c : cases) {
        // Cleared in each round, so a line left by the previous case cannot satisfy the wait
        // below.
        log->clear();
        fone.mandar("drag.start", {{"dragId", newLowercaseUuid()},
                                   {"name", "nota.txt"},
                                   {"size", 5},
                                   {"mimeType", c.mimeType},
                                   {"screen", {{"widthMm", 70}, {"heightMm", 150}}}});
        std::string linha;
        ASSERT_TRUE(waitUntil([&] {
            for (const std::string& l : log->lines()) {
                if (l.find("arrasto de " + fone.id + " começou") != std::string::npos)
                    linha = l;
            }
            return !linha.empty();
        })) << c.logged;
        EXPECT_NE(linha.find(c.logged), std::string::npos) << linha;
        // Complements the check above: the escaped text is there and no raw control character is
        // left beside it.
        EXPECT_EQ(linha.find_first_of("\n\r\x1b\x7f"), std::string::npos) << linha;
    }
}

// Adds a private session bus with a mock file manager to the two-phone fixture. What the notice
// asks of the file manager ends up in the chamadas file, which the test reads back.
class EdgePhoneNoticeTest : public EdgePhoneTest {
  protected:
    // python3-dbusmock as the file manager on a session bus of its own,
    // started by dbus-run-session; both end when the mock is stopped by PID.
    void SetUp() override {
        // Qt keeps one session bus connection per process under this name. If it is already open,
        // changing the address below would have no effect on it. Naming the connection here does
        // not open it.
        if (QDBusConnection(QStringLiteral("qt_default_session_bus")).isConnected())
            GTEST_SKIP() << "a session bus was opened before; run this test in its own process";
        chamadas = (dir.path() / "chamadas.log").string();
        // The shell prints its PID, then the bus address, and exec replaces it with Python under
        // the same PID. The argument after the script becomes $0, which passes the log path
        // without quoting it inside the script.
        sessao.start(QStringLiteral("dbus-run-session"),
                     {"--", "sh", "-c",
                      "echo $$; echo \"$DBUS_SESSION_BUS_ADDRESS\"; exec /usr/bin/python3 -m "
                      "dbusmock -l \"$0\" org.freedesktop.FileManager1 "
                      "/org/freedesktop/FileManager1 org.freedesktop.FileManager1",
                      QString::fromStdString(chamadas)});
        ASSERT_TRUE(sessao.waitForStarted(5000));
        ASSERT_TRUE(waitUntil([&] { return sessao.canReadLine(); }));
        // The two lines are read in the order the shell prints them, each after canReadLine, so
        // that half a line is never taken for a whole one.
        mock = sessao.readLine().trimmed().toInt();
        ASSERT_TRUE(waitUntil([&] { return sessao.canReadLine(); }));
        // Has to be set before this process first uses the session bus, so it comes ahead of the
        // mock's setup and of the model's start.
        qputenv("DBUS_SESSION_BUS_ADDRESS", sessao.readLine().trimmed());
        ASSERT_TRUE(fileManagerMockShowsItems());
        EdgePhoneTest::SetUp();
    }
    // The model stops while the bus is still there; the mock goes after it.
    void TearDown() override {
        EdgePhoneTest::TearDown();
        // The guard matters: kill with -1 would signal every process this user may signal, and
        // with 0 the test's own process group. mock is -1 before the PID is read and 0 if that
        // line was not a number.
        if (mock > 0)
            ::kill(mock, SIGTERM);
        sessao.waitForFinished(5000);
    }
    // Opens the file anew on each call, because the mock writes to it while the test polls. A file
    // that does not exist yet reads as an empty string.
    std::string registradas() const {
        std::ifstream in(chamadas);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static Json inicio(const std::string& dragId, int quantos) {
        return {{"dragId", dragId},
                {"name", "nota.txt"},
                {"size", 5},
                {"screen", {{"widthMm", 70}, {"heightMm", 150}}},
                {"count", quantos}};
    }
    static Json lancamento(const std::string& dragId) {
        return {{"dragId", dragId},
                {"y", 0.5},
                {"side", "right"},
                {"speedMmPerS", 150},
                {"widthMm", 30}};
    }
    // The sizes are those of the files the test writes later: "notas" has 5 bytes and "listas" 6,
    // 11 together. The purpose and dragId tie the offer to an earlier launch.
    Json oferta(const std::string& transferId, const std::string& dragId) {
        return {{"transferId", transferId},
                {"files", Json::array({{{"name", "nota.txt"}, {"size", 5}},
                                       {{"name", "lista.txt"}, {"size", 6}}})},
                {"totalBytes", 11},
                {"purpose", "drag"},
                {"dragId", dragId}};
    }
    // Waits until the model has recorded the launch. The clock must not be advanced before that,
    // or the launch would be stamped with the later time. The key is phone and drag ID together.
    bool lancado(const std::string& dragId) {
        return waitUntil([&] {
            const auto l = model->arrasto().lancamentos();
            return l.contains({fone.id, dragId});
        });
    }

    QProcess sessao;
    pid_t mock = -1;
    std::string chamadas;
};

TEST_F(EdgePhoneNoticeTest, APhonesDragIsTakenUnaskedLandsAndItsNoticeShowsBothFiles) {
    const std::string d1 = newLowercaseUuid();
    fone.mandar("drag.start", inicio(d1, 2));
    // The phones have separate connections, so without this wait the second start could be handled
    // first and the wrong phone would be busy.
    ASSERT_TRUE(waitUntil([&] { return !model->arrasto().chegadas.empty(); }));
    // A second phone within 5 s of the first one's start is busy.
    const std::string d2 = newLowercaseUuid();
    outro.mandar("drag.start", inicio(d2, 1));
    const Json recusa = outro.proxima("drag.refuse");
    ASSERT_FALSE(recusa.is_null());
    EXPECT_EQ(recusa["payload"]["dragId"], d2);
    EXPECT_EQ(recusa["payload"]["reason"], "busy");

    fone.mandar("drag.edge", {{"dragId", d1}, {"y", 0.5}, {"strength", 1.0}, {"side", "right"}});
    fone.mandar("drag.launch", lancamento(d1));
    ASSERT_TRUE(lancado(d1));
    // Just inside the 15 s limit; the last part of the test advances exactly 15 s and gets the
    // question instead.
    relogio->advance(14'900ms);
    const std::string t1 = newLowercaseUuid();
    fone.mandar("transfer.offer", oferta(t1, d1));
    const Json resposta = fone.proxima("transfer.response");
    ASSERT_FALSE(resposta.is_null());
    EXPECT_EQ(resposta["payload"]["accept"], true);
    EXPECT_FALSE(model->pendingTransfer()) << "taken without a question";
    const fs::path nota = dir.path() / "nota.txt";
    const fs::path lista = dir.path() / "lista.txt";
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the phone reads them.
    std::ofstream(nota) << "notas";
    std::ofstream(lista) << "listas";
    // The token is the one the model gave in its acceptance, the reverse of the download test,
    // where the phone chose it.
    const Json enviado = aoFundo(fone, {{"op", "upload"},
                                        {"id", "b"},
                                        {"port", model->status().port},
                                        {"token", resposta["payload"]["bulkToken"]},
                                        {"transfer_id", t1},
                                        {"files", Json::array({nota.string(), lista.string()})}});
    EXPECT_EQ(enviado.value("sent", 0), 11) << enviado.dump();

    // The landing brings the notice; its button, clicked by the X server's
    // own pointer, shows both files with one call.
    ASSERT_TRUE(waitUntil([&] { return desktop->avisoDoFinder() != nullptr; }))
        << "the files did not land";
    AvisoDoFinder& aviso = *desktop->avisoDoFinder();
    ASSERT_TRUE(waitUntil([&] { return aviso.painel()->isVisible(); }));
    EXPECT_TRUE(fs::exists(recebidos / "nota.txt"));
    EXPECT_TRUE(fs::exists(recebidos / "lista.txt"));
    EXPECT_EQ(AvisoDoFinder::titulo({recebidos / "nota.txt", recebidos / "lista.txt"}),
              QStringLiteral("2 arquivos salvos"));
    // Processes events for a moment so that the window has its final place before the button's
    // position is read.
    QTest::qWait(100);
    // xdotool moves the pointer in screen coordinates, so the centre of the button is converted
    // from the widget's own.
    const QPoint alvo = aviso.botao()->mapToGlobal(aviso.botao()->rect().center());
    QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "--sync", QString::number(alvo.x()),
                                                  QString::number(alvo.y()), "click", "1"});
    ASSERT_TRUE(waitUntil([&] { return registradas().find("ShowItems") != std::string::npos; }))
        << registradas();
    // One copy for the checks below, so they look at the same text even if the mock writes more.
    const std::string linhas = registradas();
    // The first and the last occurrence are at the same place exactly when the name appears once.
    EXPECT_EQ(linhas.find("ShowItems"), linhas.rfind("ShowItems")) << "one call";
    for (const char* nome : {"nota.txt", "lista.txt"})
        EXPECT_NE(
            linhas.find(QUrl::fromLocalFile(QString::fromStdString((recebidos / nome).string()))
                            .toString()
                            .toStdString()),
            std::string::npos)
            << linhas;
    EXPECT_TRUE(waitUntil([&] { return !aviso.painel()->isVisible(); })) << "closes after use";

    // The same offer 15 s after its launch goes through the usual question.
    const std::string d3 = newLowercaseUuid();
    fone.mandar("drag.start", inicio(d3, 2));
    fone.mandar("drag.launch", lancamento(d3));
    ASSERT_TRUE(lancado(d3));
    // The limit itself is already outside: 14.9 s passed without a question, 15 s does not.
    relogio->advance(15s);
    const std::string t2 = newLowercaseUuid();
    fone.mandar("transfer.offer", oferta(t2, d3));
    ASSERT_TRUE(waitUntil([&] { return model->pendingTransfer().has_value(); }));
    EXPECT_EQ(model->pendingTransfer()->transferId, t2);
    EXPECT_TRUE(log->contains("oferta do arrasto " + d3 + " de " + fone.id +
                              " com 2 arquivo(s) vai pela pergunta de sempre"));
}

}  // namespace
}  // namespace quorveline::app
