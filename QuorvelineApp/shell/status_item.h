#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QString>

#include "QuorvelineApp/ports/app_model_port.h"

class QMenu;
class QSystemTrayIcon;

namespace quorveline::app {

// The application's item in the desktop's status area: one symbol that tells the
// state at a glance, and for now a native menu with "Sair" alone.
class StatusItem : public QObject {
    Q_OBJECT

  public:
    explicit StatusItem(std::function<void()> sair, QObject* parent = nullptr);
    ~StatusItem() override;

    // Shows the item; false when the desktop has no status area (yet).
    bool show();

    void setSymbol(const QString& symbol);
    QString symbol() const { return symbol_; }

    // The symbol for the application's state, first rule that applies: the extra
    // display's session, a failed server, a starting one, a device connected,
    // nothing connected.
    static QString symbolFor(bool temSessao, const ServerStatus& status, bool algumConectado);

    QSystemTrayIcon& tray() { return *tray_; }
    QMenu& menu() { return *menu_; }

  private:
    std::unique_ptr<QMenu> menu_;
    QSystemTrayIcon* tray_;
    QString symbol_;
};

}  // namespace quorveline::app
