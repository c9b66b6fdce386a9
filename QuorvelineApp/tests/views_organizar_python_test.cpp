// The arrangement window over the real control server with a computer and a
// phone written in Python: a drag on the stage reaches the computer as one
// "drag.arrange", and a colour picked in the popup reaches the phone placed
// at that edge as "drag.color".
#include <gtest/gtest.h>

#include <QComboBox>
#include <QGuiApplication>
#include <QTest>

#include "QuorvelineApp/design/menu_item_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/core_services.h"
#include "QuorvelineApp/shell/paredes_da_mesa.h"
#include "QuorvelineApp/shell/telas_x11.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineApp/views/organizar/lista_do_organizar.h"
#include "QuorvelineApp/views/organizar/organizador_de_aparelhos.h"
#include "QuorvelineApp/views/organizar/organizar_aparelhos_view.h"
#include "QuorvelineApp/views/organizar/palco_view.h"
#include "QuorvelineApp/views/organizar/seletor_de_cor.h"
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

// Fixture that pairs two Python peers, starts the model over a private folder and connects both,
// so a test body begins with the two devices already listed as connected. The tests then drive the
// model or its windows in this process and read what reached each peer, or what the model wrote to
// the journal.
class OrganizarComPythonTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            GTEST_SKIP() << "needs the xcb platform";
        // Pairing comes first because it writes to the same "data" folder that CoreServices is
        // given below; each call returns the device id the tests use later as a key.
        computadorId = confiar(computador, "Estúdio", Platform::macos);
        celularId = confiar(celular, "Pixel", Platform::android);
        AppModel::Parts parts;
        parts.services = CoreServices::make(std::make_shared<CoreServices>(dir.path() / "data"));
        parts.defaults = std::make_shared<MemoryDefaults>();
        parts.screen = monitorSemMotor(parts.defaults);
        // Diagnostics go to the shared journal instead of a file, and the tests match those lines
        // to learn what the model decided without sending.
        parts.diagnostico = [this](std::string_view text) { log->add(std::string(text)); };
        parts.iniciarDiagnostico = [] {};
        parts.hostName = "estacao";
        parts.defaultDownloads = [this] {
            return std::optional<std::filesystem::path>(dir.path() / "Recebidos");
        };
        model = std::make_unique<AppModel>(std::move(parts));
        // The walls of the private X server, as the application measures them:
        // a placement along a wall is sent in millimetres of that wall.
        paredes = std::make_unique<ParedesDaMesa>(
            [] { return telasDoX11(); },
            [this](const ParedesMedidas& m) { model->setParedesDoArranjo({m.emMm}); });
        // Checked straight after construction, with no event loop turn between, so the first
        // measurement has to arrive from the constructor itself. A placement in millimetres needs
        // these walls.
        ASSERT_FALSE(model->paredesDoArranjo().telas.empty());
        model->start();
        // The peers connect to the port in the status, so nothing may call ligar before the server
        // is running.
        ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
        ligar(computador, {{"platform", "macos"},
                           {"capabilities", Json::array({"drag", "drag.computer", "drag.color"})}});
        ligar(celular, {{"capabilities", Json::array({"files.receive", "drag", "drag.color"})}});
        ASSERT_TRUE(waitUntil([&] { return model->aparelhosDoArranjo().size() == 2; }));
        // Two rows do not prove two sessions: a paired device keeps its row while it is away, with
        // conectado false. Hence this second wait.
        ASSERT_TRUE(waitUntil([&] {
            const auto linhas = model->aparelhosDoArranjo();
            return std::ranges::all_of(linhas, [](const auto& l) { return l.conectado; });
        }));
    }
    // Runs even when SetUp skipped or failed early, so the model may be null. The view and the
    // walls both reach into the model and go before it stops.
    void TearDown() override {
        view.reset();
        paredes.reset();
        if (model)
            model->stop();
    }
    std::string confiar(PythonPeer& peer, const std::string& nome, Platform plataforma) {
        const Json identity = peer.call({{"op", "identity"}});
        TrustedPeer trusted;
        trusted.deviceId = identity["device_id"];
        trusted.fingerprint = DeviceIdentifier::base64URLEncode(
            quorveline::testing::bytesFromHex(identity["fingerprint_hex"]));
        trusted.displayName = nome;
        trusted.platform = plataforma;
        {
            // The block closes this store before anyone else opens the folder, and the wait makes
            // sure the entry is on disk by then. The second device is added to what the first call
            // left there.
            TrustStore seeded(dir.path() / "data");
            seeded.add(trusted);
            EXPECT_TRUE(seeded.waitUntilWritten()) << "the paired phone was not written";
        }
        return trusted.deviceId;
    }
    // Opens the session "p" on the peer and announces its fields in the hello. It can be called
    // again after a close. A failed assertion leaves only this function, so the caller continues
    // to its own waits.
    void ligar(PythonPeer& peer, Json campos) {
        ASSERT_EQ(peer.call({{"op", "connect"}, {"id", "p"}, {"port", model->status().port}})
                      .value("ok", false),
                  true);
        peer.call({{"op", "hello"}, {"id", "p"}, {"fields", std::move(campos)}});
    }
    // Every message of that type the peer receives within the time given.
    std::vector<Json> recebidas(PythonPeer& peer, const std::string& tipo, double segundos) {
        // Reads for the whole window even after a match, so a caller can assert that exactly one
        // message came, or none. Messages of other types read meanwhile are dropped and cannot be
        // asked for later.
        std::vector<Json> lista;
        const auto fim = std::chrono::steady_clock::now() +
                         std::chrono::milliseconds(static_cast<int>(segundos * 1000));
        while (std::chrono::steady_clock::now() < fim) {
            // The model runs in this same thread's event loop; without pumping it here, queued
            // work would not advance while the peer is being polled.
            pumpEvents();
            const Json got = peer.call({{"op", "recv"}, {"id", "p"}, {"timeout", 0.05}});
            // A reply without a frame type counts as 0 and is passed over, and "message" is looked
            // up only once the type is known to be 1.
            if (got.value("frame_type", 0) == 1 && got["message"]["type"] == tipo)
                lista.push_back(got["message"]["payload"]);
        }
        return lista;
    }

    // Declared first and so destroyed last: the folder outlives the model that works in it. The
    // journal, too, stands before the model whose diagnostics write to it.
    quorveline::testing::TempDir dir;
    PythonPeer computador;
    PythonPeer celular;
    std::string computadorId;
    std::string celularId;
    std::shared_ptr<SharedJournal> log = std::make_shared<SharedJournal>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<ParedesDaMesa> paredes;
    std::unique_ptr<OrganizarAparelhosView> view;
};

