// A phone mirror from end to end: the app model over the real control server,
// an aiortc phone paired on loopback, the mirror window on a private X server
// driven with xdotool. Runs only with a display (the mirror_end_to_end test
// wraps it in scripts/with-test-services and scripts/with-xvfb); with
// QUORVELINE_MIRROR_SHOTS set to a folder it leaves screenshots there. A camera
// mirror also runs a private PipeWire, wireplumber and camera provider and
// reads the provider's node as another program would.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QProcess>
#include <QStandardPaths>
#include <QWidget>
#include <fstream>
#include <future>

#include "QuorvelineApp/camera/sumidouro_do_espelho.h"
#include "QuorvelineApp/mirror/mirror_driver.h"
#include "QuorvelineApp/mirror/mirror_input_view.h"
#include "QuorvelineApp/mirror/mirror_video_view.h"
#include "QuorvelineApp/mirror/mirror_window.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/fake_services.h"
#include "fakes/python_peer.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using json::Json;
using quorveline::testing::PythonPeer;

// Runs the Qt event loop until done() holds or ms have passed. The model, the driver and the
// window work on this thread, so they move on only while a loop like this one turns. The condition
// is tested before the clock: one that already holds returns true without handling a single event,
// and one that comes true in the last slice still counts.
bool esperar(const std::function<bool()>& done, int ms = 15000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > ms)
            return false;
        // Handles what is pending for at most 20 ms and does not sleep when nothing is, so this is
        // a busy poll and done() may run very often. Conditions passed in should be cheap and
        // harmless to repeat.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A wait whose condition never holds, so it lasts the full time. Unlike a sleep it keeps painting,
// timers and network callbacks going.
void pausa(int ms) {
    esperar([] { return false; }, ms);
}

// A call to the phone while the event loop goes on: the model must answer it.
Json chamar(PythonPeer& phone, const Json& command) {
    // The call blocks until the phone answers, so it runs on a second thread while this one turns
    // the event loop. phone and command are captured by reference, which holds because the
    // function does not leave before the future is ready.
    auto answer = std::async(std::launch::async, [&] { return phone.call(command); });
    while (answer.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // An exception thrown by the call on the other thread is rethrown here, in the test's own
    // thread.
    return answer.get();
}

// Waits for xdotool to end without turning the event loop: the input it makes is handled only at
// the next esperar, pausa or chamar. A failed ASSERT returns from this helper alone, and the
// calling test goes on with the failure recorded.
void xdotool(const QStringList& args) {
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), args), 0)
        << args.join(' ').toStdString();
}

void foto(const std::string& name) {
    const QByteArray dir = qgetenv("QUORVELINE_MIRROR_SHOTS");
    if (dir.isEmpty())
        return;
    // The result is ignored on purpose: a screenshot that cannot be taken does not fail the test.
    QProcess::execute(QStringLiteral("import"),
                      {QStringLiteral("-window"), QStringLiteral("root"),
                       QString::fromUtf8(dir) + QLatin1Char('/') + QString::fromStdString(name) +
                           QStringLiteral(".png")});
}

template <typename W>
W* achar(QWidget& root, const char* name) {
    // Several children may carry one name, and some may be hidden. isVisible also needs every
    // ancestor to be shown, so the first match is one that is really on the window.
    for (W* w : root.findChildren<W*>(QString::fromLatin1(name)))
        if (w->isVisible())
            return w;
    return nullptr;
}

// A widget the window shows: a layout shows what it is given on a later turn of
// the event loop, so the widget may exist a moment before it is visible.
template <typename W>
W* visivel(QWidget& root, const char* name) {
    W* w = nullptr;
    // The lambda stores the widget and tests it in one step. When the wait runs out w is still
    // null, so callers assert the result before using it.
    esperar([&] { return (w = achar<W>(root, name)) != nullptr; });
    return w;
}

// Screen coordinates, which is what xdotool's mousemove takes. They go stale when the window or
// its layout moves, so take them just before the click.
QPoint centro(QWidget* w) {
    return w->mapToGlobal(w->rect().center());
}

