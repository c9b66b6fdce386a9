#pragma once

#include <QObject>
#include <QUrl>

namespace quorveline::app {

// Every QDesktopServices::openUrl of the schemes this application opens (web
// addresses, files and folders) goes to the desktop's opener, xdg-open, as Qt
// would send it, but started as a program of ours: with the open-files limit
// this process was given rather than the one it raised for its listeners.
class AberturaNoSistema final : public QObject {
    Q_OBJECT

  public:
    // For the process's whole run; calling it again changes nothing.
    static void instalar();
    // Gives the schemes back to Qt (tests).
    static void desinstalar();

  public Q_SLOTS:
    void abrir(const QUrl& endereco) const;
};

}  // namespace quorveline::app
