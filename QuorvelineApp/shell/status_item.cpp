/*
 * Shows the status area item and turns the application's state into its icon. symbolFor picks a
 * symbol name from the state, setSymbol stores it, and iconFor looks it up in a table to get a
 * themed icon or a drawn one. Activations go to the callback given to setAoAtivar; while none is
 * set, the tray carries a fallback menu whose one action runs the quit callback.
 */
#include "QuorvelineApp/shell/status_item.h"

#include <QAction>
#include <QCoreApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace quorveline::app {

namespace {

struct SymbolLook {
    const char* symbol;
    const char* themeIcon;  // freedesktop icon name
    QColor colour;          // of the drawn stand-in when the theme lacks the icon
};

const SymbolLook kLooks[] = {
    {"display.2", "video-display", QColor(0x7e, 0x57, 0xc2)},
    {"exclamationmark.triangle", "dialog-warning", QColor(0xe6, 0x7e, 0x22)},
    {"arrow.triangle.2.circlepath", "view-refresh", QColor(0x3d, 0x8e, 0xd8)},
    {"iphone.and.arrow.forward", "phone", QColor(0x2e, 0xa0, 0x4f)},
    {"iphone.slash", "network-offline", QColor(0x8a, 0x8a, 0x8a)},
};

QIcon iconFor(const QString& symbol) {
    const SymbolLook* look = &kLooks[2];
    for (const SymbolLook& candidate : kLooks) {
        if (symbol == QLatin1String(candidate.symbol))
            look = &candidate;
    }
    QPixmap drawn(32, 32);
    drawn.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is copied into a QIcon.
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(look->colour);
        painter.drawRoundedRect(QRectF(6, 3, 20, 26), 5, 5);
        painter.setBrush(Qt::white);
        painter.drawEllipse(QPointF(16, 24), 2, 2);
    }
    return QIcon::fromTheme(QString::fromLatin1(look->themeIcon), QIcon(drawn));
}

}  // namespace

StatusItem::StatusItem(std::function<void()> sair, QObject* parent)
    : QObject(parent), fallback_(std::make_unique<QMenu>()), tray_(new QSystemTrayIcon(this)) {
    QAction* quit = fallback_->addAction(QCoreApplication::translate("StatusItem", "Sair"));
    connect(quit, &QAction::triggered, this, [sair = std::move(sair)] {
        if (sair)
            sair();
    });
    tray_->setContextMenu(fallback_.get());
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason) {
        if (aoAtivar_)
            aoAtivar_(tray_->geometry());
    });
    tray_->setToolTip(QStringLiteral("Quorveline"));
    setSymbol(symbolFor(false, ServerStatus{}, false));
}

// The tray icon is a child object, deleted only after the members: hidden here, it is off the
// desktop before its menu is destroyed.
StatusItem::~StatusItem() {
    tray_->hide();
}

void StatusItem::setAoAtivar(std::function<void(const QRect&)> action) {
    // An empty action brings the fallback menu back.
    aoAtivar_ = std::move(action);
    // The popup is the menu now; no native one competes with it.
    tray_->setContextMenu(aoAtivar_ ? nullptr : fallback_.get());
}

bool StatusItem::show() {
    // Shown even without a status area now: Qt puts the item in place when a
    // status area appears later in the session.
    tray_->show();
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void StatusItem::setSymbol(const QString& symbol) {
    if (symbol == symbol_)
        return;
    symbol_ = symbol;
    tray_->setIcon(iconFor(symbol));
}

// The session wins over the server: with a session open, a failed server still shows "display.2".
// Connected devices count only while the server is running.
QString StatusItem::symbolFor(bool temSessao, const ServerStatus& status, bool algumConectado) {
    if (temSessao)
        return QStringLiteral("display.2");
    switch (status.kind) {
        case ServerStatus::Kind::failed:
            return QStringLiteral("exclamationmark.triangle");
        case ServerStatus::Kind::starting:
            return QStringLiteral("arrow.triangle.2.circlepath");
        case ServerStatus::Kind::running:
            break;
    }
    return algumConectado ? QStringLiteral("iphone.and.arrow.forward")
                          : QStringLiteral("iphone.slash");
}

}  // namespace quorveline::app
