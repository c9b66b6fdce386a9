/*
 * Starts the program, wires its parts together and ends it. main() settles the display platform,
 * the single instance, the settings and the language before it builds the QuorvelineApp, since the
 * objects made there depend on them. launch() then connects the model to the windows and the
 * status item, and leaves the delegate's start-up to the first turn of the event loop. The menu,
 * the quit signals and the reopening hook all leave through terminate(), while stopped_ keeps
 * willTerminate() from stopping the delegate twice.
 */
#include "QuorvelineApp/shell/quorveline_app.h"

#include <QApplication>
#include <QTimer>

#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineApp/shell/app_paths.h"
#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineApp/shell/fim_sem_servidor_x.h"
#include "QuorvelineApp/shell/prompt_watchers.h"
#include "QuorvelineApp/shell/quit_signals.h"
#include "QuorvelineApp/shell/settings_defaults.h"
#include "QuorvelineApp/shell/single_instance.h"
#include "QuorvelineApp/shell/window_contents.h"
#include "QuorvelineApp/shell/workspace.h"
#include "QuorvelineApp/updates/reabertura.h"
#include "QuorvelineApp/views/menu/menu_content.h"
#include "QuorvelineApp/views/menu/menu_popup.h"
#include "QuorvelineCore/common/log.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineScreen/util/x11/conexao_x11.h"

namespace quorveline::app {

namespace {

const Log& appLog() {
    static const Log instance(kLogSubsystem, "app");
    return instance;
}

}  // namespace

// The Termination hooks are, in order, the question whether to quit, the stop of the delegate and
// the end of the loop. The delegate may give its answer to the first one later, through `reply`.
QuorvelineApp::QuorvelineApp(AppDelegate::Factories factories, Options options, QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      delegate_(std::move(factories)),
      scenes_([this](const std::string& id) { return makeWindowContent(id); }),
      termination_(Termination::Hooks{[this](std::function<void()> reply) {
                                          return delegate_.applicationShouldTerminate(
                                              std::move(reply));
                                      },
                                      [this] { willTerminate(); },
                                      [this] {
                                          if (options_.exit)
                                              options_.exit();
                                          else
                                              QCoreApplication::exit(0);
                                      }}),
      statusItem_([this] { terminate(); }) {
    QApplication::setQuitOnLastWindowClosed(
        delegate_.applicationShouldTerminateAfterLastWindowClosed());
    // Whatever else ends the loop (the session ending), the model still stops.
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] { willTerminate(); });
}

QuorvelineApp::~QuorvelineApp() = default;

// Needs the full AppModel: with another AppModelPort the cast gives null, and neither watchers nor
// menu are made.
void QuorvelineApp::buildMenu() {
    auto* full = dynamic_cast<AppModel*>(&delegate_.model());
    if (!full)
        return;
    // The callbacks below hold a QPointer, so one that runs after this object is gone does
    // nothing.
    QPointer<QuorvelineApp> self(this);
    auto open = [self](const std::string& id) {
        if (self)
            self->scenes_.open(id);
    };
    // Requests already pending at this moment count as seen; only later ones open a prompt.
    watchers_ = std::make_unique<PromptWatchers>(*full, open);
    MenuActions actions;
    actions.openWindow = [self, open](const std::string& id) {
        // A window opened from the menu takes the place of the menu.
        if (self && self->popup_)
            self->popup_->hide();
        open(id);
    };
    actions.quit = [self] {
        if (self)
            self->terminate();
    };
    actions.updater = &delegate_.updater();
    actions.avisar = [full](const QString& titulo, const QString& texto) {
        full->notificacoes().avisar(titulo.toStdString(), texto.toStdString());
    };
    actions.enviarClipboard = [full](const std::vector<std::string>& ids) {
        full->enviarAreaDeTransferencia(ids, AppModel::OrigemDoEnvio::menu);
    };
    popup_ = std::make_unique<MenuPopup>(new MenuContent(*full, MenuActions::desktop(actions)));
    statusItem_.setAoAtivar([self](const QRect& icon) {
        if (!self || !self->popup_)
            return;
        // Rebuilt just before it is shown, so the menu reflects the model of that moment; a click
        // that hides it skips the work.
        if (!self->popup_->isVisible())
            self->popup_->content()->rebuild();
        self->popup_->toggle(icon);
    });
}