// Gives each test a running model with one paired, connected phone and a shown mirror window. The
// link to the phone is named "p" throughout, and later messages of the tests travel on it.
class MirrorEndToEnd : public ::testing::Test {
  protected:
    void SetUp() override {
        // The clicks come from xdotool, so a Qt platform other than xcb is no use even when
        // DISPLAY is set. A skip here leaves model null, and TearDown still runs.
        if (qEnvironmentVariableIsEmpty("DISPLAY") ||
            QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (ctest mirror_end_to_end)";
        auto core = std::make_shared<CoreServices>(dir.path() / "data");
        AppModel::Parts parts;
        parts.services = CoreServices::make(core);
        // The computer gives loopback as its address, the same one the viewer is limited to below,
        // so pairing and video do not depend on the machine's network.
        parts.services.primaryIPv4 = [] { return std::optional<std::string>("127.0.0.1"); };
        parts.defaults = std::make_shared<MemoryDefaults>();
        parts.screen = monitorSemMotor(parts.defaults);
        parts.diagnostico = [this](std::string_view text) { journal->add(std::string(text)); };
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        parts.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
        };
        // Kept in a local as well as in the parts: the mirror can be wired only after the model
        // exists, and by then the parts have been moved away.
        auto extensions = std::make_shared<DesktopExtensions>();
        parts.extensions = extensions;
        model = std::make_unique<AppModel>(std::move(parts));
        MirrorDriver::Arredores espelho;
        // These callbacks hold the bare model pointer and ask it anew at each call, so they see
        // the server and the peers as they are then, not as they were before start().
        espelho.server = [m = model.get()] { return m->server(); };
        espelho.peers = [m = model.get()] { return m->peers(); };
        espelho.log = [this](const std::string& line) { journal->add(line); };
        // Copied at this moment. A derived fixture that wants its own sink must set the member
        // before it calls this SetUp.
        espelho.sumidouro = sumidouro;
        espelho.makeViewer = [](const std::string& id, mirror::MirrorViewer::EventHandler on) {
            mirror::MirrorViewer::Options options;
            options.localAddresses = {"127.0.0.1"};
            return mirror::MirrorViewer::create(id, std::move(on), options);
        };
        extensions->ligarEspelho(std::move(espelho));
        driver = extensions->espelho();
        // Started only once the extensions are wired, and the wait below matters because the phone
        // can connect only to a server that is running.
        model->start();
        ASSERT_TRUE(esperar([&] { return model->status().kind == ServerStatus::Kind::running; }));

        // The order is that of a real pairing: the invitation must be open before the phone scans
        // its address, the link and the hello come before the pair request, and the model can
        // answer only a request it already holds.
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
        // Read through chamar so that the event loop turns while the phone waits for the answer.
        ASSERT_EQ(chamar(phone, {{"op", "recv"}, {"id", "p"}, {"timeout", 10}})["message"]["type"],
                  "pair.result");
        // The phone having its result is not enough: the tests need the model's peer list to offer
        // this device as a mirror target, which may come on a later turn of the loop.
        ASSERT_TRUE(
            esperar([&] { return AlvoDoEspelho::pedido(deviceId, model->peers()).has_value(); }));
        // The phone answers the computer's heartbeat while the test looks elsewhere,
        // however long a loaded machine makes that.
        ASSERT_EQ(phone.call({{"op", "keepalive"}, {"id", "p"}, {"every", 5}}).value("ok", false),
                  true);

        window = std::make_unique<MirrorWindow>(model.get(), *driver);
        window->move(0, 0);
        window->resize(480, 720);
        window->show();
        ASSERT_TRUE(esperar([&] { return window->isVisible(); }));
        // isVisible is true as soon as show() returns, before the X server has mapped and painted
        // the window. The pause gives it time for that, so that the first clicks land on laid-out
        // widgets.
        pausa(300);
    }

    void TearDown() override {
        // The window was built on the model and the driver, so it goes before the model stops.
        // After a skip there is no model, hence the test for null.
        window.reset();
        if (model)
            model->stop();
    }

    // The next message of that type the phone reads; others read meanwhile are kept.
    Json proxima(const std::string& type, double timeout = 10) {
        // Each read has its own timeout, so the count is a second limit: a link that keeps sending
        // heartbeats or other messages ends the search after 200 reads.
        for (int i = 0; i < 200; ++i) {
            const Json got = chamar(phone, {{"op", "recv"}, {"id", "p"}, {"timeout", timeout}});
            // The failed read itself is returned. It has no "payload", so the caller's check fails
            // and can print why: a timeout, a closed link or an error.
            if (got.contains("timeout") || got.contains("eof") || got.contains("error"))
                return got;
            if (!got.contains("message"))
                continue;  // heartbeats
            if (got["message"]["type"] == type)
                return got["message"];
            // Kept rather than dropped, so that a test can later show that a message of some type
            // did not arrive unnoticed.
            lidas.push_back(got["message"]);
        }
        return {};
    }

