#pragma once

#include <QString>
#include <QUrl>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quorveline {
class Clock;
}

namespace quorveline::app {

class UpdaterPort;

// What the menu does beyond the model, each a seam tests can replace.
struct MenuActions {
    // Brings the application forward and opens (or raises) the window.
    std::function<void(const std::string& sceneId)> openWindow;
    // The file chooser; empty when the user cancels.
    std::function<std::vector<std::filesystem::path>()> chooseFiles;
    // Opens a file or page with its default application; false on failure.
    std::function<bool(const QUrl&)> openUrl;
    // Shows a file selected in the file manager.
    std::function<void(const std::filesystem::path&)> reveal;
    // Puts a text on the clipboard as the application's own.
    std::function<void(const QString&)> copyText;
    // Opens the desktop's display settings.
    std::function<void()> openDisplaySettings;
    // A notice the person sees on the desktop: a title and a sentence.
    std::function<void(const QString& titulo, const QString& texto)> avisar;
    std::function<void()> quit;
    // Sends this computer's clipboard once to the devices (the one-shot send).
    std::function<void(const std::vector<std::string>& deviceIds)> enviarClipboard;
    UpdaterPort* updater = nullptr;
    std::shared_ptr<const Clock> clock;

    // The desktop's own behaviour for each seam left empty.
    static MenuActions desktop(MenuActions partial);
};

}  // namespace quorveline::app