// The menu offers the arrangement once a connected phone has drag on, with
// the count of drag targets no edge leads to: the computer until it is placed
// (a lone phone is reached by every edge).
TEST_F(OrganizarComPythonTest, TheMenuOffersTheArrangementWithTheDevicesWithoutAnEdge) {
    std::vector<std::string> abertas;
    MenuActions actions;
    actions.openWindow = [&](const std::string& id) { abertas.push_back(id); };
    actions.clock = std::make_shared<ManualClock>();
    MenuContent menu(*model, actions);
    menu.rebuild();
    MenuItemButton* linha = menu.row(QStringLiteral("Organizar aparelhos…"));
    ASSERT_NE(linha, nullptr);
    EXPECT_EQ(linha->trailingText(), QStringLiteral("1 aparelho sem borda"));
    menu.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    menu.grab().save(QStringLiteral("menu-organizar-aparelhos.png"));
    QTest::mouseClick(linha, Qt::LeftButton);
    EXPECT_EQ(abertas, std::vector<std::string>{"organizar-aparelhos"});

    // With drag off for both, the row goes.
    model->definirArrasto(celularId, false);
    model->definirArrasto(computadorId, false);
    // The row is looked up afresh after a rebuild; the pointer taken earlier belongs to the
    // previous contents.
    menu.rebuild();
    EXPECT_EQ(menu.row(QStringLiteral("Organizar aparelhos…")), nullptr);
}

TEST_F(OrganizarComPythonTest, ADragReachesTheComputerAndAColourThePhone) {
    view = std::make_unique<OrganizarAparelhosView>(*model, [] {});
    view->resize(1100, 900);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    PalcoView* palco = view->palco();
    // The figure's rectangle is read next, and it must be at its final place or the press would
    // miss it.
    palco->terminarAnimacao();
    // Drained before the drag: the placement must come from it alone.
    recebidas(computador, "drag.arrange", 0.3);

    const QPoint de = palco->retanguloDaFigura(computadorId).center().toPoint();
    // The drop point lies 200 pixels left of the stage's middle: on a stage 1100 wide, x = 350.
    const QPoint ate(palco->width() / 2 - 200, 240);
    QTest::mousePress(palco, Qt::LeftButton, {}, de);
    QTest::mouseMove(palco, de + QPoint(8, 0));
    QTest::mouseMove(palco, ate);
    QTest::mouseRelease(palco, Qt::LeftButton, {}, ate);
    const auto arranjos = recebidas(computador, "drag.arrange", 1.5);
    // Two moves and a release must still give a single message, so nothing is sent while the
    // figure is in motion.
    ASSERT_EQ(arranjos.size(), 1u);
    EXPECT_EQ(arranjos[0]["side"], "left");
    EXPECT_EQ(arranjos[0]["rev"], 1);
    EXPECT_EQ(arranjos[0]["color"], "white");

    // The phone takes the left edge from the list; then the left edge turns red.
    QComboBox* menu = view->lista()->linha(celularId)->menu();
    // Emits the signal a user's choice would emit, without opening the list.
    menu->activated(menu->findText("Esquerda"));
    pumpEvents();
    ASSERT_EQ(model->arranjo().ladoDe(celularId), DragSide::left);
    BotaoDaCorDaBorda* botao = view->botaoDaCor(DragSide::left);
    QTest::mouseClick(botao, Qt::LeftButton);
    ASSERT_TRUE(botao->seletor());
    QTest::mouseClick(botao->seletor()->amostras()[1], Qt::LeftButton);
    const auto cores = recebidas(celular, "drag.color", 1.5);
    // Only the last colour counts, since taking the edge may already have sent the phone its
    // earlier colour.
    ASSERT_FALSE(cores.empty());
    EXPECT_EQ(cores.back()["color"], "red");
}