    // Searches only the messages that were passed over. One that proxima returned as its match is
    // not among them.
    std::vector<Json> lidasDoTipo(const std::string& type) const {
        std::vector<Json> out;
        for (const Json& m : lidas)
            if (m["type"] == type)
                out.push_back(m);
        return out;
    }

    // Requested through the window's button, accepted, offered and live.
    void aoVivo() {
        QWidget* pedir = visivel<QWidget>(*window, "requestButton");
        ASSERT_TRUE(pedir);
        foto("mirror-idle");
        const QPoint p = centro(pedir);
        // A real click through the X server, so the button, its layout and its signal are tested
        // together, not just the driver.
        xdotool({"mousemove", QString::number(p.x()), QString::number(p.y()), "click", "1"});
        const Json request = proxima("mirror.request");
        ASSERT_TRUE(request.contains("payload")) << request.dump();
        ASSERT_EQ(request["payload"]["source"], "screen") << request.dump();
        // The computer's side picks this id, and the messages about this mirror carry it. A second
        // call replaces it with the new request's id.
        mirrorId = request["payload"]["mirrorId"];
        EXPECT_EQ(request["payload"]["maxLongSide"], 1280);
        ASSERT_EQ(driver->mirror().phase, MirrorState::Phase::requesting());
        pausa(200);
        foto("mirror-requesting");
        phone.call({{"op", "send"},
                    {"id", "p"},
                    {"type", "mirror.response"},
                    {"payload", {{"mirrorId", mirrorId}, {"accept", true}}}});
        // Stops at the negotiating phase. What offer follows is up to the test: a real one,
        // garbage, or none before the link drops.
        ASSERT_TRUE(
            esperar([&] { return driver->mirror().phase == MirrorState::Phase::negotiating(); }));
    }

    // The order of the members matters: they are destroyed from last to first, so the window goes
    // before the model, and the model before the journal and the folder that its callbacks use.
    quorveline::testing::TempDir dir;
    std::shared_ptr<SharedJournal> journal = std::make_shared<SharedJournal>();
    std::unique_ptr<AppModel> model;
    // Not owned here: it comes from the extensions object handed to the model, and is null until
    // SetUp has wired it.
    MirrorDriver* driver = nullptr;
    PythonPeer phone;
    std::string deviceId;
    std::string mirrorId;
    std::unique_ptr<MirrorWindow> window;
    std::vector<Json> lidas;
    // Null: the driver's own sink that never connects.
    std::shared_ptr<SumidouroDaCameraPort> sumidouro;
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
    // The signalling step reads the same link as proxima and hands back the messages it had no use
    // for. Adding them to lidas keeps the later checks for unwanted messages complete.
    for (const Json& m : signal["others"])
        lidas.push_back(m);
    ASSERT_TRUE(esperar([&] { return driver->mirror().phase == MirrorState::Phase::live(); }));
    EXPECT_TRUE(journal->contains("espelhamento aceito; aguardando a oferta"));

