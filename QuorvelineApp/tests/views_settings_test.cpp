// The settings window over the real app model and fake services: what each
// section shows and what its switches, buttons and fields change.
#include <gtest/gtest.h>

#include <fstream>

#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/power_supply.h"
#include "QuorvelineApp/shell/settings_defaults.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"
#include "QuorvelineApp/tests/fakes/find_view.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/lista_de_permissoes.h"
#include "QuorvelineApp/views/settings/clipboard_section.h"
#include "QuorvelineApp/views/settings/devices_sections.h"
#include "QuorvelineApp/views/settings/edge_drag_section.h"
#include "QuorvelineApp/views/settings/quick_share_section.h"
#include "QuorvelineApp/views/settings/settings_view.h"
#include "QuorvelineApp/views/settings/this_computer_section.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
namespace fs = std::filesystem;
using EscolhaDoIdioma = IdiomaDoApp::Escolha;

// Fixture shared by the window tests. A typical test first puts peers and defaults into the rig,
// then builds the model, then opens the view, and after that drives it with clicks or with events
// emitted by the fakes. Model and view are created in separate steps so that a test can decide
// what exists before each of them. The view is held by the test body, so it is destroyed before
// the model it refers to.
class SettingsWindowTest : public ::testing::Test {
  protected:
    // The parts are taken before any model exists, which lets a test replace one of them, as the
    // ini file test does with defaults and screen.
    void SetUp() override { parts = rig.parts(); }

    // Starts the model with the devices added before; the view comes later.
    void startModel() {
        // An ASSERT inside a helper leaves only the helper: if the start fails, the test is marked
        // failed but its body still runs on.
        model = std::make_unique<AppModel>(parts);
        ASSERT_TRUE(rig.startRunning(*model));
    }

    // Opens the view with seams that read or write the fixture's fields. The lambdas read a field
    // when they are called, so a test sets languages, battery or relaunch result by plain
    // assignment. The events pumped at the end let queued updates reach the view before the first
    // expectation.
    std::unique_ptr<SettingsView> open() {
        SettingsView::Seams seams;
        // Stands in for restarting the application: the reason is recorded and the answer comes
        // from the test, so a click on the relaunch button leaves the test process running.
        seams.language.reabrir = [this](const std::string& motivo) {
            relaunches.push_back(motivo);
            return relaunchWorks;
        };
        seams.language.idiomasDoSistema = [this] { return systemLanguages; };
        seams.language.naTela = [this] { return onScreen; };
        seams.screen.ehNotebook = [this] { return hasSystemBattery(sysfs.path()); };
        seams.abrirJanela = [this](const std::string& id) { opened.push_back(id); };
        auto view = std::make_unique<SettingsView>(*model, seams);
        pumpEvents();
        return view;
    }

    // Plays a change in the devices found on the network. It emits on the newest discovery service
    // of the rig, and back() on an empty list is undefined, so the model has to be started first.
    void discover(std::vector<DiscoveredDevice> devices) {
        rig.discoveries.back()->emit(DiscoveryService::DevicesChanged{std::move(devices)});
        pumpEvents();
    }

    // Builds a discovered device that advertises itself as a host. Protocol version 1 is the
    // default; a test passes another one to get a device this application cannot pair with.
    static DiscoveredDevice seen(const std::string& id, const std::string& name, Platform platform,
                                 std::int64_t version = 1, Bytes fingerprint = {}) {
        DiscoveredDevice d;
        // An empty fingerprint means "a stranger": 32 random bytes match no paired peer. To play a
        // paired device the caller hands in that peer's own fingerprint.
        if (fingerprint.empty())
            fingerprint = secureRandomBytes(32);
        d.record = {version, id, fingerprint, name, platform, ServiceRole::host};
        d.endpoint.address = "10.0.0.9";
        d.endpoint.port = 7000;
        return d;
    }

    // Declared before the model, so it is destroyed after it: the fakes outlive the model that
    // uses them.
    ModelRig rig;
    AppModel::Parts parts;
    std::unique_ptr<AppModel> model;
    // The reasons handed to the relaunch seam, in order of the calls.
    std::vector<std::string> relaunches;
    // What the relaunch seam answers; false plays a relaunch that did not work.
    bool relaunchWorks = true;
    // The system's languages in order of preference. Together with onScreen these defaults
    // describe a computer where no relaunch is due.
    std::vector<std::string> systemLanguages{"pt-BR"};
    std::string onScreen = "pt-BR";
    // A sysfs tree of its own: a battery in it makes this computer a notebook.
    quorveline::testing::TempDir sysfs;
    // Writes a supply of type Battery with no scope file, which hasSystemBattery counts as the
    // computer's own battery.
    void addBattery() {
        const fs::path dir = sysfs.path() / "class" / "power_supply" / "BAT0";
        fs::create_directories(dir);
        std::ofstream(dir / "type") << "Battery\n";
    }
    // The ids of the windows the view asked to open, in order.
    std::vector<std::string> opened;
};