TEST_F(OrganizarComPythonTest, ColoursGoOnceAndAClosedComputerGetsItsPlaceWhenItReturns) {
    const Json camposDoComputador = {{"platform", "macos"},
                                     {"capabilities", Json::array({"drag", "drag.computer"})}};
    model->organizacao().colocarNoArranjo(celularId, DragSide::right, 0);
    model->organizacao().pintarBorda(DragSide::right, CorDaBorda::blue);
    const auto cores = recebidas(celular, "drag.color", 1.0);
    ASSERT_FALSE(cores.empty());
    EXPECT_EQ(cores.back()["color"], "blue");
    // Counts by the "color" field: other colours may precede it, but blue itself must arrive once.
    EXPECT_EQ(std::ranges::count(cores, Json("blue"), [](const Json& c) { return c["color"]; }), 1);
    // The same colour again, or another edge's colour, sends the phone nothing.
    model->organizacao().pintarBorda(DragSide::right, CorDaBorda::blue);
    // This green stays on the left edge and reappears below in the journal line for the computer
    // placed there.
    model->organizacao().pintarBorda(DragSide::left, CorDaBorda::green);
    EXPECT_TRUE(recebidas(celular, "drag.color", 0.6).empty());

    computador.call({{"op", "close"}, {"id", "p"}});
    // The place must be given only after the model has noticed the close, or it would count as a
    // placement during a live session.
    ASSERT_TRUE(waitUntil([&] {
        const auto linhas = model->aparelhosDoArranjo();
        return std::ranges::any_of(
            linhas, [&](const auto& l) { return l.id == computadorId && !l.conectado; });
    }));
    // False means the placement was not sent now; it is still kept, as the journal line and the
    // later delivery show.
    EXPECT_FALSE(model->organizacao().colocarNoArranjo(computadorId, DragSide::left, 0));
    const std::string esperada = "drag.arrange para " + computadorId +
                                 " fica para a próxima sessão: left, 0.0 mm, rev 1, green";
    EXPECT_TRUE(log->contains(esperada)) << esperada;

    ligar(computador, camposDoComputador);
    const auto arranjos = recebidas(computador, "drag.arrange", 2.0);
    // The kept placement goes out once on return, still with revision 1: delivering it late does
    // not count as a new placement.
    ASSERT_EQ(arranjos.size(), 1u);
    EXPECT_EQ(arranjos[0]["side"], "left");
    EXPECT_EQ(arranjos[0]["rev"], 1);
}

TEST_F(OrganizarComPythonTest, PlacementsFromPeersThatMayNotSendThemChangeNothing) {
    const auto enviar = [](PythonPeer& peer, Json carga) {
        carga["screen"] = {{"widthMm", 300}, {"heightMm", 200}};
        peer.call({{"op", "send"}, {"id", "p"}, {"type", "drag.arrange"}, {"payload", carga}});
    };
    // Counts journal lines by how they begin. The colon after the id separates an applied
    // placement from one marked "ignorado".
    const auto linhas = [&](const std::string& inicio) {
        return std::ranges::count_if(log->lines(),
                                     [&](const std::string& l) { return l.starts_with(inicio); });
    };
    const ArranjoDasBordas antes = model->arranjo();
    // Revision 0 and an offset beyond any wall are outside the message's
    // schema: the server drops them before the model sees them.
    enviar(computador, {{"side", "left"}, {"offsetMm", 0}, {"rev", 0}});
    enviar(computador, {{"side", "left"}, {"offsetMm", 1e308}, {"rev", 5}});
    // This one is well formed, so it gets as far as the model, which refuses it because of its
    // sender. Its journal line is the sign that the refusal has happened.
    enviar(celular, {{"side", "left"}, {"offsetMm", 0}, {"rev", 4}});
    ASSERT_TRUE(
        waitUntil([&] { return linhas("drag.arrange de " + celularId + " ignorado") == 1; }));
    EXPECT_EQ(model->arranjo(), antes);

    // The computer's next placement is the first the model applies.
    enviar(computador, {{"side", "left"}, {"offsetMm", 25}, {"rev", 6}});
    ASSERT_TRUE(waitUntil([&] { return linhas("drag.arrange de " + computadorId + ": ") == 1; }));
    // The message speaks from the sender's side, so it is mirrored here: its left is our right,
    // and its offset of 25 becomes -25. The revision is kept as sent.
    EXPECT_EQ(model->arranjo().ladoDe(computadorId), DragSide::right);
    EXPECT_EQ(model->arranjo().computadores.at(computadorId).offsetMm, -25);
    EXPECT_EQ(model->arranjo().computadores.at(computadorId).rev, 6);
}

}  // namespace
}  // namespace quorveline::app