    // The window's video view shows the phone's rate.
    ASSERT_TRUE(
        esperar([&] { return window->videoView() && window->videoView()->framesRecebidos() > 0; }));
    // The first second is left out, so that the start of the stream does not lower the measured
    // rate.
    pausa(1000);
    // Both counters are read before and after the same five seconds, so the window is compared
    // with what the phone really sent. With 150 frames sent, 30 a second, the view must have
    // received at least 135, or 27 a second.
    const long antes = window->videoView()->framesRecebidos();
    const int enviadosAntes = chamar(phone, {{"op", "mirror_status"}})["frames"];
    pausa(5000);
    const double porSegundo = (window->videoView()->framesRecebidos() - antes) / 5.0;
    const double enviadosPorSegundo =
        (chamar(phone, {{"op", "mirror_status"}})["frames"].get<int>() - enviadosAntes) / 5.0;
    EXPECT_GE(porSegundo, enviadosPorSegundo * 0.9) << "the phone sent " << enviadosPorSegundo;
    // The fixed floor applies only when the phone itself came near 30. On a loaded machine where
    // it sends 12 a second, the check above asks for 10.8 and this one is skipped.
    if (enviadosPorSegundo >= 28) {
        EXPECT_GE(porSegundo, 25);
    }
    EXPECT_EQ(window->videoView()->tamanhoRecebido(), QSize(720, 1280));
    // The picture is scaled off the main thread to the view's size, aspect kept.
    const QSize desenhado = window->videoView()->ultimoQuadro().size();
    // The box is in device pixels, since the picture is scaled for the screen's real resolution.
    // It must fit inside and touch the box in at least one direction: a picture smaller both ways
    // would have been scaled too far.
    const QSize caixa = window->videoView()->size() * window->videoView()->devicePixelRatioF();
    EXPECT_TRUE(desenhado.width() <= caixa.width() && desenhado.height() <= caixa.height() &&
                (desenhado.width() == caixa.width() || desenhado.height() == caixa.height()))
        << desenhado.width() << "x" << desenhado.height() << " in " << caixa.width() << "x"
        << caixa.height();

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
    // Without the focus the key below would go elsewhere, and finding no input on the phone's side
    // would prove nothing.
    xdotool({"windowfocus", "--sync", QString::number(window->winId())});
    xdotool({"mousemove", QString::number(meio.x()), QString::number(meio.y()), "click", "1"});
    xdotool({"key", "a"});

    QWidget* controlar = visivel<QWidget>(*window, "controlButton");
    ASSERT_TRUE(controlar);
    const QPoint c = centro(controlar);
    xdotool({"mousemove", QString::number(c.x()), QString::number(c.y()), "click", "1"});
    const Json controlRequest = proxima("control.request");
    ASSERT_TRUE(controlRequest.contains("payload")) << controlRequest.dump();
    ASSERT_EQ(controlRequest["payload"]["mirrorId"], mirrorId) << controlRequest.dump();
    // Messages on one link arrive in order, so anything the earlier click and key had sent would
    // have been read before the control request and kept in lidas.
    EXPECT_TRUE(lidasDoTipo("control.input").empty());
    const std::string controlId = controlRequest["payload"]["controlId"];
    ASSERT_TRUE(esperar([&] { return achar<QLabel>(*window, "controlWaiting") != nullptr; }));
    EXPECT_EQ(achar<QLabel>(*window, "statusLine")->text().toStdString(),
              "Esperando o aparelho autorizar o controle");
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "control.response"},
                {"payload", {{"controlId", controlId}, {"accept", true}}}});
    // The input layer appears only after the phone has accepted, so its presence marks control as
    // active.
    ASSERT_TRUE(esperar([&] { return window->inputView() != nullptr; }));
    pausa(300);
    foto("mirror-control");

    // Where a point of the input layer lands in the 720×1280 picture.
    MirrorInputView* input = window->inputView();
    const QSize vista = input->size();
    // The picture is centred with its aspect kept. In a view of 480 × 600 the scale is min(0.667,
    // 0.469) = 0.46875, the picture 337.5 × 600, with 71.25 pixels free on the left and none on
    // top. The middle, (240, 300), then gives 168.75 / 337.5 = 0.5 across and 0.5 down.
    const double escala = std::min(vista.width() / 720.0, vista.height() / 1280.0);
    const double esquerda = (vista.width() - 720 * escala) / 2;
    const double topo = (vista.height() - 1280 * escala) / 2;
    // Positions go to the phone as fractions of the picture from 0 to 1, so they hold whatever
    // size the window has.
    auto esperado = [&](QPoint local) {
        return std::pair((local.x() - esquerda) / (720 * escala),
                         (local.y() - topo) / (1280 * escala));
    };
    auto global = [&](QPoint local) { return input->mapToGlobal(local); };
    auto mover = [&](QPoint local) {
        const QPoint g = global(local);
        xdotool({"mousemove", QString::number(g.x()), QString::number(g.y())});
    };
    // Takes the next control.input and insists on one event in it, so each gesture below is
    // matched with its own message. On a failure it gives an empty object, and the caller's test
    // of "kind" then fails instead of reading a missing payload.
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

    // Off the centre by different amounts and in different directions, so that swapped or mirrored
    // axes would show. In a 480 × 600 view it is about 0.559 across and 0.45 down.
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
    // Five steps of (16, 40) pixels, the last one exactly on the end point. The pause after each
    // lets the view handle that move by itself and adds up to 150 ms, which leaves slack over the
    // 100 ms asked for below.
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
    // y grows downwards, so a positive difference is a finger moving down. The tight tolerance
    // holds because the distance is a fixed share of the picture, not a count of the view's
    // pixels.
    EXPECT_NEAR(roda["path"][1]["y"].get<double>() - roda["path"][0]["y"].get<double>(), 0.1, 1e-9);

    xdotool({"key", "Return", "BackSpace", "Escape", "shift+a"});
    // A braced list is evaluated from left to right, so the four reads keep the order of the keys.
    // The shift key sends no event of its own; it only turns the letter into "A".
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
    // Control has no message of its own here: it ends because its mirror did, and its stop reason
    // says so.
    EXPECT_EQ(driver->control().phase,
              ControlState::Phase::stopped(ControlStopReason::mirrorEnded));
    pausa(300);
    QLabel* summary = visivel<QLabel>(*window, "summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->text().toStdString(),
              "O Android encerrou o espelhamento quando a tela bloqueou. Desbloqueie o aparelho e "
              "clique em Espelhar.");
    foto("mirror-locked");
    // Gives an unwanted control.stop one second to arrive. A timeout holds no message and passes;
    // the check on lidas below covers what was read earlier.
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
    // The computer must report the bad offer to the phone as well, not only fail on its own side.
    const Json stop = proxima("mirror.stop");
    ASSERT_TRUE(stop.contains("payload")) << stop.dump();
    EXPECT_EQ(stop["payload"]["mirrorId"], mirrorId) << stop.dump();
    EXPECT_EQ(stop["payload"]["reason"], "error");
    ASSERT_TRUE(esperar([&] { return !driver->mirror().phase.running(); }));
    pausa(200);
    QLabel* summary = visivel<QLabel>(*window, "summary");
    ASSERT_TRUE(summary);
    EXPECT_EQ(summary->text().toStdString(),
              "A conexão de vídeo com o aparelho não se estabeleceu.");
    foto("mirror-failed");

    // Asked again with one click, the phone's control link drops meanwhile.
    aoVivo();
    // No stop message comes before this, so the driver has to learn of the loss from the link
    // itself. The phase is compared together with its text, so another kind of failure would not
    // pass.
    phone.call({{"op", "close"}, {"id", "p"}});
    ASSERT_TRUE(esperar([&] {
        return driver->mirror().phase == MirrorState::Phase::failed("o aparelho saiu da rede");
    }));
}