TEST_F(SettingsWindowTest, NineSectionsInOrderInAFixedWidthThatScrolls) {
    // Six paired devices lengthen the page, so that it cannot fit into the minimum height used at
    // the end.
    for (int i = 0; i < 6; ++i)
        rig.addPeer("ID" + std::to_string(i), "Aparelho " + std::to_string(i));
    startModel();
    auto view = open();
    // Comparing whole vectors checks the order of the sections as well as their number.
    EXPECT_EQ(view->titles(),
              (std::vector<QString>{"Este computador", "Idioma", "Quick Share", "Quorveline Screen",
                                    "Área de transferência", "Arrastar entre telas",
                                    "Aparelhos pareados", "Identidade", "Na rede agora"}));
    view->show();
    // The window is put on a screen first, because the height hint is compared with the free area
    // of the screen it is on.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    const QSize hint = view->sizeHint();
    EXPECT_EQ(hint.width(), SettingsView::kWidth);
    EXPECT_GE(hint.height(), SettingsView::kMinimumHeight);
    EXPECT_LE(hint.height(), view->screen()->availableGeometry().height());
    // Shorter than its page: the page scrolls, the width stays.
    view->resize(SettingsView::kWidth, SettingsView::kMinimumHeight);
    pumpEvents();
    EXPECT_EQ(view->width(), SettingsView::kWidth);
    // A maximum above zero means the page is taller than the space it is shown in.
    EXPECT_GT(view->scroll()->verticalScrollBar()->maximum(), 0);
}

TEST_F(SettingsWindowTest, TheSceneOpensContentSizedWithinTheScreen) {
    for (int i = 0; i < 8; ++i)
        rig.addPeer("ID" + std::to_string(i), "Aparelho " + std::to_string(i));
    startModel();
    // Declared before the scenes because their factory lambda keeps a reference to it; the content
    // has to live longer than they do.
    WindowContent content = WindowContent::standard();
    // The same route as in the application: the scene id picks the content, and the scenes wrap it
    // in a window. Unlike open(), this path passes no seams.
    WindowScenes scenes([&](const std::string& id) {
        SceneContext context{*model, model.get(), [] {}};
        return content.make(id, context);
    });
    ASSERT_TRUE(scenes.open("settings"));
    QWidget* window = scenes.window("settings");
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Ajustes"));
    EXPECT_EQ(window->width(), SettingsView::kWidth);
    EXPECT_GE(window->height(), SettingsView::kMinimumHeight);
    EXPECT_LE(window->height(), window->screen()->availableGeometry().height());
    auto* view = testing::findView<SettingsView>(window);
    ASSERT_TRUE(view);
    // Taller than the screen here: the page scrolls inside the window.
    EXPECT_GT(view->scroll()->verticalScrollBar()->maximum(), 0);

    // The width stays; the height may grow past what it opened at, the page with it,
    // and goes no lower than the minimum.
    EXPECT_EQ(window->minimumWidth(), window->maximumWidth());
    // QWIDGETSIZE_MAX is Qt's value for "no maximum set", so the height is free upwards while the
    // width above is pinned by equal limits.
    EXPECT_EQ(window->maximumHeight(), QWIDGETSIZE_MAX);
    EXPECT_EQ(window->minimumHeight(), SettingsView::kMinimumHeight);
    // Both heights are taken before resizing. Window and page must then grow by the same 120
    // pixels, which shows that the page takes all the added height and no empty strip is left.
    const int opened = window->height();
    const int page = view->height();
    window->resize(window->width(), opened + 120);
    pumpEvents();
    EXPECT_EQ(window->height(), opened + 120);
    EXPECT_EQ(view->height(), page + 120);
    // Qt holds a resize within the widget's limits, so asking for 100 gives the minimum height
    // instead.
    window->resize(window->width(), 100);
    pumpEvents();
    EXPECT_EQ(window->height(), SettingsView::kMinimumHeight);
}

