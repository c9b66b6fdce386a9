/*
 * Builds the menu's block for using a tablet as a monitor. rebuild() empties the layout and fills
 * it from the screen port: a start row when there is no session info, otherwise a status line with
 * the session's controls, then the alert lines in both cases. While the status line exists, a
 * one-second timer refreshes its text alone. Clicks go straight to the port; choosing a mode or a
 * position also schedules a rebuild, while the other buttons leave the block as it is until
 * rebuild() runs again.
 */
#include "QuorvelineApp/views/menu/monitor_block.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/menu_item_button.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineCore/common/clock.h"

namespace quorveline::app {

namespace {

// Decides whether buildSession() adds controls below the status line. awaitingConsent is not among
// these phases, so a block with session info in that phase shows the status line alone.
bool temSessao(FaseDoMonitor fase) {
    return fase == FaseDoMonitor::preparing || fase == FaseDoMonitor::streaming ||
           fase == FaseDoMonitor::paused || fase == FaseDoMonitor::macLocked;
}

// Two choices side by side, one checked; a click calls `choose` with its index.
QWidget* segmented(const QString& accessibleName, const QStringList& choices, int checked,
                   std::function<void(int)> choose) {
    auto* box = new QWidget;
    box->setAccessibleName(accessibleName);
    auto* row = new QHBoxLayout(box);
    const int pad = qRound(Velumbra::Space::s3);
    row->setContentsMargins(pad, 0, pad, 0);
    row->setSpacing(0);
    // A button group is exclusive by default, so checking one choice unchecks the other. It
    // belongs to the box and is destroyed with it.
    auto* group = new QButtonGroup(box);
    for (int i = 0; i < choices.size(); ++i) {
        auto* button = new QPushButton(choices[i]);
        button->setCheckable(true);
        button->setChecked(i == checked);
        button->setAutoDefault(false);
        button->setFont(Velumbra::Typography::meta.qfont());
        button->setStyleSheet(
            QStringLiteral(
                "QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px; }"
                "QPushButton:checked { color: %4; background: %5; }")
                .arg(Velumbra::Text::secondary.qcolor().name(),
                     Velumbra::Surface::raised.qcolor().name(),
                     Velumbra::Neutral::s800.qcolor().name(),
                     Velumbra::Text::primary.qcolor().name(),
                     Velumbra::Accent::s800.qcolor().name()));
        // The id is the choice's index, which idClicked later hands to `choose`.
        group->addButton(button, i);
        row->addWidget(button, 1);
    }
    // idClicked comes from clicks, not from setChecked() above, so building the control never
    // calls `choose`. A click on the choice already checked does call it again.
    QObject::connect(group, &QButtonGroup::idClicked, box,
                     [choose = std::move(choose)](int id) { choose(id); });
    return box;
}

}  // namespace

MonitorBlock::MonitorBlock(ScreenModelPort& screen, std::shared_ptr<const Clock> clock,
                           std::function<void()> openDisplaySettings, QWidget* parent)
    : QWidget(parent),
      screen_(screen),
      clock_(std::move(clock)),
      openDisplaySettings_(std::move(openDisplaySettings)),
      layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(qRound(Velumbra::Space::s2));
    timeline_.setInterval(1000);
    connect(&timeline_, &QTimer::timeout, this, [this] { tick(); });
    // Comes last because it fills the layout and may start the timer, both prepared above.
    rebuild();
}

// The default takes in preparing, idle and failed, so a session still being prepared gets the
// accent colour rather than the positive one.
VelumbraColor MonitorBlock::corDaSessao(FaseDoMonitor fase) {
    switch (fase) {
        case FaseDoMonitor::awaitingConsent:
        case FaseDoMonitor::paused:
        case FaseDoMonitor::macLocked:
            return Velumbra::Semantic::warning;
        case FaseDoMonitor::streaming:
            return Velumbra::Semantic::positive;
        default:
            return Velumbra::Accent::s300;
    }
}

// Empty while the start row is shown, since only buildSession() creates the label.
QString MonitorBlock::statusText() const {
    return status_ ? status_->text() : QString();
}

