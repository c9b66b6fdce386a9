// A phone mirror from end to end: the app model over the real control server,
// an aiortc phone paired on loopback, the mirror window on a private X server
// driven with xdotool. Runs only with a display (the mirror_end_to_end test
// wraps it in scripts/with-test-services and scripts/with-xvfb); with
// QUORVELINE_MIRROR_SHOTS set to a folder it leaves screenshots there.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QWidget>
#include <future>

#include "QuorvelineApp/mirror/mirror_driver.h"
#include "QuorvelineApp/mirror/mirror_input_view.h"
#include "QuorvelineApp/mirror/mirror_video_view.h"
#include "QuorvelineApp/mirror/mirror_window.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/model/desktop_extensions.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/fake_services.h"
#include "fakes/python_peer.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

bool esperar(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

void pausa(int ms) {
    esperar([] { return false; }, ms);
}

// A call to the phone while the event loop goes on: the model must answer it.
Json chamar(PythonPeer& phone, const Json& command) {
    auto answer = std::async(std::launch::async, [&] { return phone.call(command); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return answer.get();
}

void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0)
        << args.join(' ').toStdString();
}

void foto(const std::string& name) {
    const QByteArray dir = qgetenv("QUORVELINE_MIRROR_SHOTS");
    if (dir.isEmpty())
        return;
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromStdString(name) +
                           QStringLiteral(".png")});
}

template <typename W>
W* achar(QWidget& root, const char* name) {
    for (W* w : root.findChildren<W*>(QString::fromLatin1(name)))
        if (w->isVisible())
            return w;
    return nullptr;
}

QPoint centro(QWidget* w) {
    return w->mapToGlobal(w->rect().center());
}

class MirrorEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("DISPLAY") ||
            QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (ctest mirror_end_to_end)";
        auto core = std::make_shared<CoreServices>(dir.path() / "data");
        AppModel::Parts parts;
        parts.services = CoreServices::make(core);
        parts.services.primaryIPv4 = [] { return std::optional<std::string>("127.0.0.1"); };
        parts.defaults = std::make_shared<MemoryDefaults>();
        parts.diagnostico = [this](std::string_view text) { journal->add(std::string(text)); };
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        parts.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
        };
        auto extensions = std::make_shared<DesktopExtensions>();
        parts.extensions = extensions;
        model = std::make_unique<AppModel>(std::move(parts));
        MirrorDriver::Arredores espelho;
        espelho.server = [m = model.get()] { return m->server(); };
        espelho.peers = [m = model.get()] { return m->peers(); };
        espelho.log = [this](const std::string& line) { journal->add(line); };
        espelho.makeViewer = [](const std::string& id, mirror::MirrorViewer::EventHandler on) {
            mirror::MirrorViewer::Options options;
            options.localAddresses = {"127.0.0.1"};
            return mirror::MirrorViewer::create(id, std::move(on), options);
        };
        extensions->ligarEspelho(std::move(espelho));
        driver = extensions->espelho();
        model->start();
        ASSERT_TRUE(esperar([&] { return model->status().kind == ServerStatus::Kind::running; }));

        model->openPairing();
        const Json identity = phone.call({{"op", "identity"}});
        deviceId = identity["device_id"];
        phone.call({{"op", "scan"}, {"uri", model->invitation()->uriString()}});
        ASSERT_EQ(phone.call({{"op", "connect"}, {"id", "p"}, {"pinned", true}}).value("ok", false),
                  true);
        phone.call({{"op", "hello"}, {"id", "p"}});
        phone.call({{"op", "recv"}, {"id", "p"}});
        phone.call({{"op", "pair_request"}, {"id", "p"}});
        ASSERT_TRUE(esperar([&] { return model->pendingPairing().has_value(); }));
        model->respondToPairing(true);
        ASSERT_EQ(chamar(phone, {{"op", "recv"}, {"id", "p"}, {"timeout", 10}})["message"]["type"],
                  "pair.result");
        ASSERT_TRUE(
            esperar([&] { return AlvoDoEspelho::pedido(deviceId, model->peers()).has_value(); }));

        window = std::make_unique<MirrorWindow>(model.get(), *driver);
        window->move(0, 0);
        window->resize(480, 720);
        window->show();
        ASSERT_TRUE(esperar([&] { return window->isVisible(); }));
        pausa(300);
    }

    void TearDown() override {
        window.reset();
        if (model)
            model->stop();
    }

    // The next message of that type the phone reads; others read meanwhile are kept.
    Json proxima(const std::string& type, double timeout = 10) {
        for (int i = 0; i < 200; ++i) {
            const Json got = chamar(phone, {{"op", "recv"}, {"id", "p"}, {"timeout", timeout}});
            if (got.contains("timeout") || got.contains("eof") || got.contains("error"))
                return got;
            if (!got.contains("message"))
                continue;  // heartbeats
            if (got["message"]["type"] == type)
                return got["message"];
            lidas.push_back(got["message"]);
        }
        return {};
    }

    std::vector<Json> lidasDoTipo(const std::string& type) const {
        std::vector<Json> out;
        for (const Json& m : lidas)
            if (m["type"] == type)
                out.push_back(m);
        return out;
    }

    // Requested through the window's button, accepted, offered and live.
    void aoVivo() {
        QWidget* pedir = achar<QWidget>(*window, "requestButton");
        ASSERT_TRUE(pedir);
        foto("mirror-idle");
        const QPoint p = centro(pedir);
        xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
        const Json request = proxima("mirror.request");
        ASSERT_TRUE(request.contains("payload")) << request.dump();
        ASSERT_EQ(request["payload"]["source"], "screen") << request.dump();
        mirrorId = request["payload"]["mirrorId"];
        EXPECT_EQ(request["payload"]["maxLongSide"], 1280);
        ASSERT_EQ(driver->mirror().phase, MirrorState::Phase::requesting());
        pausa(200);
        foto("mirror-requesting");
        phone.call({{"op", "send"},
                    {"id", "p"},
                    {"type", "mirror.response"},
                    {"payload", {{"mirrorId", mirrorId}, {"accept", true}}}});
        ASSERT_TRUE(
            esperar([&] { return driver->mirror().phase == MirrorState::Phase::negotiating(); }));
    }

    quorveline::testing::TempDir dir;
    std::shared_ptr<SharedJournal> journal = std::make_shared<SharedJournal>();
    std::unique_ptr<AppModel> model;
    MirrorDriver* driver = nullptr;
    PythonPeer phone;
    std::string deviceId;
    std::string mirrorId;
    std::unique_ptr<MirrorWindow> window;
    std::vector<Json> lidas;
};