#ifdef QUORVELINE_CAMERA_BINARY
// The build gives the provider's path. Without it the pointer is null, and the camera test still
// compiles and skips itself.
constexpr const char* kProvedorDaCamera = QUORVELINE_CAMERA_BINARY;
#else
constexpr const char* kProvedorDaCamera = nullptr;
#endif

// One side process of the camera test, stopped by its PID.
struct Processo {
    // Held by pointer because a QProcess can be neither copied nor moved. This lets a Processo be
    // replaced by a fresh one, as the reader is for each reading.
    std::unique_ptr<QProcess> p = std::make_unique<QProcess>();

    // Asks first and forces after five seconds; the second wait lets the killed process be
    // collected. One that never started counts as not running, so this may be called after a skip.
    void parar() {
        if (p->state() == QProcess::NotRunning)
            return;
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
};

// Mean channel values in the byte order of a BGRA pixel. A braced list therefore starts with blue.
struct Bgra {
    double b = 0, g = 0, r = 0;
};

// A camera mirror fed to the virtual camera: the phone's picture goes through
// the real sink into a real provider, whose PipeWire node pipewiresrc reads.
class CameraEndToEnd : public MirrorEndToEnd {
  protected:
    // The size of the picture asked of the node. The frame length, the row stride and the areas
    // measured in the test all rest on it.
    static constexpr int kLargura = 1280;
    static constexpr int kAltura = 720;