QWidget* QuorvelineApp::makeWindowContent(const std::string& id) {
    QPointer<QuorvelineApp> self(this);
    // The second model pointer is null when the delegate's model is not an AppModel, so contents
    // that need the full model must check it.
    SceneContext context{delegate_.model(), dynamic_cast<AppModel*>(&delegate_.model()),
                         [self, id] {
                             if (self)
                                 self->scenes_.close(id);
                         }};
    return options_.windowContent.make(id, context);
}

void QuorvelineApp::willTerminate() {
    // A normal quit comes here twice: first from the Termination hook, then from aboutToQuit once
    // the loop is told to exit.
    if (stopped_)
        return;
    stopped_ = true;
    delegate_.applicationWillTerminate();
}

void QuorvelineApp::launch() {
    // The status item is there for the whole run; when it first shows, the model
    // gets the way to open and close windows by id.
    AppModelPort& model = delegate_.model();
    QPointer<QuorvelineApp> self(this);
    model.setJanelas(
        [self](const std::string& id) {
            if (self)
                self->scenes_.open(id);
        },
        [self](const std::string& id) {
            if (self)
                self->scenes_.close(id);
        });
    model.setAoMudar([self] {
        if (self)
            self->refreshSymbol();
    });
    // Set before show(), so the icon has its symbol from the start.
    refreshSymbol();
    buildMenu();
    // Release notes open their window as soon as the model publishes them.
    NovidadesPort& novidades = delegate_.novidades();
    // The observer covers versions published from now on; the check after it covers those that
    // were there before.
    novidades.observarVersoes([self] {
        if (self && !self->delegate_.novidades().versoes().empty())
            self->scenes_.open("novidades");
    });
    if (!novidades.versoes().empty())
        scenes_.open("novidades");
    // Without a display show() is not even tried, and the notice about a missing status area is
    // left out.
    if (!options_.platform.headless && !statusItem_.show())
        appLog().notice(
            "sem área de status na área de trabalho: o ícone do Quorveline não "
            "aparece por enquanto");

    // main() calls launch() before exec(), and QCoreApplication::exit() has no effect until the
    // loop runs. Deferring start-up lets a quit asked for during it work.
    QTimer::singleShot(0, this, &QuorvelineApp::finishLaunching);
}

void QuorvelineApp::finishLaunching() {
    delegate_.applicationDidFinishLaunching();
    if (options_.platform.headless)
        DiagnosticLog::write(headlessLine(options_.platform));
    // Start-up may have changed the session, status or connections the symbol is chosen from.
    refreshSymbol();
    // Opened last, so the delegate has finished starting when the URLs reach it.
    if (!options_.launchUrls.empty())
        delegate_.applicationOpenUrls(options_.launchUrls);
}

void QuorvelineApp::refreshSymbol() {
    AppModelPort& model = delegate_.model();
    statusItem_.setSymbol(
        StatusItem::symbolFor(model.screen().temSessao(), model.status(), model.algumConectado()));
}

