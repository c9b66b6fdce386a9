/*
 * Settles Qt's platform through the QT_QPA_PLATFORM environment variable, which Qt reads while the
 * application object is being constructed, and words the log line for a run without a screen from
 * the same result.
 */
#include "QuorvelineApp/shell/display_platform.h"

#include <QByteArray>
#include <QtGlobal>

namespace quorveline::app {

DisplayPlatform prepareDisplayPlatform() {
    DisplayPlatform platform;
    const bool hasDisplay =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!hasDisplay && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        platform.chosenForLackOfDisplay = true;
    }
    // Read back after the possible qputenv, so that a choice made above and one named by the user
    // are judged alike.
    const QByteArray named = qgetenv("QT_QPA_PLATFORM");
    platform.headless = named == "offscreen" || named.startsWith("offscreen:");
    return platform;
}

std::string headlessLine(const DisplayPlatform& platform) {
    if (platform.chosenForLackOfDisplay)
        return "sem tela (DISPLAY e WAYLAND_DISPLAY ausentes): o Quorveline roda na plataforma "
               "offscreen do Qt, sem ícone nem janelas; os serviços de rede continuam ativos";
    return "o Quorveline roda na plataforma offscreen do Qt, sem ícone nem janelas; os serviços "
           "de rede continuam ativos";
}

}  // namespace quorveline::app