    void SetUp() override {
        // The base checks this too, but its SetUp runs last here. Testing first avoids starting
        // five programs for a test that will be skipped.
        if (qEnvironmentVariableIsEmpty("DISPLAY") ||
            QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs an X server (ctest mirror_end_to_end)";
        if (!kProvedorDaCamera)
            GTEST_SKIP() << "built without the camera provider";
        for (const char* tool :
             {"dbus-daemon", "pipewire", "wireplumber", "pw-cli", "gst-launch-1.0"})
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << "missing " << tool;
        runtime = dir.path() / "run";
        std::filesystem::create_directories(runtime);
        std::filesystem::permissions(runtime, std::filesystem::perms::owner_all);
        const QString run = QString::fromStdString(runtime.string());
        // Both variables point the child programs at the private folder, so they meet on this
        // test's PipeWire and not on one the user may be running.
        ambiente.insert(QStringLiteral("XDG_RUNTIME_DIR"), run);
        ambiente.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), run);

        // wireplumber needs a session bus: one of this test's own.
        barramento.p->setProgram(QStringLiteral("dbus-daemon"));
        // Started by hand and not through iniciar, which sends the output to the log: the address
        // is read from its standard output. Without forking it stays the child that parar can
        // stop.
        barramento.p->setArguments({"--session", "--nofork", "--nopidfile", "--print-address=1"});
        barramento.p->start();
        ASSERT_TRUE(barramento.p->waitForReadyRead(10000)) << "dbus-daemon gave no address";
        // Each program gets a copy of the environment when it starts, so the bus address must be
        // in it before wireplumber does.
        ambiente.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                        QString::fromUtf8(barramento.p->readLine().trimmed()));

        iniciar(pipewire, "pipewire", {});
        // The socket must exist before the next two programs start, since both are clients of this
        // PipeWire.
        ASSERT_TRUE(esperar([&] { return std::filesystem::exists(runtime / "pipewire-0"); }, 10000))
            << registro();
        iniciar(wireplumber, "wireplumber", {});
        iniciar(provedor, QString::fromUtf8(kProvedorDaCamera), {});
        ASSERT_TRUE(esperar(
            [&] {
                // Both ends are needed: the node, for the reader, and the socket, for the sink.
                // The quotes in the search make the whole name match, not just a part of a longer
                // one.
                return pwCli().contains("\"quorveline-camera\"") &&
                       std::filesystem::exists(runtime / "quorveline" / "camera.sock");
            },
            10000))
            << "the provider's node never appeared\n"
            << registro();