void MonitorBlock::rebuild() {
    // takeAt() hands over the layout item but not its widget, so each is disposed of separately.
    // The widget is hidden and detached to leave the block at once, and its deletion waits for the
    // event loop because one of its own signals may still be running.
    while (QLayoutItem* item = layout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // The old label is on its way to deletion, so the pointer is cleared before tick() or
    // statusText() can use it. The timer stays stopped unless buildSession() starts it again.
    status_ = nullptr;
    timeline_.stop();
    if (const auto info = screen_.info())
        buildSession(*info);
    else
        buildStart();
    for (const std::string& line : screen_.linhasDeAlerta()) {
        auto* label = makeLabel(QString::fromStdString(line), Velumbra::Typography::meta,
                                Velumbra::Semantic::warning);
        label->setWordWrap(true);
        const int pad = qRound(Velumbra::Space::s3);
        label->setContentsMargins(pad, 0, pad, 0);
        layout_->addWidget(label);
    }
}

void MonitorBlock::buildStart() {
    const QString summary = QString::fromStdString(screen_.summary(clock_->now()));
    auto* row = new MenuItemButton(QStringLiteral("display"), summary);
    const auto tablets = screen_.tabletsConectados();
    const bool idleish =
        screen_.fase() == FaseDoMonitor::idle || screen_.fase() == FaseDoMonitor::failed;
    // A submenu is offered only when there is a real choice to make: two or more tablets, a host,
    // permission to start, and no session under way. A failed phase counts as idle here, so
    // another try is possible. With one tablet the plain row below starts it directly.
    if (screen_.podeIniciar() && tablets.size() >= 2 && screen_.temHost() && idleish) {
        auto* menu = new QMenu(row);
        for (const TabletDoMonitor& tablet : tablets) {
            // The id is copied into the action, as the list of tablets is gone by the time the
            // menu is used.
            menu->addAction(textoDeUmaLinha(tablet.nome),
                            [this, id = tablet.deviceId] { screen_.usarPeloWiFi(id); });
        }
        row->setSubmenu(menu);
    } else {
        row->setEnabled(screen_.podeIniciar());
        connect(row, &QAbstractButton::clicked, this, [this] {
            // The tablets are read again at the click, since they may have changed after the row
            // was built. Only a single connected tablet is started; with none or several the click
            // does nothing.
            const auto now = screen_.tabletsConectados();
            if (now.size() == 1)
                screen_.usarPeloWiFi(now.front().deviceId);
        });
    }
    layout_->addWidget(row);
}

void MonitorBlock::buildSession(const ScreenSessionInfo& info) {
    const FaseDoMonitor fase = screen_.fase();
    const bool sessao = temSessao(fase);
    auto* line = new QWidget;
    auto* row = new QHBoxLayout(line);
    const int pad = qRound(Velumbra::Space::s3);
    row->setContentsMargins(pad, 0, pad, 0);
    row->setSpacing(pad);
    row->addWidget(new Dot(corDaSessao(fase), sessao), 0, Qt::AlignVCenter);
    status_ = makeLabel(QString::fromStdString(screen_.summary(clock_->now())),
                        Velumbra::Typography::body, Velumbra::Text::primary);
    status_->setWordWrap(true);
    row->addWidget(status_, 1);
    layout_->addWidget(line);
    // Started before the early return, so the summary, which is computed from the clock, also
    // keeps up in phases without controls.
    timeline_.start();
    if (!sessao)
        return;

    // The mode saved for this device wins over the one the session reports. With mirror saved and
    // extend reported, "Espelhar" is checked and the position choice is left out.
    const ScreenMode modo = screen_.modoGravado(info.deviceId).value_or(info.mode);
    layout_->addWidget(segmented(
        traduzir("Modo"), {traduzir("Estender"), traduzir("Espelhar")},
        modo == ScreenMode::extend ? 0 : 1, [this, id = info.deviceId](int choice) {
            screen_.definirModo(choice == 0 ? ScreenMode::extend : ScreenMode::mirror, id);
            // Rebuilding removes the very button whose click is being handled, so it waits for the
            // next turn of the event loop. The rebuild is needed because the position choice
            // exists only in extend mode. Passing `this` as context cancels it if the block is
            // destroyed first.
            QTimer::singleShot(0, this, [this] { rebuild(); });
        }));
    if (modo == ScreenMode::extend) {
        // With no saved position the tablet counts as being on the right, so index 1 is checked.
        const ScreenPlacement lado =
            screen_.posicaoGravada(info.deviceId).value_or(ScreenPlacement::right);
        layout_->addWidget(segmented(
            traduzir("Posição"), {traduzir("Tablet à esquerda"), traduzir("Tablet à direita")},
            lado == ScreenPlacement::left ? 0 : 1, [this, id = info.deviceId](int choice) {
                screen_.definirPosicao(choice == 0 ? ScreenPlacement::left : ScreenPlacement::right,
                                       id);
                // Deferred for the same reason as the mode's rebuild; the checked side is then
                // read back from the port.
                QTimer::singleShot(0, this, [this] { rebuild(); });
            }));
    }
    if (fase == FaseDoMonitor::paused) {
        auto* back = new MenuItemButton(QStringLiteral("arrow.uturn.backward"),
                                        traduzir("Trazer as janelas agora"));
        connect(back, &QAbstractButton::clicked, this, [this] { screen_.trazerJanelas(); });
        layout_->addWidget(back);
    }
    auto* off =
        new MenuItemButton(QStringLiteral("xmark.rectangle"), traduzir("Desconectar o monitor"));
    connect(off, &QAbstractButton::clicked, this, [this] { screen_.desconectar(); });
    layout_->addWidget(off);
    auto* displays =
        new MenuItemButton(QStringLiteral("rectangle.3.group"), traduzir("Organizar monitores…"));
    connect(displays, &QAbstractButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (openDisplaySettings_)
            openDisplaySettings_();
    });
    layout_->addWidget(displays);
}

// Changes only the label's text, so the buttons survive each second and a click in progress is not
// lost. The label is null whenever the start row is shown.
void MonitorBlock::tick() {
    if (status_)
        status_->setText(QString::fromStdString(screen_.summary(clock_->now())));
}

}  // namespace quorveline::app
