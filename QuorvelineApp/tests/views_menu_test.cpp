// The tray menu over the real app model and fake services: header, sections,
// rows and their forms, the monitor block, and the popup's and windows' places.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include "QuorvelineApp/design/menu_item_button.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/monitor/cartao_de_oferta.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/ports/camera_ports.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/menu/menu_actions.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineApp/views/menu/menu_popup.h"
#include "QuorvelineApp/views/menu/menu_rules.h"
#include "QuorvelineApp/views/menu/monitor_block.h"
#include "QuorvelineApp/views/menu/transfer_rows.h"
#include "QuorvelineCore/common/clock.h"
#include "QuorvelineCore/screen/screen_channel_offer.h"
#include "fakes/fake_services.h"
#include "support/log_capture.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;

PeerRow peer(const std::string& id, const std::string& name, bool connected,
             std::optional<std::int64_t> battery = std::nullopt,
             Platform platform = Platform::android) {
    PeerRow row;
    row.peer.deviceId = id;
    row.peer.displayName = name;
    row.peer.platform = platform;
    row.isConnected = connected;
    row.batteryLevel = battery;
    return row;
}

// The title is the first connected device's name, or the app's name when none is connected. In the
// case of three devices "Off" is passed over despite its battery level, Pixel gives the title, and
// the two connected ones are counted instead of showing Tab's 90%. While the server is starting,
// the title still names the device and only symbol and text change.
TEST(MenuRules, HeaderFollowsTheServerAndTheDevices) {
    const ServerStatus running{ServerStatus::Kind::running, 52000, {}};
    const struct {
        ServerStatus status;
        std::vector<PeerRow> peers;
        const char* title;
        const char* symbol;
        const char* text;
    } cases[] = {
        {running,
         {},
         "Quorveline",
         "iphone.slash",
         "no ar na porta 52000 — nenhum aparelho pareado"},
        {running,
         {peer("a", "A", false)},
         "Quorveline",
         "iphone.slash",
         "no ar na porta 52000 — nada conectado"},
        {running,
         {peer("a", "Pixel", true)},
         "Pixel",
         "iphone.radiowaves.left.and.right",
         "Mesma rede"},
        {running,
         {peer("a", "Pixel", true, 80)},
         "Pixel",
         "iphone.radiowaves.left.and.right",
         "Mesma rede · 80%"},
        {running,
         {peer("x", "Off", false, 10), peer("a", "Pixel", true), peer("b", "Tab", true, 90)},
         "Pixel",
         "iphone.radiowaves.left.and.right",
         "Mesma rede · 2 aparelhos"},
        {{}, {peer("a", "Pixel", true)}, "Pixel", "arrow.triangle.2.circlepath", "iniciando..."},
        {{ServerStatus::Kind::failed, 0, "porta"},
         {},
         "Quorveline",
         "exclamationmark.triangle",
         "fora do ar"},
    };
    for (const auto& c : cases) {
        const HeaderLook look = headerLook(c.status, c.peers);
        EXPECT_EQ(look.title, QString::fromUtf8(c.title));
        EXPECT_EQ(look.symbol, QString::fromUtf8(c.symbol));
        EXPECT_EQ(look.status, QString::fromUtf8(c.text));
    }
    // A running server alone does not colour the dot: with no device it stays neutral.
    EXPECT_EQ(headerLook(running, {}).dot, Velumbra::Neutral::s600);
}

TEST(MenuRules, PercentCutsTowardZeroAndRecentKeepsThree) {
    // 999 of 1000 is 99.9% and is cut to 99%, so 100% does not appear before the last byte. A
    // total of 0 gives 0% instead of a division by zero, and 12 of 10 is held at 100% and 1.0.
    const struct {
        std::int64_t done, total;
        const char* text;
        double fraction;
    } cases[] = {
        {999, 1000, "99%", 0.999}, {1, 3, "33%", 1.0 / 3}, {5, 0, "0%", 0}, {12, 10, "100%", 1.0}};
    for (const auto& c : cases) {
        TransferRow row;
        row.bytesTransferred = c.done;
        row.totalBytes = c.total;
        EXPECT_EQ(percentText(row), QString::fromLatin1(c.text));
        EXPECT_DOUBLE_EQ(fractionOf(row), c.fraction);
    }
    std::vector<TransferRow> rows(6);
    for (int i = 0; i < 6; ++i) {
        rows[std::size_t(i)].transferId = std::to_string(i);
        rows[std::size_t(i)].status = TransferRow::Completed{};
    }
    // With row 1 active, rows 0, 2, 3, 4 and 5 are finished. The recent list takes three from the
    // front of them, so its second entry is 2, and the active one is found only by
    // activeTransfers.
    rows[1].status = TransferRow::Active{};
    const auto recent = recentTransfers(rows);
    ASSERT_EQ(recent.size(), 3u);
    EXPECT_EQ(recent[0].transferId, "0");
    EXPECT_EQ(recent[1].transferId, "2");
    EXPECT_EQ(activeTransfers(rows).size(), 1u);
}