TEST_F(SettingsWindowTest, ReceivingSwitchesReachTheIniFileOnlyOnARealChange) {
    // The store under test is a real ini file in the rig's temporary folder, so nothing of the
    // user's own settings is touched.
    const fs::path ini = rig.dir.path() / "config" / "Quorveline.ini";
    // Replaces the fake defaults with the class that writes the file. This has to come before the
    // model is built from the parts.
    parts.defaults = std::make_shared<SettingsDefaults>(QString::fromStdString(ini.string()));
    // The screen part is made anew from the same store; otherwise it would go on using the
    // defaults it was first built with.
    parts.screen = monitorSemMotor(parts.defaults);
    // The model is built but not started: the switches need only the stored settings, no running
    // services.
    model = std::make_unique<AppModel>(parts);
    auto view = open();
    ThisComputerSection& section = *view->thisComputer();
    // With nothing stored, asking before accepting is on and revealing received files is on.
    EXPECT_FALSE(section.acceptSwitch()->isChecked());
    EXPECT_TRUE(section.revealSwitch()->isChecked());

    // What an outside reader of the file sees, key by key.
    auto stored = [&] {
        // A separate process reads the file, so a value still held in this process's memory would
        // not count as stored. Interpolation is off so that a percent sign stays plain text. A
        // missing key prints as "-", which tells "not written" from "written as false".
        QProcess python;
        python.start(QStringLiteral("/usr/bin/python3"),
                     {QStringLiteral("-c"),
                      QStringLiteral("import configparser,sys\n"
                                     "c=configparser.ConfigParser(interpolation=None)\n"
                                     "c.read(sys.argv[1])\n"
                                     "g=c['General'] if 'General' in c else {}\n"
                                     "print(g.get('transferencia.aceitar-sem-perguntar','-'),"
                                     "g.get('transferencia.revelar-desligado','-'))\n"),
                      QString::fromStdString(ini.string())});
        // EXPECT and not ASSERT, because ASSERT returns without a value and this lambda returns a
        // string.
        EXPECT_TRUE(python.waitForFinished(30000));
        return QString::fromUtf8(python.readAllStandardOutput()).trimmed().toStdString();
    };
    // Showing the window and setting what is already shown write nothing.
    model->setAceitarSemPerguntar(false);
    // Both calls set the value that already applies by default, so neither key may appear in the
    // file.
    model->setRevelarAoReceber(true);
    EXPECT_EQ(stored(), "- -");

    // The stored key is the negative one, "revelar-desligado": switching revealing off writes
    // true. The accept key was not touched and is still missing.
    QTest::mouseClick(section.revealSwitch(), Qt::LeftButton);
    EXPECT_EQ(stored(), "- true");
    EXPECT_FALSE(model->revelarAoReceber());
    // Switching back writes false and leaves the key in place; a setting once changed stays
    // explicit.
    QTest::mouseClick(section.revealSwitch(), Qt::LeftButton);
    EXPECT_EQ(stored(), "- false");
    EXPECT_TRUE(model->revelarAoReceber());
    // The two keys are independent: this click adds the accept key and leaves the reveal key at
    // false.
    QTest::mouseClick(section.acceptSwitch(), Qt::LeftButton);
    EXPECT_EQ(stored(), "true false");
    EXPECT_TRUE(model->aceitarSemPerguntar());
}

TEST_F(SettingsWindowTest, TheNameIsStoredAtEachKeystrokeAndAdvertisedAtMostTwiceASecond) {
    startModel();
    auto view = open();
    QLineEdit* field = view->thisComputer()->nameField();
    // With no name stored, the field shows the computer's own name as the rig gives it.
    EXPECT_EQ(field->text(), QStringLiteral("estacao"));
    // Picks the name updates of the first server out of the journal, which also records calls of
    // other kinds.
    auto adverts = [&] {
        std::vector<std::string> out;
        for (const auto& line : rig.journal->lines())
            if (line.starts_with("server0.update("))
                out.push_back(line);
        return out;
    };
    field->setFocus();
    // With the old name selected, the first letter replaces it. The field therefore goes through
    // "S", "Sa", "Sal" and "Sala".
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Sala"));
    // Checked straight after typing, with no wait: storing the name is not tied to the interval
    // that holds back the advertisements.
    EXPECT_EQ(rig.defaults->stringValue(AppModel::kChaveDisplayName), "Sala");
    EXPECT_EQ(model->displayName(), "Sala");
    // The first keystroke went out at once; the rest wait for the interval.
    EXPECT_EQ(adverts(), std::vector<std::string>{"server0.update(S)"});
    // The second update carries the newest text. "Sa" and "Sal" are stored on the way but never
    // advertised.
    ASSERT_TRUE(waitUntil([&] { return adverts().size() == 2; }));
    EXPECT_EQ(adverts().back(), "server0.update(Sala)");
    // Longer than the half second between advertisements, so a third one still pending would show
    // up here.
    QTest::qWait(700);
    EXPECT_EQ(adverts().size(), 2u);

    // Clearing stores the empty name.
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(rig.defaults->stringValue(AppModel::kChaveDisplayName), "");
}

TEST_F(SettingsWindowTest, QuickShareOffWithdrawsTheAdvertisementAtOnce) {
    startModel();
    auto view = open();
    VelumbraSwitch* toggle = view->quickShare()->toggle();
    // Quick Share starts off; being visible to others takes an explicit click.
    EXPECT_FALSE(toggle->isChecked());
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(rig.defaults->boolValue(AppModel::kChaveQuickShare), true);
    EXPECT_TRUE(model->quickShare().visivel());
    // No events are pumped between this click and the checks, so a withdrawal put off to a later
    // turn of the event loop would fail here.
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_EQ(rig.defaults->boolValue(AppModel::kChaveQuickShare), false);
    EXPECT_FALSE(model->quickShare().visivel());
    // The whole call list is compared: one call per click, in order, and none from merely opening
    // the view.
    EXPECT_EQ(rig.quickShare->calls,
              (std::vector<std::string>{"becomeVisible", "becomeInvisible"}));
}

