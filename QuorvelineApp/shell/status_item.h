#pragma once

#include <functional>
#include <memory>

#include <QObject>
#include <QRect>
#include <QString>

#include "QuorvelineApp/ports/app_model_port.h"

class QMenu;
class QSystemTrayIcon;

namespace quorveline::app {

// The application's item in the desktop's status area: one symbol that tells the
// state at a glance. Any activation (click) is handed on with the icon's place on
// the screen, where the menu popup opens; without a popup it still offers "Sair".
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

    // Called on every activation with the icon's geometry (invalid when the
    // desktop does not tell). Set, it replaces the fallback "Sair" menu.
    void setAoAtivar(std::function<void(const QRect&)> action);

    QSystemTrayIcon& tray() { return *tray_; }

  private:
    std::unique_ptr<QMenu> fallback_;
    std::function<void(const QRect&)> aoAtivar_;
    QSystemTrayIcon* tray_;
    QString symbol_;
};

}  // namespace quorveline::app
