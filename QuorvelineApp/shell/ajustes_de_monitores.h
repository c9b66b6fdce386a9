#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

namespace quorveline::app {

// The desktop's own display settings, where the displays (an extra one from a
// tablet among them) are arranged.
struct AjustesDeMonitores {
    // A program and its arguments, started without a shell.
    struct Programa {
        QString nome;
        QStringList argumentos;
        bool operator==(const Programa&) const = default;
    };

    // Shows the person a notice: a title and a sentence.
    using Aviso = std::function<void(const QString& titulo, const QString& texto)>;

    // The programs that open the display settings on `desktops`, the value of
    // XDG_CURRENT_DESKTOP (names separated by colons, in any case), best first:
    // those of the first desktop named that has its own, then the stand-alone
    // arrangers every desktop can run.
    static std::vector<Programa> candidatos(const QString& desktops);

    // Starts the first candidate of this session's desktop found on PATH,
    // detached: nothing of ours waits for it. False when none is installed or
    // none started; `avisar`, when set, then tells the person what would do.
    static bool abrir(const Aviso& avisar);
};

}  // namespace quorveline::app