TEST_F(SettingsWindowTest, TheRelaunchNoticeFollowsItsTruthTable) {
    startModel();
    // One row: the language the running application shows, the system's languages, the option
    // clicked, whether a transfer runs, and then the expected relaunch notice and transfer
    // warning.
    struct Case {
        std::string onScreen;
        std::vector<std::string> system;
        EscolhaDoIdioma choice;
        bool transferRunning;
        bool notice;
        bool warning;
    };
    // The notice is due when the choice leads to a language other than the one on screen. With
    // pt-BR on screen and the system at "pt-BR", "en", the first entry already matches, so there
    // is none; with "en-US" alone it appears. The warning needs both a notice and a running
    // transfer: the row that picks English while English is shown has a transfer but no notice,
    // hence no warning.
    const Case cases[] = {
        {"pt-BR", {"pt-BR"}, EscolhaDoIdioma::portugues, false, false, false},
        {"pt-BR", {"pt-BR", "en"}, EscolhaDoIdioma::sistema, false, false, false},
        {"pt-BR", {"en-US"}, EscolhaDoIdioma::sistema, false, true, false},
        {"pt-BR", {"de"}, EscolhaDoIdioma::sistema, false, true, false},
        {"en", {"en"}, EscolhaDoIdioma::portugues, false, true, false},
        // From here on a transfer runs.
        {"en", {"en"}, EscolhaDoIdioma::ingles, true, false, false},
        {"pt-BR", {"pt-PT"}, EscolhaDoIdioma::ingles, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.onScreen + " " + std::string(IdiomaDoApp::rawValue(c.choice)));
        onScreen = c.onScreen;
        systemLanguages = c.system;
        // The model is shared by all rows, so a transfer started for one row is still running for
        // the next and is not started twice. This is why the rows with a transfer come last.
        if (c.transferRunning && !model->algoEmAndamento()) {
            rig.server().emit(se::OutgoingTransfer{"t1", "AAA", {"a.txt"}, 10});
            pumpEvents();
        }
        // A new view per row starts from that row's languages; the previous one is gone at the end
        // of its turn.
        auto view = open();
        LanguageSection& language = *view->language();
        // click() acts on the button directly, so the view need not be shown.
        language.option(c.choice)->click();
        EXPECT_EQ(language.idioma(), c.choice);
        EXPECT_EQ(language.noticeShown(), c.notice);
        EXPECT_EQ(language.warningShown(), c.warning);
        // Stored and logged whatever the notice says.
        EXPECT_EQ(IdiomaDoApp::Preferencia(rig.defaults).ler(), c.choice);
        EXPECT_TRUE(rig.diagnostics->contains("idioma escolhido nos Ajustes: " +
                                              std::string(IdiomaDoApp::rawValue(c.choice))));
        if (c.warning) {
            // The transfer ends: the warning goes, the notice stays.
            rig.server().emit(se::TransferFinished{"t1"});
            pumpEvents();
            EXPECT_TRUE(language.noticeShown());
            EXPECT_FALSE(language.warningShown());
        }
    }
}

TEST_F(SettingsWindowTest, AFailedRelaunchShowsUntilTheNextChoice) {
    startModel();
    onScreen = "pt-BR";
    systemLanguages = {"pt-BR"};
    // Set before the click on the relaunch button; the seam reads it at the time of the call.
    relaunchWorks = false;
    auto view = open();
    LanguageSection& language = *view->language();
    // Nothing is stored yet, and that reads as following the system.
    EXPECT_EQ(language.idioma(), EscolhaDoIdioma::sistema);
    language.option(EscolhaDoIdioma::ingles)->click();
    ASSERT_TRUE(language.noticeShown());
    EXPECT_FALSE(language.failureShown());
    // The button hands over a reason made of "idioma " and the raw value of the choice. Since the
    // seam answers false, the view reports the failure.
    QTest::mouseClick(language.relaunchButton(), Qt::LeftButton);
    EXPECT_EQ(relaunches, std::vector<std::string>{"idioma ingles"});
    EXPECT_TRUE(language.failureShown());
    // Clicking the option that is already selected still counts as a choice and clears the failure
    // message.
    language.option(EscolhaDoIdioma::ingles)->click();
    EXPECT_FALSE(language.failureShown());

    // A choice stored elsewhere shows once the application is active again.
    IdiomaDoApp::Preferencia(rig.defaults).gravar(EscolhaDoIdioma::portugues);
    // Emits Qt's signal by hand, as if the user had come back to the application. The choice
    // stored behind the view's back is then read again.
    qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    pumpEvents();
    EXPECT_EQ(language.idioma(), EscolhaDoIdioma::portugues);
    EXPECT_TRUE(language.option(EscolhaDoIdioma::portugues)->isChecked());
}