        // The sink finds the provider through this process's runtime folder.
        antigoRuntime = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", run.toUtf8());
        // Made after the folder variable is set and before the base SetUp, which copies this
        // pointer into the driver's surroundings.
        sumidouro = std::make_shared<SumidouroDoEspelho>();
        MirrorEndToEnd::SetUp();
    }

    void TearDown() override {
        MirrorEndToEnd::TearDown();
        sumidouro.reset();
        // Stopped only after the window and the model, and in the reverse order of their start, so
        // that clients go before PipeWire and the bus goes last.
        for (Processo* p : {&leitor, &provedor, &wireplumber, &pipewire, &barramento})
            p->parar();
        if (!antigoRuntime.isNull())
            qputenv("XDG_RUNTIME_DIR", antigoRuntime);
        else
            qunsetenv("XDG_RUNTIME_DIR");
    }

    // All programs started here append both output channels to one log, which registro prints when
    // a check fails. The environment and the redirection must be set before start() to have an
    // effect.
    void iniciar(Processo& processo, const QString& programa, const QStringList& args) {
        processo.p->setProcessEnvironment(ambiente);
        processo.p->setStandardOutputFile(QString::fromStdString((runtime / "log").string()),
                                          QIODevice::Append);
        processo.p->setProcessChannelMode(QProcess::MergedChannels);
        processo.p->start(programa, args);
        ASSERT_TRUE(processo.p->waitForStarted(5000)) << programa.toStdString();
    }

    QString pwCli() {
        QProcess ls;
        ls.setProcessEnvironment(ambiente);
        ls.start(QStringLiteral("pw-cli"), {QStringLiteral("ls"), QStringLiteral("Node")});
        // If pw-cli cannot run or gives nothing in time, the text holds no node name and the
        // caller simply polls again.
        ls.waitForFinished(5000);
        return QString::fromUtf8(ls.readAllStandardOutput());
    }

    // A log that does not exist yet gives an empty text, so this may be used in any failure
    // message.
    std::string registro() const {
        std::ifstream in(runtime / "log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // The last of a few pictures pipewiresrc reads from the node, as BGRA rows.
    std::string lerDoNo(int quadros = 10) {
        const auto arquivo = runtime / "node.raw";
        // Removed so that a reader that writes nothing cannot leave the picture of an earlier call
        // to be taken for a new one.
        std::filesystem::remove(arquivo);
        leitor = Processo{};
        // The pipeline ends by itself after the given number of buffers. The caps fix the format
        // and the size, and with no scaler in between the node has to deliver exactly that.
        iniciar(leitor, QStringLiteral("gst-launch-1.0"),
                {"-q", "pipewiresrc", "target-object=quorveline-camera",
                 QStringLiteral("num-buffers=%1").arg(quadros), "!",
                 QStringLiteral("video/x-raw,format=BGRA,width=%1,height=%2")
                     .arg(kLargura)
                     .arg(kAltura),
                 "!", "filesink", QString::fromStdString("location=" + arquivo.string())});
        // The event loop goes on meanwhile: the mirror's events land on it.
        if (!esperar([&] { return leitor.p->state() == QProcess::NotRunning; }, 20000)) {
            ADD_FAILURE() << "pipewiresrc read nothing\n" << registro();
            return {};
        }
        EXPECT_EQ(leitor.p->exitCode(), 0) << registro();
        std::ifstream in(arquivo, std::ios::binary);
        std::string todos(std::istreambuf_iterator<char>(in), {});
        // One picture is 1280 × 720 × 4 = 3,686,400 bytes. Ten make 36,864,000, and the last
        // starts at byte 33,177,600. A total that is no whole multiple means a cut-off or
        // differently sized picture and is refused.
        const std::size_t um = std::size_t(kLargura) * kAltura * 4;
        if (todos.size() < um || todos.size() % um != 0) {
            ADD_FAILURE() << "read " << todos.size() << " bytes";
            return {};
        }
        return todos.substr(todos.size() - um);
    }

    // The mean colour of a rectangle that includes x0 and y0 but not x1 and y1. It must not be
    // empty, as the sums are divided by its area.
    static Bgra media(const std::string& quadro, int x0, int y0, int x1, int y1) {
        Bgra soma;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                // Rows follow each other without padding: pixel (640, 11) lies at (11 × 1280 +
                // 640) × 4 = 58,880. The cast to unsigned keeps values above 127 from turning
                // negative.
                const auto* px =
                    reinterpret_cast<const unsigned char*>(quadro.data()) + (y * kLargura + x) * 4;
                soma.b += px[0];
                soma.g += px[1];
                soma.r += px[2];
            }
        const double n = double(x1 - x0) * (y1 - y0);
        return {soma.b / n, soma.g / n, soma.r / n};
    }

    std::filesystem::path runtime;
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    QByteArray antigoRuntime;
    Processo barramento, pipewire, wireplumber, provedor, leitor;
};

// Takes the expected colour as red, green, blue, while Bgra starts with blue. EXPECT rather than
// ASSERT, so that a wrong colour shows all its channels.
void perto(const Bgra& got, double r, double g, double b, double tolerancia, const char* onde) {
    EXPECT_NEAR(got.r, r, tolerancia) << onde;
    EXPECT_NEAR(got.g, g, tolerancia) << onde;
    EXPECT_NEAR(got.b, b, tolerancia) << onde;
}