TEST(MenuRules, BytesInDecimalUnits) {
    // Units go by 1000. Whole KB are rounded, so 1500 gives 2 KB, and 999,600 would round to 1000
    // KB and so becomes 1 MB. MB carry one decimal and GB two, with a comma, and a decimal part of
    // zero is dropped. Zero and negative counts both read "0 KB".
    const struct {
        std::int64_t bytes;
        const char* text;
    } cases[] = {{0, "0 KB"},
                 {-5, "0 KB"},
                 {1, "1 byte"},
                 {999, "999 bytes"},
                 {1000, "1 KB"},
                 {1500, "2 KB"},
                 {999'499, "999 KB"},
                 {999'600, "1 MB"},
                 {12'345'678, "12,3 MB"},
                 {1'000'000, "1 MB"},
                 {1'234'567'890, "1,23 GB"},
                 {3'000'000'000'000, "3 TB"}};
    for (const auto& c : cases)
        EXPECT_EQ(formatarBytes(c.bytes), QString::fromUtf8(c.text)) << c.bytes;
}

TEST(MenuRules, DeviceTextsStayOnOneLine) {
    // Line breaks and control characters turn into visible escapes. Left raw, the direction
    // override in the next check would draw "exe.jpg" backwards, and the name would read as
    // "xgpj.exe". Accents and emoji must pass unchanged.
    EXPECT_EQ(textoDeUmaLinha(std::string("a\nb\tc\x01")), QStringLiteral("a\\nb\\tc\\u{01}"));
    EXPECT_EQ(textoDeUmaLinha(QStringLiteral("x\u202Eexe.jpg\u2066")),
              QStringLiteral("x\\u{202E}exe.jpg\\u{2066}"));
    EXPECT_EQ(textoDeUmaLinha(std::string("Café 📱")), QStringLiteral("Café 📱"));
}

TEST(MenuPlaces, PopupOpensByTheIconAndStaysOnTheScreen) {
    // The popup is centred on the icon: 600 + 12 - 170 = 442. For the icon at 1250 that would give
    // 1092, so it is held at 1280 - 340 = 940. Over a bottom panel its top is 776 - 500 = 276.
    // Without an icon the pointer's 100 - 170 falls below 0 and is held at 0.
    const QRect screen(0, 0, 1280, 800);
    const QSize size(340, 500);
    const struct {
        QRect icon;
        QPoint pointer;
        QPoint expected;
    } cases[] = {
        {QRect(600, 0, 24, 24), {}, QPoint(442, 24)},     // under a top panel's icon
        {QRect(1250, 0, 24, 24), {}, QPoint(940, 24)},    // kept inside the right edge
        {QRect(600, 776, 24, 24), {}, QPoint(442, 276)},  // over a bottom panel's icon
        {QRect(), QPoint(100, 300), QPoint(0, 300)},      // no icon: at the pointer
    };
    for (const auto& c : cases)
        EXPECT_EQ(MenuPopup::position(c.icon, size, screen, c.pointer), c.expected);
}

TEST(MenuPlaces, WindowsOffTheFirstScreenComeBackToItsCentre) {
    using Area = WindowScenes::ScreenArea;
    // Each area is a screen's full geometry followed by the part that panels leave free; the first
    // screen loses 30 pixels at the top.
    const std::vector<Area> two = {{QRect(0, 0, 1920, 1080), QRect(0, 30, 1920, 1050)},
                                   {QRect(1920, 0, 1280, 1024), QRect(1920, 0, 1280, 1024)}};
    // A 400x300 window centred on the first screen's free area lands at (1920 - 400) / 2 = 760 and
    // 30 + (1050 - 300) / 2 = 405. Past the bottom it moves up only as far as needed, to 1080 -
    // 300 = 780. With no screens known the place is left as it was.
    const struct {
        std::vector<Area> screens;
        QRect frame;
        QPoint expected;
    } cases[] = {
        {{two[0]}, QRect(100, 100, 400, 300), QPoint(100, 100)},  // one screen: never moved
        {two, QRect(2000, 100, 400, 300), QPoint(760, 405)},      // on the second: centred
        {two, QRect(5000, 5000, 400, 300), QPoint(760, 405)},     // on no screen
        {two, QRect(1950, 0, 2200, 1200), QPoint(0, 30)},         // larger: its top-left inside
        {two, QRect(100, 900, 400, 300), QPoint(100, 780)},       // past the bottom: moved up
        {two, QRect(100, 0, 400, 300), QPoint(100, 30)},          // title bar under the panel
        {{}, QRect(2000, 100, 400, 300), QPoint(2000, 100)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowScenes::placement(c.frame.topLeft(), c.frame.size(), QMargins(), c.screens),
                  c.expected);

    // A remembered place on the second screen loses to the first screen's centre.
    WindowScenes scenes([](const std::string&) { return new QWidget; });
    scenes.setScreens([two] { return two; });
    ASSERT_TRUE(scenes.open("transfers"));
    scenes.window("transfers")->move(2100, 200);
    scenes.close("transfers");
    // Carries out pending deleteLater() calls now, so that no closed window is still around when
    // the scene opens again.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(scenes.open("transfers"));
    // The free area's centre is (960, 555), and the window, 460x380, starts half its size before
    // that, at (730, 365).
    EXPECT_EQ(scenes.window("transfers")->pos(), QPoint(960 - 230, 555 - 190));
}

// Extensions the menu reads, set by the test.
class MenuExtensions final : public ModelExtensions {
  public:
    FaseDoEspelho faseDoEspelho() const override { return fase; }
    // Notes a start as one string: the device id, then ":camera" or ":screen", then ":front" when
    // a facing was given. The quality is not recorded.
    void startMirror(const std::string& deviceId, MirrorQuality, MirrorSource source,
                     std::optional<MirrorFacing> facing) override {
        mirrors.push_back(deviceId + (source == MirrorSource::camera ? ":camera" : ":screen") +
                          (facing ? ":front" : ""));
    }
    // A plain field that signals no change, so a test that sets it must call rebuild() on the menu
    // itself.
    FaseDoEspelho fase = FaseDoEspelho::idle;
    std::vector<std::string> mirrors;
};

class MenuTest : public ::testing::Test {
  protected:
    // The order matters: the model starts, its TLS credential is awaited in the diagnostics, and
    // only then does the server report that it is listening. The menu is built last, over a model
    // already running, so its first header shows port 52000.
    void SetUp() override {
        ext = std::make_shared<MenuExtensions>();
        model = std::make_unique<AppModel>(rig.parts(ext));
        model->start();
        ASSERT_TRUE(
            waitUntil([&] { return rig.diagnostics->contains("credencial TLS via inMemory"); }));
        pumpEvents();
        rig.server().emit(se::Listening{52000});
        ASSERT_TRUE(waitUntil([&] { return model->status().kind == ServerStatus::Kind::running; }));
        MenuActions actions;
        actions.openWindow = [this](const std::string& id) { opened.push_back(id); };
        // The ids are joined into one line per call, each followed by a comma, so a test can tell
        // one call with three devices ("M,Q,P,") from three calls.
        actions.enviarClipboard = [this](const std::vector<std::string>& ids) {
            std::string line;
            for (const auto& id : ids)
                line += id + ",";
            sent.push_back(line);
        };
        actions.openUrl = [this](const QUrl& url) {
            openedUrls.push_back(url.toLocalFile().toStdString());
            // The return value tells the menu whether the file could be opened.
            return openSucceeds;
        };
        actions.reveal = [this](const std::filesystem::path& file) {
            revealed.push_back(file.string());
        };
        actions.clock = clock;
        menu = std::make_unique<MenuContent>(*model, actions);
    }

    // The peer is added before its session opens, so that the model finds a paired device when the
    // event arrives.
    void connect(const std::string& id, const std::string& name,
                 Platform platform = Platform::android) {
        rig.addPeer(id, name, platform);
        rig.server().emit(se::SessionOpened{id, name});
        pumpEvents();
    }

    // rig, model and menu are declared in this order so that they are destroyed in reverse: the
    // menu refers to the model, and the model to the rig's parts.
    ModelRig rig;
    std::shared_ptr<MenuExtensions> ext;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<AppModel> model;
    std::unique_ptr<MenuContent> menu;
    std::vector<std::string> opened, sent, openedUrls, revealed;
    bool openSucceeds = true;
    quorveline::testing::TempDir temp;
};

// The widgets of one kind under `root`, in creation order (the monitor's views
// carry no meta-object of their own, so findChildren cannot tell them apart).
template <typename W>
std::vector<W*> widgetsDoTipo(QWidget* root) {
    std::vector<W*> out;
    for (QWidget* w : root->findChildren<QWidget*>())
        if (auto* typed = dynamic_cast<W*>(w))
            out.push_back(typed);
    return out;
}

TEST_F(MenuTest, TheCableSectionShowsOffersThenStatesInSerialOrder) {
    EXPECT_EQ(menu->section("Monitor"), nullptr);
    model->setJanelas([this](const std::string& id) { opened.push_back(id); }, {});
    ScreenModel& screen = *ScreenModel::de(model->screen());
    // B2 is reported before A7, so the order found below can only come from the serials and not
    // from the arrival.
    screen.eventoDoCabo(UsbLinkEvent::tabletStatus("B2", 2));
    screen.eventoDoCabo(UsbLinkEvent::unresponsive("A7", UsbUnresponsiveReason::appTimeout));
    pumpEvents();
    QWidget* section = menu->section("Monitor");
    ASSERT_NE(section, nullptr) << "a cable state alone shows the section";
    auto rows = widgetsDoTipo<LinhaDoCabo>(section);
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows[0]->simbolo(), "exclamationmark.triangle") << "A7 comes first";
    EXPECT_EQ(rows[1]->texto()->text(), "Desbloqueie o tablet para continuar");

    // The arrival of a new tablet, S1, adds an offer card beside the two states already shown.
    screen.eventoDoCabo(UsbLinkEvent::arrived({"S1", 1, 2, "Tab", 0}, true));
    pumpEvents();
    // Looked up again because the update may have replaced the section's widget.
    section = menu->section("Monitor");
    ASSERT_EQ(widgetsDoTipo<CartaoDeOferta>(section).size(), 1);
    EXPECT_EQ(opened.back(), "screen-offer") << "no notification server: the window shows it";
    // Declining takes away the card only. The section must still exist for the last check, as the
    // states of A7 and B2 remain.
    QTest::mouseClick(widgetsDoTipo<CartaoDeOferta>(section)[0]->agoraNao(), Qt::LeftButton);
    pumpEvents();
    EXPECT_TRUE(widgetsDoTipo<CartaoDeOferta>(menu->section("Monitor")).empty());
}

TEST_F(MenuTest, AnIdleMenuHoldsHeaderSendAndFooterOnly) {
    EXPECT_EQ(menu->headerStatus(),
              QStringLiteral("no ar na porta 52000 — nenhum aparelho pareado"));
    EXPECT_NE(menu->section("header"), nullptr);
    EXPECT_NE(menu->section("send"), nullptr);
    EXPECT_NE(menu->section("footer"), nullptr);
    // A section with nothing to show is absent, not empty, so the lookup gives null.
    for (const char* absent : {"Em andamento", "Clipboard", "Recentes"})
        EXPECT_EQ(menu->section(QString::fromLatin1(absent)), nullptr) << absent;
    EXPECT_EQ(menu->width(), MenuContent::kWidth);
    EXPECT_TRUE(menu->row(QStringLiteral("Parear aparelho..."))->isEnabled());
    // A row can be present but disabled, like this one, or missing altogether, like the next, for
    // which row() gives null.
    EXPECT_FALSE(menu->row(QStringLiteral("Verificar atualizações…"))->isEnabled());
    EXPECT_EQ(menu->row(QStringLiteral("Organizar aparelhos…")), nullptr);
    menu->grab().save(QStringLiteral("menu-idle.png"));
}

// The same three files take a different way with each number of devices: with none, no window
// opens; with one, they are sent at once and the transfers window opens; with two, they wait in
// the model and another window opens.
TEST_F(MenuTest, ChosenFilesGoByTheConnectedDevices) {
    const std::vector<std::filesystem::path> files = {"/tmp/a", "/tmp/b", "/tmp/c"};
    menu->dispatch(files);
    EXPECT_TRUE(opened.empty());
    connect("A", "Pixel");
    menu->dispatch(files);
    EXPECT_TRUE(rig.journal->contains("server0.send(A,3)"));
    EXPECT_EQ(opened, std::vector<std::string>{"transfers"});
    connect("B", "Tab");
    menu->dispatch(files);
    EXPECT_EQ(model->arquivosDoFinder(), files);
    EXPECT_EQ(opened.size(), 2u);
    // The line for A is already in the journal from the step with a single device, so this comes
    // down to nothing having been sent to B.
    EXPECT_FALSE(rig.journal->contains("server0.send(A,3)") &&
                 rig.journal->contains("server0.send(B,3)"));
}

TEST_F(MenuTest, ClipboardAndMirrorRowsTakeTheirForms) {
    // Looks the row up on every call, since a connection can rebuild the menu and leave an older
    // pointer dangling.
    auto row = [&](const char* title) { return menu->row(QString::fromUtf8(title)); };
    EXPECT_FALSE(row("Enviar área de transferência")->isEnabled());
    EXPECT_EQ(row("Espelhar tela")->toolTip(), QStringLiteral("Nenhum aparelho conectado"));

    // A computer takes the clipboard but cannot be mirrored, so one row is enabled while the other
    // stays disabled with a different reason than before.
    connect("M", "Estúdio", Platform::macos);
    EXPECT_TRUE(row("Enviar área de transferência")->isEnabled());
    EXPECT_FALSE(row("Espelhar tela")->isEnabled());
    EXPECT_TRUE(row("Espelhar tela")->toolTip().startsWith(QStringLiteral("Só o Android")));
    // With a single device the row is a plain button that sends straight away; with more it
    // carries a submenu.
    QTest::mouseClick(row("Enviar área de transferência"), Qt::LeftButton);
    EXPECT_EQ(sent, std::vector<std::string>{"M,"});

    connect("P", "Pixel");
    connect("Q", "Galaxy");
    QMenu* clipboard = row("Enviar área de transferência")->submenu();
    ASSERT_NE(clipboard, nullptr);
    QStringList entries;
    for (QAction* action : clipboard->actions())
        entries << action->text();
    // In the model's order (the trust store's, by name).
    EXPECT_EQ(entries, (QStringList{QStringLiteral("Estúdio"), QStringLiteral("Galaxy"),
                                    QStringLiteral("Pixel"), QString(),
                                    QStringLiteral("Todos os conectados")}));
    // The last entry sends to all three in the order listed: Estúdio is M, Galaxy is Q and Pixel
    // is P.
    clipboard->actions().last()->trigger();
    EXPECT_EQ(sent.back(), "M,Q,P,");

    QMenu* camera = row("Usar a câmera do celular")->submenu();
    ASSERT_NE(camera, nullptr);
    ASSERT_EQ(camera->actions().size(), 2);
    camera->actions()[1]->trigger();
    EXPECT_EQ(ext->mirrors, std::vector<std::string>{"P:camera:front"});

    // While a mirror runs, both rows only bring its window forward.
    ext->fase = ModelExtensions::FaseDoEspelho::live;
    menu->rebuild();
    EXPECT_EQ(row("Espelhar tela")->submenu(), nullptr);
    QTest::mouseClick(row("Espelhar tela"), Qt::LeftButton);
    EXPECT_EQ(opened.back(), "mirror");
    // Still the one start from the camera submenu: the click opened the window and started no
    // second mirror.
    EXPECT_EQ(ext->mirrors.size(), 1u);
}

TEST_F(MenuTest, CameraAndArrangementRowsFollowTheirState) {
    using Estado = CameraVirtualPort::Estado;
    const struct {
        Estado estado;
        const char* title;
        QString symbol;
        bool enabled;
    } cases[] = {
        {Estado::desconhecido, "Instalar a câmera virtual…", "camera.badge.ellipsis", true},
        {Estado::instalando, "Instalando a câmera virtual…", "hourglass", false},
        {Estado::pronta, "Câmera virtual instalada", "checkmark.circle", false},
        {Estado::precisaReabrir, "Reabrir o Quorveline para ativar a câmera",
         "arrow.clockwise.circle", true},
        {Estado::falhou, "Instalar a câmera virtual…", "exclamationmark.triangle", true},
    };
    // A failed installation shows the same title as one never tried, and can be clicked again;
    // only the symbol tells them apart. The rows for installing and installed stay disabled.
    for (const auto& c : cases) {
        model->cameraVirtual().setEstado(c.estado);
        menu->rebuild();
        MenuItemButton* row = menu->row(QString::fromUtf8(c.title));
        ASSERT_NE(row, nullptr) << c.title;
        EXPECT_EQ(row->symbol(), c.symbol);
        EXPECT_EQ(row->isEnabled(), c.enabled);
    }
    // The arrangement row reads the model's devices: a connected phone with
    // drag on shows it. A lone phone is reached by every edge; of two, those
    // without an edge are counted.
    auto arrangement = [&] {
        // Setting the model's state does not by itself promise fresh rows here, so the menu is
        // rebuilt and the row fetched anew; an earlier pointer must not be used after this call.
        menu->rebuild();
        return menu->row(QStringLiteral("Organizar aparelhos…"));
    };
    EXPECT_EQ(arrangement(), nullptr) << "no device";
    // Set before the devices connect, so the capabilities are there when the sessions open.
    rig.server().capabilitiesOf["A"] = {Capability::drag};
    rig.server().capabilitiesOf["B"] = {Capability::drag, Capability::dragEdges};
    connect("A", "Pixel");
    model->definirArrasto("A", false);
    EXPECT_EQ(arrangement(), nullptr) << "the only phone has drag off";
    // The steps build on each other and must keep their order: A alone needs no edge, so nothing
    // is counted; with B there are two without one; A on the right leaves one; B on the left
    // leaves none and the text is empty again.
    const struct {
        const char* step;
        std::function<void()> apply;
        const char* count;
    } steps[] = {
        {"drag on", [&] { model->definirArrasto("A", true); }, ""},
        {"a second phone", [&] { connect("B", "Tab"); }, "2 aparelhos sem borda"},
        {"one placed",
         [&] {
             // The arrangement is taken as a copy, changed and handed back whole; changing the
             // copy alone would not reach the model.
             ArranjoDasBordas a = model->arranjo();
             a.mover("A", DragSide::right);
             model->setArranjo(a);
         },
         "1 aparelho sem borda"},
        {"both placed",
         [&] {
             ArranjoDasBordas a = model->arranjo();
             a.mover("B", DragSide::left);
             model->setArranjo(a);
         },
         ""},
    };
    for (const auto& s : steps) {
        s.apply();
        MenuItemButton* row = arrangement();
        ASSERT_NE(row, nullptr) << s.step;
        EXPECT_EQ(row->symbol(), QStringLiteral("rectangle.3.group")) << s.step;
        EXPECT_EQ(row->trailingText(), QString::fromUtf8(s.count)) << s.step;
    }
    QTest::mouseClick(arrangement(), Qt::LeftButton);
    EXPECT_EQ(opened.back(), "organizar-aparelhos");
}

TEST_F(MenuTest, TransfersMoveInPlaceAndFinishedOnesOpenSafely) {
    connect("A", "Pixel");
    connect("B", "Tab");
    rig.server().emit(se::OutgoingTransfer{"t1", "A", {"relatorio.pdf"}, 1000});
    rig.server().emit(se::OutgoingTransfer{"t2", "B", {"a", "b"}, 3});
    pumpEvents();
    ASSERT_EQ(menu->activeRows().size(), 2u);
    // Kept so that the row can be compared by address after the progress event: equal pointers
    // mean that it was updated and not built again.
    ActiveTransferRow* first = menu->activeRows().at("t1");
    rig.server().emit(se::TransferProgress{{"t1", 999, 1000, 1}});
    pumpEvents();
    // Progress reaches the rows at intervals, so two of them are waited out before the percentage
    // is read.
    QTest::qWait(MenuContent::kProgressIntervalMs * 2);
    // The same row moved: no rebuild for progress.
    EXPECT_EQ(menu->activeRows().at("t1"), first);
    EXPECT_EQ(first->percent(), QStringLiteral("99%"));
    menu->grab().save(QStringLiteral("menu-two-devices-transfers.png"));

    // Both files are written for real, with contents that match their names.
    const auto script = temp.path() / "instalar.desktop";
    const auto photo = temp.path() / "foto.png";
    for (const auto& file : {script, photo}) {
        QFile out(QString::fromStdString(file.string()));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(file == script ? "[Desktop Entry]\nType=Application\nExec=sh\n" : "\x89PNG\r\n");
    }
    // Gives t1 a path on disk; together with the finish it moves from the active rows to Recentes.
    rig.server().emit(se::FileReceived{"t1", script, "instalar.desktop"});
    rig.server().emit(se::TransferFinished{"t1"});
    pumpEvents();
    ASSERT_NE(menu->section(QStringLiteral("Recentes")), nullptr);
    std::vector<RecentRow*> rows;
    for (QWidget* child : menu->section(QStringLiteral("Recentes"))->findChildren<QWidget*>()) {
        if (auto* recent = dynamic_cast<RecentRow*>(child))
            rows.push_back(recent);
    }
    // Only t1 has finished; t2 is still under way and has no row here.
    ASSERT_EQ(rows.size(), 1u);
    // Openable means only that the row reacts: for this file abrir() ends in a reveal.
    EXPECT_TRUE(rows[0]->openable());
    rows[0]->abrir();
    // A launcher is shown, never run.
    EXPECT_TRUE(openedUrls.empty());
    EXPECT_EQ(revealed, std::vector<std::string>{script.string()});

    // This row is built by hand with actions of its own, whose openUrl reports failure, to follow
    // the way from a failed opening to the reveal.
    TransferRow done;
    done.status = TransferRow::Completed{"foto.png", photo};
    MenuActions actions;
    actions.openUrl = [this](const QUrl& url) {
        openedUrls.push_back(url.toLocalFile().toStdString());
        return false;
    };
    actions.reveal = [this](const std::filesystem::path& f) { revealed.push_back(f.string()); };
    RecentRow ordinary(done, actions);
    ordinary.abrir();
    EXPECT_EQ(openedUrls, std::vector<std::string>{photo.string()});
    EXPECT_EQ(revealed.back(), photo.string());  // opening failed: shown instead

    TransferRow failed;
    failed.status = TransferRow::Failed{"cancelled"};
    RecentRow notOpenable(failed, actions);
    EXPECT_FALSE(notOpenable.openable());
    EXPECT_EQ(notOpenable.icon(), QStringLiteral("exclamationmark.circle"));
    EXPECT_TRUE(notOpenable.toolTip().isEmpty());
}

// A monitor model whose phase the test sets; the pause counts down to `until`.
class FakeScreen final : public ScreenModelPort {
  public:
    // Waiting for consent does not count as a session, nor do idle and failed.
    bool temSessao() const override {
        return fase_ == FaseDoMonitor::preparing || fase_ == FaseDoMonitor::streaming ||
               fase_ == FaseDoMonitor::paused || fase_ == FaseDoMonitor::macLocked;
    }
    TerminateReply respostaParaSair(std::function<void()>) override {
        return TerminateReply::terminateNow;
    }
    void usarCabo(const std::string&, bool) override {}
    void trazerJanelas() override { calls.push_back("trazer"); }
    void abrirJanelaDeOferta(const std::string&) override {}
    void setAoFicarLivre(std::function<void()>) override {}
    void aceitar(ScreenChannelOffer) override {}
    FaseDoMonitor fase() const override { return fase_; }
    // Unlike temSessao(), this has a value in every phase but idle and failed, so also while
    // consent is awaited.
    std::optional<ScreenSessionInfo> info() const override {
        if (fase_ == FaseDoMonitor::idle || fase_ == FaseDoMonitor::failed)
            return std::nullopt;
        return ScreenSessionInfo{"T", "Tab", ScreenTransportKind::wifi, ScreenMode::extend};
    }
    std::string summary(std::chrono::system_clock::time_point agora) const override {
        if (fase_ == FaseDoMonitor::paused) {
            // Rounded up, so a pause with 6.5 seconds left reads 7 and 0 appears only when the
            // time is over. Once `until` has passed, the difference is negative and is held at 0.
            const auto left = std::chrono::ceil<std::chrono::seconds>(until - agora).count();
            return "Monitor pausado. As janelas voltam ao computador em " +
                   std::to_string(std::max<long long>(0, left)) + " s";
        }
        return fase_ == FaseDoMonitor::idle ? "Usar o tablet como monitor" : "Monitor: Tab";
    }
    bool temHost() const override { return host; }
    bool podeIniciar() const override { return host && !tablets.empty(); }
    std::vector<TabletDoMonitor> tabletsConectados() const override { return tablets; }
    std::optional<ScreenMode> modoGravado(const std::string&) const override { return modo; }
    void usarPeloWiFi(const std::string& id) override { calls.push_back("wifi:" + id); }
    void definirModo(ScreenMode m, const std::string&) override { modo = m; }

    // Tests set these directly and then build or rebuild a block; `calls` collects what the block
    // asked for.
    FaseDoMonitor fase_ = FaseDoMonitor::idle;
    std::chrono::system_clock::time_point until;
    bool host = true;
    std::vector<TabletDoMonitor> tablets;
    std::optional<ScreenMode> modo;
    std::vector<std::string> calls;
};

TEST(MonitorBlock, FacesFollowThePhaseAndThePauseCountsDown) {
    auto clock = std::make_shared<ManualClock>();
    FakeScreen screen;
    auto rows = [](QWidget& block) {
        QStringList titles;
        for (auto* row : block.findChildren<MenuItemButton*>())
            titles << row->text();
        return titles;
    };
    {
        MonitorBlock block(screen, clock, {});
        // With no tablet connected, podeIniciar() is false: the row stays in its place but is
        // disabled.
        const auto start = block.findChildren<MenuItemButton*>();
        ASSERT_EQ(start.size(), 1);
        EXPECT_EQ(start[0]->text(), QStringLiteral("Usar o tablet como monitor"));
        EXPECT_FALSE(start[0]->isEnabled());
    }
    screen.tablets = {{"T1", "Tab 1"}, {"T2", "Tab 2"}};
    {
        MonitorBlock block(screen, clock, {});
        // With two tablets the row opens a submenu, one entry each, so the second entry must ask
        // for T2.
        QMenu* menu = block.findChildren<MenuItemButton*>()[0]->submenu();
        ASSERT_NE(menu, nullptr);
        menu->actions()[1]->trigger();
        EXPECT_EQ(screen.calls.back(), "wifi:T2");
    }
    screen.fase_ = FaseDoMonitor::awaitingConsent;
    {
        MonitorBlock block(screen, clock, {});
        EXPECT_TRUE(rows(block).isEmpty());
        EXPECT_EQ(MonitorBlock::corDaSessao(screen.fase_), Velumbra::Semantic::warning);
    }
    screen.fase_ = FaseDoMonitor::paused;
    screen.until = clock->now() + std::chrono::seconds(10);
    MonitorBlock block(screen, clock, {});
    EXPECT_EQ(rows(block), (QStringList{QStringLiteral("Trazer as janelas agora"),
                                        QStringLiteral("Desconectar o monitor"),
                                        QStringLiteral("Organizar monitores…")}));
    EXPECT_TRUE(block.statusText().endsWith(QStringLiteral(" 10 s")));
    // The pause had 10 seconds; after 3.5 of them 6.5 are left, which the summary rounds up to 7.
    clock->advance(std::chrono::milliseconds(3500));
    // Moving the manual clock repaints nothing. A little over a second of real time lets the block
    // refresh its text by itself.
    QTest::qWait(1100);
    EXPECT_TRUE(block.statusText().endsWith(QStringLiteral(" 7 s")))
        << block.statusText().toStdString();
    // Mirror mode hides the side choice.
    EXPECT_EQ(block.findChildren<QPushButton*>().size(), 4);
    // An unset mode leaves the side choice on show; with mirror the count of buttons falls from 4
    // to 2.
    screen.modo = ScreenMode::mirror;
    block.rebuild();
    // Widgets dropped with deleteLater() remain children until the event loop deletes them, and
    // would still be counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(block.findChildren<QPushButton*>().size(), 2);
}

// Sets an environment variable for one scope and puts the old value back.
class EnvironmentValue {
  public:
    // The old value is taken in the initializers, before the body overwrites it.
    EnvironmentValue(const char* name, const QByteArray& value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentValue() {
        // qgetenv gives an empty value both for an empty variable and for one that was not set, so
        // had_ decides between putting it back and removing it.
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    // Only the pointer is kept, so the name must outlive the object; the callers pass literals.
    const char* name_;
    bool had_;
    QByteArray old_;
};

// Stand-in programs that write how they were called to "ran" beside their folder.
std::filesystem::path standIns(const std::filesystem::path& dir,
                               const std::vector<std::string>& programs) {
    const auto bin = dir / "bin";
    std::filesystem::create_directories(bin);
    for (const std::string& program : programs) {
        // Each script writes its own name without the folder, then its arguments, one a line. It
        // writes to "ran.part" and renames that to "ran", so a test that sees "ran" never reads
        // half of it. mv is called by its full path because PATH will hold only this folder.
        std::ofstream(bin / program)
            << "#!/bin/sh\nprintf '%s\\n' \"${0##*/}\" \"$@\" > \"" << (dir / "ran.part").string()
            << "\"\n/bin/mv \"" << (dir / "ran.part").string() << "\" \"" << (dir / "ran").string()
            << "\"\n";
        // The stream above is closed by now. A script still open for writing could not be started.
        std::filesystem::permissions(bin / program, std::filesystem::perms::owner_all);
    }
    return bin;
}

TEST(MonitorBlock, DisplaySettingsRowStartsTheDesktopsOwnSettings) {
    // The desktop's own program goes first, as with GNOME in a list such as "ubuntu:GNOME", and
    // the desktop's name is matched in either case. Tools of another desktop are not used, so
    // GNOME with only the Xfce and KDE ones starts nothing. arandr serves as a general fallback
    // and is preferred to lxrandr.
    const struct {
        const char* desktop;
        std::vector<std::string> installed;
        const char* started;  // its name and arguments, one a line; empty: none
    } cases[] = {
        {"ubuntu:GNOME", {"gnome-control-center", "arandr"}, "gnome-control-center\ndisplay\n"},
        {"GNOME", {"xfce4-display-settings", "kcmshell5"}, ""},
        {"KDE", {"systemsettings", "kcmshell5"}, "systemsettings\nkcm_kscreen\n"},
        {"kde", {"kcmshell5", "arandr"}, "kcmshell5\nkcm_kscreen\n"},
        {"XFCE", {"xfce4-display-settings", "arandr"}, "xfce4-display-settings\n"},
        {"X-Cinnamon", {"cinnamon-settings"}, "cinnamon-settings\ndisplay\n"},
        {"MATE", {"mate-display-properties"}, "mate-display-properties\n"},
        {"LXQt", {"lxqt-config-monitor"}, "lxqt-config-monitor\n"},
        {"Hyprland", {"lxrandr", "arandr", "gnome-control-center"}, "arandr\n"},
        {"", {"lxrandr"}, "lxrandr\n"},
        {"GNOME", {"arandr"}, "arandr\n"},
    };
    auto clock = std::make_shared<ManualClock>();
    FakeScreen screen;
    // The row that opens the display settings belongs to a running session, so the phase is set
    // before a block is built.
    screen.fase_ = FaseDoMonitor::streaming;
    quorveline::testing::TempDir temp;
    std::vector<std::filesystem::path> nothingStarted;
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.desktop) + " case " + std::to_string(n));
        // A folder for each case, so that a "ran" left by one cannot be taken for the result of
        // another.
        const auto dir = temp / std::to_string(n++);
        // PATH is replaced, not extended, so the programs installed on the machine running the
        // test cannot be found. Both values return to what they were at the end of each round.
        const EnvironmentValue path("PATH",
                                    QByteArray::fromStdString(standIns(dir, c.installed).string()));
        const EnvironmentValue desktop("XDG_CURRENT_DESKTOP", c.desktop);
        quorveline::testing::LogCapture log;
        std::vector<QString> notices;
        MenuActions actions;
        actions.avisar = [&](const QString& titulo, const QString& texto) {
            notices.push_back(titulo + QLatin1Char('\n') + texto);
        };
        // The action comes from the real desktop set, so clicking the row truly searches PATH and
        // starts a program; only the notice is the test's.
        MonitorBlock block(screen, clock, MenuActions::desktop(actions).openDisplaySettings);
        MenuItemButton* row = nullptr;
        for (auto* r : block.findChildren<MenuItemButton*>()) {
            if (r->text() == QStringLiteral("Organizar monitores…"))
                row = r;
        }
        ASSERT_NE(row, nullptr);
        row->click();
        if (*c.started == '\0') {
            ASSERT_EQ(notices.size(), 1u);
            EXPECT_TRUE(notices[0].contains(QStringLiteral("arandr"))) << notices[0].toStdString();
            EXPECT_TRUE(log.containsPart("ajustes de monitores: nenhum programa encontrado"));
            // That nothing ran cannot be seen at once, so the path is kept and checked after all
            // the other cases have had their time.
            nothingStarted.push_back(dir / "ran");
            continue;
        }
        EXPECT_TRUE(notices.empty());
        // Turns the expected lines into the form of the log: "gnome-control-center\ndisplay\n"
        // becomes "gnome-control-center display " and loses its last space. The text is not empty
        // here, so pop_back() has a character to remove.
        std::string line = c.started;
        std::replace(line.begin(), line.end(), '\n', ' ');
        line.pop_back();
        EXPECT_TRUE(log.contains("ajustes de monitores: abrindo " + line));
        // The program runs on its own, so its file is awaited before it is read.
        ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(dir / "ran"); }));
        std::ifstream ran(dir / "ran");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(ran), {}), c.started);
    }
    // By now a program started in error would have written its file too.
    for (const auto& ran : nothingStarted)
        EXPECT_FALSE(std::filesystem::exists(ran)) << ran;
}

}  // namespace
}  // namespace quorveline::app