TEST_F(SettingsWindowTest, ClipboardAndEdgeDragSwitchesFollowTheModel) {
    rig.addPeer("PC", "Escritório", Platform::windows);
    startModel();
    {
        // This view lives in its own block, so it is gone before the second half pairs devices and
        // opens another.
        auto view = open();
        // A computer takes part only once it is placed in the arrangement.
        ASSERT_TRUE(view->edgeDrag()->emptySentence());
        EXPECT_EQ(view->edgeDrag()->emptySentence()->text(),
                  QStringLiteral("Nenhum aparelho que arraste com este computador."));
        EXPECT_FALSE(view->edgeDrag()->showingDevices());
        // Forgetting the last peer while the view is open has to change the sentence, from "none
        // that can drag" to "none paired".
        model->forget("PC");
        pumpEvents();
        ASSERT_TRUE(view->edgeDrag()->emptySentence());
        EXPECT_EQ(view->edgeDrag()->emptySentence()->text(),
                  QStringLiteral("Nenhum aparelho pareado."));
        // A null switch means the section has no row for that device; the tests use this to check
        // absence.
        EXPECT_FALSE(view->clipboard()->deviceSwitch("PC"));
    }
    // PC is paired again after being forgotten above, so its clipboard row has to come back in its
    // initial state.
    rig.addPeer("AAA", "Pixel");
    rig.addPeer("PC", "Escritório", Platform::windows);
    rig.server().emit(se::SessionOpened{"AAA", "Pixel"});
    pumpEvents();
    auto view = open();
    ClipboardSection& clipboard = *view->clipboard();

    // Universal off: the explanation changes; the device rows still work.
    QTest::mouseClick(clipboard.universalSwitch(), Qt::LeftButton);
    EXPECT_FALSE(model->clipboardUniversal());
    EXPECT_TRUE(clipboard.explanation()->text().startsWith(QStringLiteral("Universal desligada")));
    ASSERT_TRUE(clipboard.deviceSwitch("PC"));
    // The setting lists the devices that are switched off. Turning PC off puts its id in the list
    // and turning it on takes it out, so an empty list means all devices take part.
    QTest::mouseClick(clipboard.deviceSwitch("PC"), Qt::LeftButton);
    EXPECT_EQ(rig.defaults->stringListValue(AppModel::kChaveClipboardDesligado),
              Defaults::StringList{"PC"});
    QTest::mouseClick(clipboard.deviceSwitch("PC"), Qt::LeftButton);
    EXPECT_EQ(rig.defaults->stringListValue(AppModel::kChaveClipboardDesligado),
              Defaults::StringList{});

    // The hot key never registers here: the switch stays on and says why.
    QTest::mouseClick(clipboard.hotKeySwitch(), Qt::LeftButton);
    EXPECT_TRUE(clipboard.hotKeySwitch()->isChecked());
    EXPECT_FALSE(clipboard.hotKeyError()->isHidden());
    // The view repeats the model's error text word for word. The error must be set here, as it is
    // dereferenced.
    EXPECT_EQ(clipboard.hotKeyError()->text().toStdString(), *model->erroDoAtalho());
    // Switching the hot key off takes the error away with it.
    QTest::mouseClick(clipboard.hotKeySwitch(), Qt::LeftButton);
    EXPECT_TRUE(clipboard.hotKeyError()->isHidden());

    // The phone drags; the computer nobody placed does not.
    EdgeDragSection& drag = *view->edgeDrag();
    EXPECT_TRUE(drag.showingDevices());
    EXPECT_FALSE(drag.emptySentence());
    EXPECT_FALSE(drag.deviceSwitch("PC"));
    // ASSERT, because the lines below dereference this switch.
    ASSERT_TRUE(drag.deviceSwitch("AAA"));
    QTest::mouseClick(drag.deviceSwitch("AAA"), Qt::LeftButton);
    // As with the clipboard, what is kept is the set of devices switched off, both in the model
    // and in the defaults.
    EXPECT_EQ(model->arrastoDesligado(), std::set<std::string>{"AAA"});
    EXPECT_EQ(rig.defaults->stringListValue(AppModel::kChaveArrastoDesligado),
              Defaults::StringList{"AAA"});
    EXPECT_FALSE(drag.deviceSwitch("AAA")->isChecked());
    // The button opens the arrangement window through the abrirJanela seam, which here just
    // records the id.
    QTest::mouseClick(drag.arrangeButton(), Qt::LeftButton);
    EXPECT_EQ(opened, std::vector<std::string>{"organizar-aparelhos"});
}

