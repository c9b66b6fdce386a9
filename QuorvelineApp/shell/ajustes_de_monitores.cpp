/*
 * Finds and launches a display settings program from a fixed table keyed by desktop name. abrir()
 * reads the session's desktop, has candidatos() turn it into an ordered list, and tries each entry
 * until one starts. A program that is missing or fails to start only moves the search on to the
 * next.
 */
#include "QuorvelineApp/shell/ajustes_de_monitores.h"

#include <QStandardPaths>
#include <variant>

#include "QuorvelineApp/language/traduzir.h"
#include "QuorvelineApp/shell/app_identity.h"
#include "QuorvelineCore/common/detached_program.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

using Programa = AjustesDeMonitores::Programa;

// The programs are in order of preference; a desktop known by two names, such as cinnamon, lists
// both in one entry.
struct Desktop {
    std::vector<const char*> nomes;  // as XDG_CURRENT_DESKTOP writes them, lower case
    std::vector<Programa> programas;
};

// Built once and never changed, so the pointers desktopChamado() returns into it stay valid.
const std::vector<Desktop>& desktops() {
    static const std::vector<Desktop> all{
        {{"gnome"}, {{QStringLiteral("gnome-control-center"), {QStringLiteral("display")}}}},
        {{"kde"},
         {{QStringLiteral("systemsettings"), {QStringLiteral("kcm_kscreen")}},
          {QStringLiteral("kcmshell5"), {QStringLiteral("kcm_kscreen")}}}},
        {{"xfce"}, {{QStringLiteral("xfce4-display-settings"), {}}}},
        {{"x-cinnamon", "cinnamon"},
         {{QStringLiteral("cinnamon-settings"), {QStringLiteral("display")}}}},
        {{"mate"}, {{QStringLiteral("mate-display-properties"), {}}}},
        {{"lxqt"}, {{QStringLiteral("lxqt-config-monitor"), {}}}},
    };
    return all;
}

// Compares whole names ignoring case: "KDE" finds the kde entry, while a name outside the table
// gives null.
const Desktop* desktopChamado(const QString& nome) {
    for (const Desktop& desktop : desktops()) {
        for (const char* conhecido : desktop.nomes) {
            if (nome.compare(QLatin1String(conhecido), Qt::CaseInsensitive) == 0)
                return &desktop;
        }
    }
    return nullptr;
}

const Log& log() {
    static const Log instance(kLogSubsystem, "menu");
    return instance;
}

// For the log only: arguments are joined by spaces without quoting, as in "gnome-control-center
// display".
QString linha(const Programa& programa) {
    return (QStringList{programa.nome} + programa.argumentos).join(QLatin1Char(' '));
}

}  // namespace

// For "ubuntu:GNOME", ubuntu is not in the table and is passed over, gnome matches, and the result
// is gnome-control-center, arandr, lxrandr. An empty value yields just the last two.
std::vector<Programa> AjustesDeMonitores::candidatos(const QString& valor) {
    std::vector<Programa> out;
    for (const QString& nome : valor.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
        if (const Desktop* desktop = desktopChamado(nome.trimmed())) {
            // A copy, because the fallbacks are appended to it and the shared table must not grow.
            out = desktop->programas;
            break;
        }
    }
    out.push_back({QStringLiteral("arandr"), {}});
    out.push_back({QStringLiteral("lxrandr"), {}});
    return out;
}

bool AjustesDeMonitores::abrir(const Aviso& avisar) {
    const QString desktop = qEnvironmentVariable("XDG_CURRENT_DESKTOP");
    for (const Programa& programa : candidatos(desktop)) {
        const QString caminho = QStandardPaths::findExecutable(programa.nome);
        if (caminho.isEmpty())
            continue;
        std::vector<std::string> argumentos;
        for (const QString& argumento : programa.argumentos)
            argumentos.push_back(argumento.toStdString());
        // A pid means the program started; any other result is logged as an error and the loop
        // goes on.
        if (std::holds_alternative<pid_t>(
                startDetachedProgram(caminho.toStdString(), argumentos))) {
            log().notice("ajustes de monitores: abrindo " + linha(programa).toStdString());
            return true;
        }
        log().error("ajustes de monitores: não consegui iniciar " + caminho.toStdString());
    }
    log().notice("ajustes de monitores: nenhum programa encontrado para a área de trabalho \"" +
                 desktop.toStdString() + "\"");
    // Also reached when programs were found but none started. The check matters because calling an
    // empty std::function throws.
    if (avisar) {
        avisar(traduzir("Ajustes de monitores não encontrados"),
               traduzir("Não encontrei um programa de ajustes de monitores. Instale o arandr "
                        "ou organize os monitores nos ajustes da área de trabalho."));
    }
    return false;
}

}  // namespace quorveline::app