TEST_F(CameraEndToEnd, ThePhonesCameraReachesThePipeWireNodeFittedAndThePlaceholderReturns) {
    // Started on the driver directly; the window's button asks for the screen, as the other tests
    // check.
    driver->startMirror(deviceId, MirrorQuality::automatic, MirrorSource::camera,
                        MirrorFacing::front);
    const Json request = proxima("mirror.request");
    ASSERT_TRUE(request.contains("payload")) << request.dump();
    ASSERT_EQ(request["payload"]["source"], "camera") << request.dump();
    mirrorId = request["payload"]["mirrorId"];
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "mirror.response"},
                {"payload", {{"mirrorId", mirrorId}, {"accept", true}}}});
    ASSERT_TRUE(
        esperar([&] { return driver->mirror().phase == MirrorState::Phase::negotiating(); }));

    // A phone held upright whose camera sees one solid colour.
    const int cor[3] = {40, 160, 200};
    const Json offered = chamar(phone, {{"op", "mirror_offer"},
                                        {"id", "p"},
                                        {"mirror_id", mirrorId},
                                        {"width", 720},
                                        {"height", 1280},
                                        {"colour", {cor[0], cor[1], cor[2]}}});
    ASSERT_TRUE(offered.value("ok", false)) << offered.dump();
    const Json signal = chamar(phone, {{"op", "mirror_signal"}, {"id", "p"}, {"timeout", 15}});
    ASSERT_EQ(signal["state"], "connected") << signal.dump();
    ASSERT_TRUE(esperar([&] { return driver->mirror().phase == MirrorState::Phase::live(); }));
    // Being live is not enough: this line in the journal tells that the track has been handed to
    // the virtual camera, without which the node would have no phone picture to show.
    ASSERT_TRUE(esperar([&] {
        return journal->contains("câmera virtual alimentada pela trilha do celular");
    })) << registro();
    ASSERT_TRUE(esperar(
        [&] { return window->videoView() && window->videoView()->framesRecebidos() > 10; }));
    // The window shows the same colour, scaled in the decoder's planes.
    const QImage naJanela = window->videoView()->ultimoQuadro();
    ASSERT_FALSE(naJanela.isNull());
    // The middle lies far from the time stamp in the top rows, so it shows the plain colour. The
    // tolerance of 10 leaves room for the colour conversion and the lossy video coding.
    const QRgb meio = naJanela.pixel(naJanela.width() / 2, naJanela.height() / 2);
    perto({double(qBlue(meio)), double(qGreen(meio)), double(qRed(meio))}, cor[0], cor[1], cor[2],
          10, "the window's picture");

    // 720 × 1280 fitted into 1280 × 720: 405 × 720 in the middle (columns
    // 437.5 to 842.5), black beside it.
    const std::string quadro = lerDoNo();
    ASSERT_FALSE(quadro.empty());
    perto(media(quadro, 480, 60, 800, 700), cor[0], cor[1], cor[2], 10, "the picture");
    // Ends before the edge at 437.5, whose column may mix picture and black, so the tolerance can
    // stay at 2. The right bar starts at 844 for the same reason.
    perto(media(quadro, 0, 0, 436, 720), 0, 0, 0, 2, "the left bar");
    perto(media(quadro, 844, 0, 1280, 720), 0, 0, 0, 2, "the right bar");
    // Narrow strips that begin 1.5 columns inside the picture. One shifted or scaled by a few
    // columns would bring black into the mean of one of them, which the wide area above would not
    // notice.
    perto(media(quadro, 439, 300, 444, 400), cor[0], cor[1], cor[2], 10, "the left edge");
    perto(media(quadro, 836, 300, 841, 400), cor[0], cor[1], cor[2], 10, "the right edge");
    // Upright: the phone's time stamp lies in its top 32 rows (18 here), and
    // the blocks of its highest bits are dark (luma 16).
    EXPECT_LT(media(quadro, 640, 11, 720, 16).g, 80) << "the stamp's top row is not on top";
    // The same columns at the other end must be plain colour. An upside-down picture would have
    // the stamp here and fail both this check and the one above.
    perto(media(quadro, 640, 704, 720, 716), cor[0], cor[1], cor[2], 10, "the bottom rows");
    // This log holds the output of the side programs, not the app's journal, so the line shows
    // that the connection was seen outside the app as well.
    EXPECT_NE(registro().find("cliente do sink encontrado"), std::string::npos) << registro();

    // The phone stops: the sink lets go and the node draws its placeholder again.
    phone.call({{"op", "send"},
                {"id", "p"},
                {"type", "mirror.stop"},
                {"payload", {{"mirrorId", mirrorId}, {"reason", "user"}}}});
    ASSERT_TRUE(esperar([&] { return !driver->mirror().phase.running(); }));
    // Checked at once, with no further turn of the event loop: the sink must already be released
    // when the mirror stops running.
    EXPECT_FALSE(sumidouro->conectado());
    chamar(phone, {{"op", "mirror_close"}});
    // A second, fresh reading of the same node at the same size, which also shows that the node
    // outlives the sink's connection.
    const std::string espera = lerDoNo();
    ASSERT_FALSE(espera.empty());
    // The tolerance is only 1 because no video coding lies between the placeholder and the node.
    // The second area is the four pixels around the centre, columns 639 and 640 of rows 359 and
    // 360.
    perto(media(espera, 0, 0, 10, 10), 18, 18, 26, 1, "the placeholder's background");
    perto(media(espera, 639, 359, 641, 361), 143, 133, 245, 1, "the placeholder's lens");
}

}  // namespace
}  // namespace quorveline::app