// hasSystemBattery takes the root of the tree as a parameter, so each case can lay out its own
// small sysfs in a temporary folder.
TEST(PowerSupply, ABatteryOfTheSystemMakesANotebook) {
    // One supply is one folder: its name, the content of its type file and, if given, of its scope
    // file.
    struct Supply {
        std::string name;
        std::string type;
        std::string scope;  // "" for none
    };
    struct Case {
        const char* what;
        std::vector<Supply> supplies;
        bool notebook;
    };
    // A supply counts when its type is Battery and its scope is not Device. A missing scope counts
    // as the system, as BAT0 shows, while a mouse battery says Device and is left out. The type
    // alone rules out mains power and the UPS.
    const Case cases[] = {
        {"laptop on mains", {{"AC", "Mains", ""}, {"BAT0", "Battery", ""}}, true},
        {"battery scoped to the system", {{"BAT1", "Battery", "System"}}, true},
        {"only a mouse battery", {{"hidpp_battery_0", "Battery", "Device"}}, false},
        {"a UPS", {{"ups", "UPS", ""}}, false},
        {"desktop", {{"AC", "Mains", ""}}, false},
        {"no power_supply folder", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new root for each case, so that no supply of an earlier one is left behind.
        quorveline::testing::TempDir root;
        // With no supplies this loop creates nothing, not even the parent folders, which is the
        // case of the missing power_supply folder.
        for (const Supply& s : c.supplies) {
            const fs::path dir = root.path() / "class" / "power_supply" / s.name;
            fs::create_directories(dir);
            std::ofstream(dir / "type") << s.type << "\n";
            // The file is left out altogether for an empty scope; an empty file would be a
            // different case.
            if (!s.scope.empty())
                std::ofstream(dir / "scope") << s.scope << "\n";
        }
        EXPECT_EQ(hasSystemBattery(root.path()), c.notebook);
    }
}

TEST_F(SettingsWindowTest, TheExtraDisplaySectionReadsTheMonitorModel) {
    // Deliberately unsorted, so that the sorted list shown further down cannot come from the
    // stored order.
    rig.defaults->setStringList("screen.usb.ignorados", {"ZX9", "A12", "M-7"});
    {
        startModel();
        auto view = open();
        ScreenSection& screen = *view->screenSection();
        // No Android device: no caption, but touch and diagnostics show.
        EXPECT_FALSE(screen.showingTablets());
        EXPECT_FALSE(screen.touchSwitch()->isHidden());
        EXPECT_FALSE(screen.diagnosticsButton()->isHidden());
        // Two permission entries without an Android device; the USB accessory entry joins them
        // once one is paired, as the second view shows.
        EXPECT_EQ(screen.permissions()->titulos(),
                  (std::vector<std::string>{"Cópia da tela", "Toque move o cursor"}));
    }
    // Built by hand because this peer needs a USB serial, the mark of a device that has been
    // connected by cable.
    TrustedPeer cabled;
    cabled.deviceId = "TAB";
    // The trust store holds the fingerprint as base64url text, not as bytes.
    cabled.fingerprint = DeviceIdentifier::base64URLEncode(secureRandomBytes(32));
    cabled.displayName = "Galaxy Tab";
    cabled.platform = Platform::android;
    cabled.usbSerials = std::vector<std::string>{"R52"};
    rig.trustStore->add(cabled);
    rig.addPeer("PHONE", "Pixel");
    // A paired computer, there to show that the section lists no row for it.
    rig.addPeer("MAC", "Laptop", Platform::macos);
    model->forget("nobody");  // rebuilds the peers from the store
    pumpEvents();
    addBattery();
    auto view = open();
    ScreenSection& screen = *view->screenSection();
    EXPECT_EQ(screen.permissions()->titulos(),
              (std::vector<std::string>{"Cópia da tela", "Toque move o cursor",
                                        "Acessório USB (só pelo cabo)"}));
    EXPECT_TRUE(screen.showingTablets());
    // Mode button 0 is "Estender" and 1 is "Espelhar"; null means the device has no row here.
    EXPECT_FALSE(screen.modeButton("MAC", 0));
    // Never connected by cable: only the name and the mode.
    ASSERT_TRUE(screen.modeButton("PHONE", 0));
    EXPECT_FALSE(screen.autoSwitch("PHONE"));
    // The saved USB serial is what gives the tablet the two cable controls that the phone lacks.
    EXPECT_TRUE(screen.autoSwitch("TAB"));
    EXPECT_TRUE(screen.forgetCableButton("TAB"));

    // No saved mode shows "Estender"; choosing "Espelhar" saves for that device only.
    EXPECT_TRUE(screen.modeButton("PHONE", 0)->isChecked());
    QTest::mouseClick(screen.modeButton("PHONE", 1), Qt::LeftButton);
    EXPECT_EQ(rig.defaults->stringValue("screen.mode.PHONE"), "mirror");
    // Modes are stored under one key per device, so the tablet's key must still be missing.
    EXPECT_FALSE(rig.defaults->contains("screen.mode.TAB"));
    // Looks the button up again on each try and allows for null, so the check does not depend on a
    // pointer taken before the row was updated.
    ASSERT_TRUE(waitUntil([&] {
        return screen.modeButton("PHONE", 1) && screen.modeButton("PHONE", 1)->isChecked();
    }));

    // Touch starts on, so the click stores false.
    QTest::mouseClick(screen.touchSwitch(), Qt::LeftButton);
    EXPECT_EQ(rig.defaults->boolValue("screen.toque"), false);

    // Listed sorted whatever the stored order; asking again stores the rest sorted.
    EXPECT_EQ(screen.ignoredShown(), (std::vector<std::string>{"A12", "M-7", "ZX9"}));
    QTest::mouseClick(screen.askAgainButton("M-7"), Qt::LeftButton);
    EXPECT_EQ(rig.defaults->stringListValue("screen.usb.ignorados"),
              (Defaults::StringList{"A12", "ZX9"}));
    // The list is updated after the click, not necessarily during it, so the test waits for two
    // entries before going on to the others.
    ASSERT_TRUE(waitUntil([&] { return screen.ignoredShown().size() == 2; }));
    QTest::mouseClick(screen.askAgainButton("A12"), Qt::LeftButton);
    QTest::mouseClick(screen.askAgainButton("ZX9"), Qt::LeftButton);
    // With the last ignored device gone, the whole list disappears instead of staying empty.
    ASSERT_TRUE(waitUntil([&] { return !screen.showingIgnored(); }));
}

TEST_F(SettingsWindowTest, PairedDevicesIdentityAndTheNetwork) {
    const auto pixel = rig.addPeer("AAA", "Pixel");
    rig.addPeer("BBB", "Tablet");
    // A peer whose stored fingerprint cannot be decoded. It has to keep its row and show the
    // stored text as it is.
    TrustedPeer odd;
    odd.deviceId = "CCC";
    odd.fingerprint = "não-é-base64!";
    odd.displayName = "Velho";
    odd.platform = Platform::android;
    rig.trustStore->add(odd);
    startModel();
    rig.server().emit(se::SessionOpened{"AAA", "Pixel"});
    pumpEvents();
    auto view = open();

    PairedDevicesSection& paired = *view->pairedDevices();
    // Separators stand between rows, so there is one fewer than rows: two for three, and one for
    // two after the forgetting below.
    EXPECT_EQ(paired.rowCount(), 3);
    EXPECT_EQ(paired.separatorCount(), 2);
    // The dot tells a connected device from one that is merely paired: only AAA had its session
    // opened.
    EXPECT_EQ(paired.dot("AAA")->color(), QColor(Velumbra::Semantic::positive));
    EXPECT_EQ(paired.dot("BBB")->color(), QColor(Velumbra::Neutral::s600));
    // fullText() gives the whole text; text() may be shortened to fit the row. The cast relies on
    // the section making these labels as ElidedLabel.
    EXPECT_EQ(static_cast<ElidedLabel*>(paired.fingerprint("CCC"))->fullText(),
              QStringLiteral("não-é-base64!"));
    // A fingerprint that decodes appears in its short form, worked out from the bytes.
    EXPECT_EQ(static_cast<ElidedLabel*>(paired.fingerprint("AAA"))->fullText().toStdString(),
              DeviceIdentifier::shortFingerprint(*pixel.fingerprintBytes()));

    // Forgetting asks nothing, closes the connection and drops the row.
    QTest::mouseClick(paired.forgetButton("AAA"), Qt::LeftButton);
    // Lets the rows be rebuilt before they are counted again.
    pumpEvents();
    EXPECT_TRUE(rig.journal->contains("server0.disconnect(AAA)"));
    EXPECT_EQ(paired.rowCount(), 2);
    EXPECT_EQ(paired.separatorCount(), 1);

    IdentitySection& identity = *view->identity();
    EXPECT_EQ(identity.value(QStringLiteral("Código")).toStdString(), rig.identity.deviceId());
    EXPECT_EQ(identity.value(QStringLiteral("Impressão digital")).toStdString(),
              DeviceIdentifier::shortFingerprint(rig.identity.fingerprint()));
    EXPECT_TRUE(identity.showingNotice());

    NetworkSection& network = *view->network();
    EXPECT_EQ(network.rowCount(), 0);
    // BBB is still paired, so its fingerprint can play a known device on the network.
    const auto tablet = *rig.trustStore->peerForDeviceId("BBB");
    // Four devices for four outcomes: a computer that can be paired, a phone with nothing offered
    // at its end, a device with BBB's fingerprint, and one with the same fingerprint but version
    // 3. The third has the id TAB, not BBB, so it is the fingerprint that makes it "pareado".
    discover({seen("LAP", "Laptop", Platform::windows),
              seen("PHN", "Outro celular", Platform::android),
              seen("TAB", "Tablet", Platform::android, 1, *tablet.fingerprintBytes()),
              seen("NEW", "Futuro", Platform::macos, 3, *tablet.fingerprintBytes())});
    EXPECT_EQ(network.trailing("LAP"), QStringLiteral("Parear"));
    EXPECT_EQ(network.trailing("PHN"), QString());
    EXPECT_EQ(network.trailing("TAB"), QStringLiteral("pareado"));
    // The version wins even over a paired fingerprint.
    EXPECT_EQ(network.trailing("NEW"), QStringLiteral("versão v3"));
    // Pairing connects to the address found by discovery, which seen() set.
    QTest::mouseClick(network.pairButton("LAP"), Qt::LeftButton);
    EXPECT_TRUE(rig.journal->contains("client.connect(10.0.0.9)"));
}

TEST_F(SettingsWindowTest, HostileNamesStayOnOneShortenedLine) {
    // 5,000 characters with a right-to-left override and control characters.
    std::string name = "A\u202E\x07\n";
    // The prefix takes 6 bytes in UTF-8, as the override alone needs 3. The 17-byte piece is then
    // added 294 times, which ends at 5004 bytes.
    while (name.size() < 5000)
        name += "nome-muito-longo ";
    rig.addPeer("LONG", name);
    startModel();
    // Set before the session opens, so the capability is there when the model learns of the
    // connection.
    rig.server().capabilitiesOf["LONG"] = {Capability::drag};
    rig.server().emit(se::SessionOpened{"LONG", name});
    pumpEvents();
    auto view = open();
    // The long text is used as the id too, which is why the label is looked up by name below.
    discover({seen(name, name, Platform::windows)});
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    pumpEvents();

    // The expected text comes from the function that makes one line out of a name; the next two
    // checks make sure it really dropped the override and the line break.
    const QString shown = textoDeUmaLinha(name);
    EXPECT_FALSE(shown.contains(QChar(0x202E)));
    EXPECT_FALSE(shown.contains(QChar('\n')));
    auto* networkName = static_cast<ElidedLabel*>(view->network()->nameLabel(name));
    ASSERT_TRUE(networkName);
    EXPECT_EQ(networkName->fullText(), shown);
    // The label draws a shortened text while fullText() keeps the whole line, so fewer than 200
    // characters are on screen.
    EXPECT_LT(networkName->text().size(), 200);
    EXPECT_EQ(view->clipboard()->deviceSwitch("LONG")->text(), shown);
    // The layout holds: nothing pushes the window wider or the page sideways.
    EXPECT_EQ(view->width(), SettingsView::kWidth);
    // A horizontal maximum of zero means there is nothing to scroll sideways to.
    EXPECT_EQ(view->scroll()->horizontalScrollBar()->maximum(), 0);
    EXPECT_LE(view->scroll()->widget()->width(), SettingsView::kWidth);
}

// Screenshots for review, when QUORVELINE_SHOTS names a folder.
TEST_F(SettingsWindowTest, Screenshots) {
    const QByteArray folder = qgetenv("QUORVELINE_SHOTS");
    // A normal run skips this test before any set-up, so it needs neither a folder nor a capture
    // tool.
    if (folder.isEmpty())
        GTEST_SKIP() << "QUORVELINE_SHOTS not set";
    TrustedPeer cabled;
    cabled.deviceId = "01J9TABLET0000000000000000";
    cabled.fingerprint = DeviceIdentifier::base64URLEncode(secureRandomBytes(32));
    cabled.displayName = "Galaxy Tab S9";
    cabled.platform = Platform::android;
    cabled.usbSerials = std::vector<std::string>{"R52W70ABCD"};
    // Stored before the model starts, so no rebuild of the peers is needed as in the extra display
    // test.
    rig.trustStore->add(cabled);
    rig.addPeer("01J9PIXEL00000000000000000", "Pixel 8 da Júlia");
    rig.defaults->setStringList("screen.usb.ignorados", {"ZX9", "A12"});
    startModel();
    rig.server().capabilitiesOf["01J9PIXEL00000000000000000"] = {Capability::drag};
    rig.server().emit(se::SessionOpened{"01J9PIXEL00000000000000000", "Pixel 8 da Júlia"});
    pumpEvents();
    addBattery();
    onScreen = "pt-BR";
    auto view = open();
    discover({seen("01J9LAPTOP0000000000000000", "Laptop do escritório", Platform::windows),
              seen("01J9NOVO000000000000000000", "Computador novo", Platform::macos, 3)});
    // English while Portuguese is on screen brings up the relaunch notice, so the pictures include
    // it.
    view->language()->option(EscolhaDoIdioma::ingles)->click();
    view->resize(view->sizeHint());
    // The whole screen is captured, so the window goes to its corner.
    view->move(0, 0);
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    QScrollBar* bar = view->scroll()->verticalScrollBar();
    // With a maximum of 900 and a page step of 600 this gives 2, and the loop below goes through
    // 0, 600 and 1200. The bar holds the last value at 900, so the end of the page is captured
    // too. The max() guards against dividing by zero.
    const int pages = bar->maximum() / std::max(1, bar->pageStep()) + 1;
    for (int page = 0; page <= pages; ++page) {
        bar->setValue(page * bar->pageStep());
        // Gives the window time to paint the new position before it is captured.
        QTest::qWait(200);
        const QString png =
            QString::fromUtf8(folder) + QStringLiteral("/settings-%1.png").arg(page);
        // Runs ImageMagick's import on the root window and waits for it to end, so the bar does
        // not move during a capture.
        QProcess::execute(QStringLiteral("import"),
                          {QStringLiteral("-window"), QStringLiteral("root"), png});
    }
}

}  // namespace
}  // namespace quorveline::app
