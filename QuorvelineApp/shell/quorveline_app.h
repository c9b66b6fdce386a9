#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "QuorvelineApp/shell/app_delegate.h"
#include "QuorvelineApp/shell/display_platform.h"
#include "QuorvelineApp/shell/status_item.h"
#include "QuorvelineApp/shell/termination.h"
#include "QuorvelineApp/shell/window_content.h"
#include "QuorvelineApp/shell/window_scenes.h"

namespace quorveline::app {

class MenuPopup;
class PromptWatchers;

// The application as one piece: the delegate with its central objects, the
// window scenes, the status item and the way out. Made after the QApplication,
// on the main thread; launch() runs the start-up once the event loop turns.
class QuorvelineApp : public QObject {
    Q_OBJECT

  public:
    struct Options {
        DisplayPlatform platform;
        // URLs the launch itself was given, opened once start-up has run.
        std::vector<std::string> launchUrls;
        // Ends the event loop; QCoreApplication::exit(0) when empty.
        std::function<void()> exit;
        // The windows' contents by scene id; a window without one does not open.
        WindowContent windowContent;
    };

    QuorvelineApp(AppDelegate::Factories factories, Options options, QObject* parent = nullptr);
    ~QuorvelineApp() override;

    // Shows the status item and, on the next turn of the event loop, runs the
    // delegate's start-up and opens the launch's URLs.
    void launch();

    // Asks to quit, as the menu's "Sair" does.
    void terminate() { termination_.terminate(); }

    AppDelegate& delegate() { return delegate_; }
    Termination& termination() { return termination_; }
    WindowScenes& scenes() { return scenes_; }
    StatusItem& statusItem() { return statusItem_; }
    // The tray icon's menu; null under a shell with a stand-in model.
    MenuPopup* menuPopup() const { return popup_.get(); }

    // The program: one application per user, started or handed the URLs.
    static int main(int argc, char** argv);

  private:
    QWidget* makeWindowContent(const std::string& id);
    void buildMenu();
    void finishLaunching();
    void refreshSymbol();
    void willTerminate();

    Options options_;
    AppDelegate delegate_;
    WindowScenes scenes_;
    Termination termination_;
    StatusItem statusItem_;
    bool stopped_ = false;
    // The menu and the prompts' watchers, over the full app model only.
    std::unique_ptr<PromptWatchers> watchers_;
    std::unique_ptr<MenuPopup> popup_;
};

}  // namespace quorveline::app