TEST_F(MirrorEndToEnd, APhoneMirrorsLiveAndTheComputerControlsItThenTheLockEndsIt) {
    aoVivo();
    const Json offered = chamar(phone, {{"op", "mirror_offer"},
                                        {"id", "p"},
                                        {"mirror_id", mirrorId},
                                        {"width", 720},
                                        {"height", 1280}});
    ASSERT_TRUE(offered.value("ok", false)) << offered.dump();
    ASSERT_FALSE(offered["candidates"].empty());
    const Json signal = chamar(phone, {{"op", "mirror_signal"}, {"id", "p"}, {"timeout", 15}});
    EXPECT_TRUE(signal.value("answered", false)) << signal.dump();
    EXPECT_GE(signal.value("ice", 0), 1);
    EXPECT_EQ(signal["state"], "connected") << signal.dump();
    for (const Json& m : signal["others"])
        lidas.push_back(m);
    ASSERT_TRUE(esperar([&] { return driver->mirror().phase == MirrorState::Phase::live(); }));
    EXPECT_TRUE(journal->contains("espelhamento aceito; aguardando a oferta"));

    // The window's video view shows the phone's rate.
    ASSERT_TRUE(
        esperar([&] { return window->videoView() && window->videoView()->framesRecebidos() > 0; }));
    pausa(1000);
    const long antes = window->videoView()->framesRecebidos();
    const int enviadosAntes = chamar(phone, {{"op", "mirror_status"}})["frames"];
    pausa(5000);
    const double porSegundo = (window->videoView()->framesRecebidos() - antes) / 5.0;
    const double enviadosPorSegundo =
        (chamar(phone, {{"op", "mirror_status"}})["frames"].get<int>() - enviadosAntes) / 5.0;
    EXPECT_GE(porSegundo, enviadosPorSegundo * 0.9) << "the phone sent " << enviadosPorSegundo;
    if (enviadosPorSegundo >= 28) {
        EXPECT_GE(porSegundo, 25);
    }
    EXPECT_EQ(window->videoView()->ultimoQuadro().size(), QSize(720, 1280));

    // The picture's size, as the phone reports it.
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "mirror.stats"},
                {"payload",
                 {{"mirrorId", mirrorId},
                  {"width", 720},
                  {"height", 1280},
                  {"fps", 30},
                  {"kbps", 1500}}}});
    ASSERT_TRUE(esperar([&] { return driver->mirror().stats.has_value(); }));
    foto("mirror-live");

    // Before control is active nothing goes to the phone.
    QWidget* stage = window->findChild<QWidget*>(QStringLiteral("stage"));
    ASSERT_TRUE(stage);
    const QPoint meio = centro(stage);
    xdotool({"windowfocus", "--sync", QString::number(window->winId())});
    xdotool({"mousemove", QString::number(meio.x()), QString::number(meio.y()), "click", "1"});
    xdotool({"key", "a"});

    QWidget* controlar = achar<QWidget>(*window, "controlButton");
    ASSERT_TRUE(controlar);
    const QPoint c = centro(controlar);
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    const Json controlRequest = proxima("control.request");
    ASSERT_TRUE(controlRequest.contains("payload")) << controlRequest.dump();
    ASSERT_EQ(controlRequest["payload"]["mirrorId"], mirrorId) << controlRequest.dump();
    EXPECT_TRUE(lidasDoTipo("control.input").empty());
    const std::string controlId = controlRequest["payload"]["controlId"];
    ASSERT_TRUE(esperar([&] { return achar<QLabel>(*window, "controlWaiting") != nullptr; }));
    EXPECT_EQ(achar<QLabel>(*window, "statusLine")->text().toStdString(),
              "Esperando o aparelho autorizar o controle");
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "control.response"},
                {"payload", {{"controlId", controlId}, {"accept", true}}}});
    ASSERT_TRUE(esperar([&] { return window->inputView() != nullptr; }));
    pausa(300);
    foto("mirror-control");

    // Where a point of the input layer lands in the 720×1280 picture.
    MirrorInputView* input = window->inputView();
    const QSize vista = input->size();
    const double escala = std::min(vista.width() / 720.0, vista.height() / 1280.0);
    const double esquerda = (vista.width() - 720 * escala) / 2;
    const double topo = (vista.height() - 1280 * escala) / 2;
    auto esperado = [&](QPoint local) {
        return std::pair((local.x() - esquerda) / (720 * escala),
                         (local.y() - topo) / (1280 * escala));
    };
    auto global = [&](QPoint local) { return input->mapToGlobal(local); };
    auto mover = [&](QPoint local) {
        const QPoint g = global(local);
        xdotool({"mousemove", QString::number(g.x()), QString::number(g.y())});
    };
    auto evento = [&]() -> Json {
        const Json m = proxima("control.input");
        if (!m.contains("payload")) {
            ADD_FAILURE() << "no control.input: " << m.dump();
            return Json::object();
        }
        EXPECT_EQ(m["payload"]["controlId"], controlId);
        EXPECT_EQ(m["payload"]["events"].size(), 1u) << m.dump();
        return m["payload"]["events"][0];
    };

    const QPoint toque(vista.width() / 2 + 20, vista.height() / 2 - 30);
    mover(toque);
    xdotool({"click", "1"});
    Json tap = evento();
    ASSERT_EQ(tap["kind"], "tap") << tap.dump();
    EXPECT_NEAR(tap["at"]["x"].get<double>(), esperado(toque).first, 0.01);
    EXPECT_NEAR(tap["at"]["y"].get<double>(), esperado(toque).second, 0.01);
    EXPECT_GE(tap["durationMillis"].get<int>(), 1);

    const QPoint de(vista.width() / 2 - 40, vista.height() / 2 - 100);
    const QPoint ate(vista.width() / 2 + 40, vista.height() / 2 + 100);
    mover(de);
    xdotool({"mousedown", "1"});
    for (int i = 1; i <= 5; ++i) {
        mover(de + (ate - de) * i / 5);
        pausa(30);
    }
    xdotool({"mouseup", "1"});
    Json swipe = evento();
    ASSERT_EQ(swipe["kind"], "swipe") << swipe.dump();
    ASSERT_GE(swipe["path"].size(), 2u);
    EXPECT_NEAR(swipe["path"][0]["x"].get<double>(), esperado(de).first, 0.01);
    EXPECT_NEAR(swipe["path"].back()["y"].get<double>(), esperado(ate).second, 0.01);
    EXPECT_GE(swipe["durationMillis"].get<int>(), 100);

    mover(toque);
    xdotool({"click", "4"});  // one notch up: 40 pixels, a tenth of the picture down
    Json roda = evento();
    ASSERT_EQ(roda["kind"], "swipe") << roda.dump();
    EXPECT_EQ(roda["durationMillis"], 120);
    EXPECT_NEAR(roda["path"][1]["y"].get<double>() - roda["path"][0]["y"].get<double>(), 0.1, 1e-9);

    xdotool({"key", "Return", "BackSpace", "Escape", "shift+a"});
    const std::vector<Json> teclas = {evento(), evento(), evento(), evento()};
    EXPECT_EQ(teclas[0], Json({{"kind", "key"}, {"key", "enter"}}));
    EXPECT_EQ(teclas[1], Json({{"kind", "key"}, {"key", "backspace"}}));
    EXPECT_EQ(teclas[2], Json({{"kind", "key"}, {"key", "back"}}));
    EXPECT_EQ(teclas[3], Json({{"kind", "text"}, {"text", "A"}}));

    // The phone's screen locks: the session ends, control with it, silently.
    phone.call(
        {{"op", "send"},
         {"id", "p"},
         {"type", "mirror.stop"},
         {"payload", {{"mirrorId", mirrorId}, {"reason", "revoked"}, {"cause", "screen_locked"}}}});
    ASSERT_TRUE(esperar([&] { return !driver->mirror().phase.running(); }));
    EXPECT_FALSE(driver->mirrorViewer());
    EXPECT_EQ(driver->control().phase,
              ControlState::Phase::stopped(ControlStopReason::mirrorEnded));
    pausa(300);
    QLabel* summary = achar<QLabel>(*window, "summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->text().toStdString(),
              "O Android encerrou o espelhamento quando a tela bloqueou. Desbloqueie o aparelho e "
              "clique em Espelhar.");
    foto("mirror-locked");
    const Json depois = chamar(phone, {{"op", "recv"}, {"id", "p"}, {"timeout", 1}});
    if (depois.contains("message")) {
        EXPECT_NE(depois["message"]["type"], "control.stop") << depois.dump();
    }
    EXPECT_TRUE(lidasDoTipo("control.stop").empty());
    chamar(phone, {{"op", "mirror_close"}});
}

TEST_F(MirrorEndToEnd, AGarbageOfferFailsWithAStopAndALostLinkShowsThePhoneLeft) {
    aoVivo();
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "mirror.offer"},
                {"payload", {{"mirrorId", mirrorId}, {"sdp", "isto não é SDP"}}}});
    const Json stop = proxima("mirror.stop");
    ASSERT_TRUE(stop.contains("payload")) << stop.dump();
    EXPECT_EQ(stop["payload"]["mirrorId"], mirrorId) << stop.dump();
    EXPECT_EQ(stop["payload"]["reason"], "error");
    ASSERT_TRUE(esperar([&] { return !driver->mirror().phase.running(); }));
    pausa(200);
    EXPECT_EQ(achar<QLabel>(*window, "summary")->text().toStdString(),
              "A conexão de vídeo com o aparelho não se estabeleceu.");
    foto("mirror-failed");

    // Asked again with one click, the phone's control link drops meanwhile.
    aoVivo();
    phone.call({{"op", "close"}, {"id", "p"}});
    ASSERT_TRUE(esperar([&] {
        return driver->mirror().phase == MirrorState::Phase::failed("o aparelho saiu da rede");
    }));
}

}  // namespace
}  // namespace quorveline::app
