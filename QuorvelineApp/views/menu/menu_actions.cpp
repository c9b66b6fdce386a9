/*
 * Fills empty seams with the desktop's behaviour and returns the completed copy, keeping the ones
 * already set; openWindow, avisar, quit, enviarClipboard and updater get no default, so code that
 * uses them has to allow for their absence.
 */
#include "QuorvelineApp/views/menu/menu_actions.h"

#include <QDesktopServices>

#include "QuorvelineApp/clipboard/qt_pasteboard.h"
#include "QuorvelineApp/shell/ajustes_de_monitores.h"
#include "QuorvelineApp/shell/desktop_extensions.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/escolha_de_arquivos.h"
#include "QuorvelineCore/clipboard/pasteboard.h"
#include "QuorvelineCore/common/clock.h"

namespace quorveline::app {

MenuActions MenuActions::desktop(MenuActions actions) {
    if (!actions.chooseFiles) {
        actions.chooseFiles = [] { return escolherArquivos(nullptr); };
    }
    if (!actions.openUrl)
        actions.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
    if (!actions.reveal) {
        actions.reveal = [](const std::filesystem::path& file) {
            DesktopExtensions().revelar(file);
        };
    }
    if (!actions.copyText) {
        actions.copyText = [](const QString& text) {
            QtPasteboard backend;
            Pasteboard::copiarDoApp(text.toStdString(), backend);
        };
    }
    if (!actions.openDisplaySettings) {
        // Copies avisar as it is at this moment, so it must be set before desktop() is called;
        // setting it on the returned object later does not change what this function uses.
        actions.openDisplaySettings = [avisar = actions.avisar] {
            AjustesDeMonitores::abrir(avisar);
        };
    }
    if (!actions.clock)
        actions.clock = SystemClock::shared();
    return actions;
}

}  // namespace quorveline::app