int QuorvelineApp::main(int argc, char** argv) {
    // Has to come before the QApplication, whose constructor chooses and loads the platform
    // plugin.
    const DisplayPlatform platform = prepareDisplayPlatform();
    QApplication qtApp(argc, argv);
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    QApplication::setDesktopFileName(QString::fromLatin1(kApplicationId));
    if (kMarketingVersion)
        QApplication::setApplicationVersion(QString::fromLatin1(kMarketingVersion));
    // Holds until the QuorvelineApp constructor sets the delegate's own answer.
    QApplication::setQuitOnLastWindowClosed(false);

    // mid(1) drops the program's name.
    const std::vector<std::string> urls = SingleInstance::schemeUrls(qtApp.arguments().mid(1));
    SingleInstance instance(AppPaths::runtimeDirectory());
    // A second launch passes its URLs to the running copy and returns 0, or 1 if that copy does
    // not answer. Without a usable runtime folder the program goes on, with no guard against a
    // second copy.
    switch (instance.claim()) {
        case SingleInstance::Role::secondary:
            if (instance.handOff(urls))
                return 0;
            appLog().error("o Quorveline já está aberto, mas não respondeu a esta abertura");
            return 1;
        case SingleInstance::Role::unavailable:
            appLog().error(
                "sem pasta privada para a instância única: outra cópia do Quorveline "
                "pode abrir ao mesmo tempo");
            break;
        case SingleInstance::Role::primary:
            break;
    }
    if (platform.headless)
        appLog().notice(headlessLine(platform));

    // Made after the claim, so a launch that only hands over its URLs never replaces the signal
    // handlers. A signal that comes during the remaining setup waits in the pipe until the loop
    // reads it.
    QuitSignals quitSignals;

    std::shared_ptr<Defaults> defaults;
    if (const QString file = AppPaths::settingsFile(); !file.isEmpty()) {
        defaults = std::make_shared<SettingsDefaults>(file);
    } else {
        appLog().error("sem pasta de configuração: os ajustes valem só até fechar o Quorveline");
        // Keeps the program usable without a settings file, with the same interface but nothing
        // written to disk.
        defaults = std::make_shared<MemoryDefaults>();
    }
    // The language chosen in the settings, before any text is made.
    if (!IdiomaDoApp::aplicarNoInicio(*defaults))
        appLog().error("tradução em inglês ausente: a interface fica em português");
    if (!IdiomaDoApp::instalarTraducoesDoQt())
        appLog().error("tradução do Qt ausente: os diálogos do Qt ficam em inglês");

    Options options;
    options.platform = platform;
    options.launchUrls = urls;
    // Release notes and the about window read the delegate, which exists once
    // the application does.
    DesktopWorkspace workspace;
    // Empty at first and captured by reference below, which breaks a circle: the app needs the
    // window contents, and these two contents need the app's delegate. It is declared before
    // `app`, so it outlives the windows that use it.
    WindowScenes::ContentFactory novidadesESobre;
    options.windowContent = WindowContent::standard();
    for (const char* id : {"novidades", "about"}) {
        // Gives null until the factory is filled in, just after the app is built.
        options.windowContent.add(id, [&novidadesESobre, id](const SceneContext&) -> QWidget* {
            return novidadesESobre ? novidadesESobre(id) : nullptr;
        });
    }
    QuorvelineApp app(AppDelegate::Factories::standard(defaults), std::move(options));
    novidadesESobre = conteudoDeNovidadesESobre(app.delegate(), workspace);
    Reabertura::doProcesso().setSair([&app] { app.terminate(); });
    // The signal's number is ignored: SIGTERM and SIGINT both start the same quit as the menu.
    QObject::connect(&quitSignals, &QuitSignals::quitRequested, &app, [&app] { app.terminate(); });
    QObject::connect(&instance, &SingleInstance::urlsReceived, &app,
                     [&app](const QStringList& received) {
                         std::vector<std::string> texts;
                         for (const QString& url : received)
                             texts.push_back(url.toStdString());
                         // URLs from later launches take the same path as those of this launch.
                         app.delegate().applicationOpenUrls(texts);
                     });
    // The X server going (logout) ends the run here, with the model stopped
    // and the reason in the log.
    protegerConexoesX11();
    // Stops the delegate directly instead of calling terminate(), so it does not ask
    // applicationShouldTerminate or wait for its reply.
    FimSemServidorX::instalar([&app] {
        const std::string linha = "a conexão com o servidor X caiu: o Quorveline encerra";
        appLog().error(linha);
        DiagnosticLog::write(linha);
        app.delegate().applicationWillTerminate();
    });
    app.launch();
    return qtApp.exec();
}

}  // namespace quorveline::app
