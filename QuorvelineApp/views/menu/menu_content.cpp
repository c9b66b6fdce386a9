/*
 * Builds the menu panel as a column of sections that is thrown away and made anew from the model
 * instead of being patched. Most model signals lead straight to rebuild(), which asks one maker
 * per section; a maker with nothing to show returns null and takes no room. Two frequent sources
 * are filtered first by comparing a text that describes the layout: transfer progress then only
 * moves the bars on a timer, and monitor changes that leave the cable section alone do nothing.
 * The widget pointers kept between calls are valid only until the next rebuild.
 */
#include "QuorvelineApp/views/menu/menu_content.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "QuorvelineApp/design/dot.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/menu_item_button.h"
#include "QuorvelineApp/design/section_label.h"
#include "QuorvelineApp/design/symbol_icons.h"
#include "QuorvelineApp/design/tile.h"
#include "QuorvelineApp/design/window_background.h"
#include "QuorvelineApp/mirror/alvo_do_espelho.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/envio_avulso_frases.h"
#include "QuorvelineApp/monitor/cartao_de_oferta.h"
#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/ports/camera_ports.h"
#include "QuorvelineApp/ports/updater_port.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/menu/menu_rules.h"
#include "QuorvelineApp/views/menu/monitor_block.h"
#include "QuorvelineApp/views/menu/send_button.h"
#include "QuorvelineApp/views/menu/transfer_rows.h"
#include "QuorvelineCore/common/clock.h"

namespace quorveline::app {

namespace {

// A bezel-less symbol button of the header; the reconnect one spins while the
// model reconnects.
class SymbolButton : public QAbstractButton {
  public:
    // The button is 8 larger than its symbol, 4 on each side: size 12 gives 20 by 20. The
    // animation makes one full turn a second and, with a loop count of -1, runs until it is
    // stopped.
    SymbolButton(const QString& symbol, int size, QWidget* parent = nullptr)
        : QAbstractButton(parent), symbol_(symbol), size_(size) {
        setFixedSize(size + 8, size + 8);
        setCursor(Qt::PointingHandCursor);
        spin_.setStartValue(0.0);
        spin_.setEndValue(360.0);
        spin_.setDuration(1000);
        spin_.setLoopCount(-1);
        QObject::connect(&spin_, &QVariantAnimation::valueChanged, this,
                         [this](const QVariant& value) {
                             angle_ = value.toDouble();
                             update();
                         });
    }
    void setSpinning(bool on) {
        if (on) {
            spin_.start();
        } else {
            spin_.stop();
            // Stopping the animation leaves the last angle in place, so it is reset and repainted
            // to put the symbol upright again.
            angle_ = 0;
            update();
        }
    }

  protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The origin moves to the centre first, so the rotation turns the symbol about its own
        // middle and not about the widget's corner. The rectangle below is therefore placed around
        // zero.
        painter.translate(width() / 2.0, height() / 2.0);
        painter.rotate(angle_);
        painter.drawPixmap(QRect(-size_ / 2, -size_ / 2, size_, size_),
                           symbolPixmap(symbol_, size_, Velumbra::Text::tertiary));
    }

  private:
    QString symbol_;
    int size_;
    double angle_ = 0;
    QVariantAnimation spin_;
};

// Returns a box without a parent; the layout that receives it takes it over. The caption is
// already its first row, so callers append their content below it through inner.
QWidget* sectionBox(const QString& caption, QVBoxLayout** inner) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(Velumbra::Space::s3));
    layout->addWidget(new SectionLabel(caption));
    *inner = layout;
    return box;
}

// Singular and plural are separate texts to translate; only the plural one carries the number.
QString semBorda(int count) {
    return count == 1 ? traduzir("1 aparelho sem borda")
                      : traduzir("%1 aparelhos sem borda").arg(count);
}

}  // namespace

MenuContent::MenuContent(AppModel& model, MenuActions actions, QWidget* parent)
    : QWidget(parent), model_(model), actions_(std::move(actions)) {
    // The actions may come without having passed through MenuActions::desktop, so the clock gets
    // its fallback here as well; the footer hands it on to MonitorBlock.
    if (!actions_.clock)
        actions_.clock = SystemClock::shared();
    velumbraWindow(*this);
    setFixedWidth(kWidth);
    column_ = new QVBoxLayout(this);
    const int pad = qRound(Velumbra::Space::s6);
    column_->setContentsMargins(pad, pad, pad, pad);
    column_->setSpacing(qRound(Velumbra::Space::s4));
    // Single shot, so a burst of transfer changes within one interval ends in one repaint. The
    // values are read when the timer fires, which means the latest ones are shown.
    progressTimer_.setSingleShot(true);
    progressTimer_.setInterval(kProgressIntervalMs);
    // A coarse timer may fire up to 5 % early, which would pass 20 repaints a second.
    progressTimer_.setTimerType(Qt::PreciseTimer);
    connect(&progressTimer_, &QTimer::timeout, this, [this] { moveProgress(); });

    // Any of these changes can add, remove or relabel a row, so they share one answer: build the
    // whole column again. Transfer and monitor changes are connected separately because they first
    // check whether a rebuild is needed.
    for (auto signal :
         {&AppModel::statusChanged, &AppModel::peersChanged, &AppModel::reconectandoChanged,
          &AppModel::startupErrorChanged, &AppModel::ultimoClipboardChanged,
          &AppModel::cameraVirtualChanged, &AppModel::envioAvulsoChanged})
        connect(&model_, signal, this, [this] { rebuild(); });
    connect(&model_, &AppModel::transfersChanged, this, [this] { onTransfers(); });
    // The cable section follows the monitor model's offers and cable states.
    if (ScreenModel* screen = ScreenModel::de(model_.screen())) {
        // The subscription is made once, to the screen model found at construction. Its signal
        // does not say what changed, so the cable section's present shape is compared with the one
        // last built.
        connect(screen, &ScreenModel::mudou, this, [this] {
            if (cableShape() != cableShape_)
                rebuild();
        });
    }
    rebuild();
}

MenuContent::~MenuContent() = default;

// Without an openWindow callback this does nothing, so the rows that call it need no test of their
// own.
void MenuContent::open(const std::string& sceneId) {
    if (actions_.openWindow)
        actions_.openWindow(sceneId);
}

std::string MenuContent::cableShape() const {
    // What the cable section shows: its cards and rows, in order.
    const ScreenModel* screen = ScreenModel::de(model_.screen());
    // The control characters keep neighbouring fields apart: serial "A1" with name "2" and serial
    // "A" with name "12" would otherwise give the same text. The leading letter tells an offer
    // from a cable row. No screen model gives the same empty text as no offers and no cables, and
    // makeCableSection shows nothing in both cases.
    std::string shape;
    if (!screen)
        return shape;
    for (const OfertaDeCabo& o : screen->ofertas())
        shape += "o" + o.serial + '\x1f' + o.nome + '\x1e';
    for (const auto& [serial, estado] : screen->cabo())
        shape += "c" + serial + '\x1f' + estado.texto() + '\x1e';
    return shape;
}

std::string MenuContent::transfersShape() const {
    // The list's layout: which rows, in which section. Progress is not part of it.
    std::string shape;
    // An active t1 and a finished t2 give "t1+;t2-;". When t1 ends the text becomes "t1-;t2-;",
    // which differs and so leads to a rebuild that sorts the rows into their sections again. A
    // change of order counts too.
    for (const TransferRow& row : model_.transfers())
        shape += row.transferId + (row.isActive() ? "+" : "-") + ';';
    return shape;
}

// A row that came, went, moved or ended needs new widgets at once. Anything else is taken as
// progress and waits for the timer.
void MenuContent::onTransfers() {
    if (transfersShape() != shape_) {
        rebuild();
        return;
    }
    // A running timer is left alone. Restarting it on each change would keep pushing the repaint
    // back while changes arrive faster than the interval.
    if (!progressTimer_.isActive())
        progressTimer_.start();
}

void MenuContent::moveProgress() {
    for (const TransferRow& row : model_.transfers()) {
        // Finished transfers are in the model's list but have no widget in active_, so they are
        // passed over.
        const auto it = active_.find(row.transferId);
        if (it == active_.end())
            continue;
        it->second->update(row);
        // Counts row updates, not timer ticks: two active rows add two per tick.
        ++progressRepaints_;
    }
}

void MenuContent::rebuild() {
    // A waiting progress tick has nothing left to do, because the new rows are built from the
    // model's current values.
    progressTimer_.stop();
    // takeAt gives up ownership of the layout item but does not touch its widget, so the two are
    // disposed of separately.
    while (QLayoutItem* item = column_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Later: the click that led here may still be running in this section.
            widget->hide();
            // Leaving the parent now, and not at the later deletion, keeps the old buttons out of
            // findChildren, which row() searches. Hiding comes first because a widget without a
            // parent is a window of its own.
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
    // Both maps hold plain pointers into the widgets just discarded, so they are emptied before
    // the makers run; makeActiveSection then fills active_ again.
    sections_.clear();
    active_.clear();
    // The shapes are stored with each build, so the next signal is compared with what is really on
    // screen.
    shape_ = transfersShape();
    cableShape_ = cableShape();
    // A null section enters neither the map nor the column, so section() returns null for that
    // name as well.
    auto add = [this](const QString& name, QWidget* section) {
        if (!section)
            return;
        sections_[name] = section;
        column_->addWidget(section);
    };
    // The order of these calls is the order on screen. The names are fixed keys for section(), not
    // the captions shown, which are translated in the makers.
    add(QStringLiteral("header"), makeHeader());
    add(QStringLiteral("Monitor"), makeCableSection());
    add(QStringLiteral("send"), makeSendButton());
    add(QStringLiteral("Em andamento"), makeActiveSection());
    add(QStringLiteral("Clipboard"), makeClipboardSection());
    add(QStringLiteral("Recentes"), makeRecentSection());
    add(QStringLiteral("footer"), makeFooter());
}

QWidget* MenuContent::section(const QString& name) const {
    const auto it = sections_.find(name);
    return it == sections_.end() ? nullptr : it->second;
}

// Compares with the text as displayed, so the title has to be in the interface's language. The
// first button that matches and is not itself hidden wins; null when there is none.
MenuItemButton* MenuContent::row(const QString& title) const {
    for (MenuItemButton* button : findChildren<MenuItemButton*>()) {
        if (button->text() == title && !button->isHidden())
            return button;
    }
    return nullptr;
}

QString MenuContent::headerTitle() const {
    return title_ ? title_->text() : QString();
}
QString MenuContent::headerStatus() const {
    return status_ ? status_->text() : QString();
}
QString MenuContent::headerSymbol() const {
    return symbol_;
}

// Status and peers are condensed by headerLook into symbol, tint, title and status text. The
// symbol and the labels are kept in members for the header accessors and are replaced on each
// rebuild.
QWidget* MenuContent::makeHeader() {
    const HeaderLook look = headerLook(model_.status(), model_.peers());
    auto* header = new QWidget;
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(qRound(Velumbra::Space::s4));
    symbol_ = look.symbol;
    tile_ = new Tile(look.symbol, 34, look.tint);
    row->addWidget(tile_, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    title_ = new ElidedLabel(look.title, Qt::ElideRight);
    title_->setFont(Velumbra::Typography::cardTitle.qfont());
    setTextColor(*title_, Velumbra::Text::primary);
    lines->addWidget(title_);
    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(qRound(Velumbra::Space::s2));
    statusRow->addWidget(new Dot(look.dot, false), 0, Qt::AlignVCenter);
    auto* status = new ElidedLabel(look.status, Qt::ElideRight);
    status->setFont(Velumbra::Typography::meta.qfont());
    setTextColor(*status, Velumbra::Text::tertiary);
    status_ = status;
    statusRow->addWidget(status, 1);
    lines->addLayout(statusRow);
    row->addLayout(lines, 1);

    auto* reconnect = new SymbolButton(QStringLiteral("arrow.clockwise"), 12);
    reconnect->setToolTip(traduzir("Reconectar — fecha e refaz a conexão com os aparelhos"));
    // The state is set only here, since a change of reconectando rebuilds the header with a new
    // button. Being disabled while it spins, the button cannot ask for a second reconnection.
    reconnect->setEnabled(!model_.reconectando());
    reconnect->setSpinning(model_.reconectando());
    connect(reconnect, &QAbstractButton::clicked, this, [this] { model_.forcarReconexao(); });
    row->addWidget(reconnect, 0, Qt::AlignVCenter);
    auto* settings = new SymbolButton(QStringLiteral("gearshape"), 13);
    settings->setToolTip(traduzir("Ajustes"));
    connect(settings, &QAbstractButton::clicked, this, [this] { open("settings"); });
    row->addWidget(settings, 0, Qt::AlignVCenter);
    return header;
}

QWidget* MenuContent::makeCableSection() {
    ScreenModel* model = ScreenModel::de(model_.screen());
    // Without offers and cable rows the whole section is left out, so no caption stands over an
    // empty space.
    if (!model || (model->ofertas().empty() && model->cabo().empty()))
        return nullptr;
    ScreenModel& screen = *model;
    QVBoxLayout* inner = nullptr;
    QWidget* box = sectionBox(traduzir("Monitor"), &inner);
    // What is drawn here has to be part of cableShape() too, or a change in it would not bring a
    // rebuild.
    for (const OfertaDeCabo& oferta : screen.ofertas())
        inner->addWidget(new CartaoDeOferta(screen, oferta));
    for (const auto& [serial, estado] : screen.cabo())
        inner->addWidget(new LinhaDoCabo(screen, serial, estado));
    return box;
}

QWidget* MenuContent::makeSendButton() {
    // With nobody connected the placeholder stands in the button's place and has no click handler;
    // a change of peers rebuilds the column and brings the real button.
    if (connectedPeers(model_.peers()).empty())
        return new SendPlaceholder;
    auto* button = new SendButton;
    connect(button, &QAbstractButton::clicked, this, [this] { chooseFiles(); });
    return button;
}

void MenuContent::chooseFiles() {
    if (!actions_.chooseFiles)
        return;
    // The default chooser runs a dialog with its own event loop, so devices may come or go before
    // it returns. That is why dispatch reads the connected peers again and does not rely on those
    // present at the click.
    const std::vector<std::filesystem::path> files = actions_.chooseFiles();
    if (!files.empty())
        dispatch(files);
}

void MenuContent::dispatch(const std::vector<std::filesystem::path>& files) {
    const std::vector<PeerRow> connected = connectedPeers(model_.peers());
    // The number of connected devices alone picks the route. If the last one left while the
    // chooser was open, the files are dropped without a message.
    switch (destinoDosArquivos(connected.size())) {
        case DestinoDosArquivos::nenhum:
            return;
        case DestinoDosArquivos::umAparelho:
            // front() relies on destinoDosArquivos choosing this case only when a device is
            // connected.
            if (!files.empty() && model_.server())
                model_.server()->sendFiles(connected.front().peer.deviceId, files, std::nullopt,
                                           std::nullopt);
            open("transfers");
            return;
        case DestinoDosArquivos::janelaDeTransferencias:
            // The files are placed in the model before the window opens, so they are already there
            // when it shows.
            model_.setArquivosDoFinder(files);
            open("transfers");
            return;
    }
}

QWidget* MenuContent::makeActiveSection() {
    const std::vector<TransferRow> active = activeTransfers(model_.transfers());
    if (active.empty())
        return nullptr;
    QVBoxLayout* layout = nullptr;
    QWidget* box = sectionBox(traduzir("Em andamento"), &layout);
    for (const TransferRow& row : active) {
        auto* entry = new ActiveTransferRow(row);
        // Registered under the transfer's id so that moveProgress can update this widget in place
        // between rebuilds.
        active_[row.transferId] = entry;
        layout->addWidget(entry);
    }
    return box;
}

namespace {

// The clipboard section's rows: a 12 pt symbol in a 16 pt box, then a column of
// lines 2 pt apart, kept against the leading edge.
QVBoxLayout* clipboardRowFrame(QVBoxLayout* section, const QString& symbol) {
    auto* row = new QHBoxLayout;
    row->setSpacing(qRound(Velumbra::Space::s3));
    auto* icon = new QLabel;
    icon->setFixedWidth(16);
    icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    icon->setPixmap(symbolPixmap(symbol, 12, Velumbra::Accent::s300));
    // The pixmap does not keep the symbol's name, so the object name holds it and the icon can
    // still be looked up by it.
    icon->setObjectName(symbol);
    row->addWidget(icon, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    row->addLayout(lines, 1);
    section->addLayout(row);
    return lines;
}

QLabel* clipboardLine(QVBoxLayout* lines, const QString& text, const VelumbraFont& font,
                      const QColor& colour) {
    auto* label = makeLabel(text, font, colour);
    // The label wraps and grows with its text. It is returned so that a caller can limit it, as
    // the clipboard summary does with its height.
    label->setWordWrap(true);
    lines->addWidget(label);
    return label;
}

}  // namespace

QWidget* MenuContent::makeClipboardSection() {
    const auto& recebido = model_.ultimoClipboard();
    const auto& envio = model_.envioAvulso();
    // The last received clipboard and the last one-shot send are independent; either one is enough
    // to show the section.
    if (!recebido && !envio)
        return nullptr;
    QVBoxLayout* layout = nullptr;
    QWidget* box = sectionBox(traduzir("Clipboard"), &layout);
    if (recebido) {
        auto* lines = clipboardRowFrame(layout, QStringLiteral("doc.on.clipboard"));
        // The device's name passes through textoDeUmaLinha, so line breaks or direction marks in
        // it cannot disturb the row.
        clipboardLine(lines, traduzir("%1 copiou").arg(textoDeUmaLinha(recebido->deQuem)),
                      Velumbra::Typography::body, Velumbra::Text::primary);
        auto* resumo = clipboardLine(lines, QString::fromStdString(recebido->resumo),
                                     Velumbra::Typography::meta, Velumbra::Text::secondary);
        // Limits the summary to two lines plus 2 pixels of slack: a line spacing of 15 gives 32.
        // Longer text is cut off there.
        resumo->setMaximumHeight(QFontMetrics(resumo->font()).lineSpacing() * 2 + 2);
        if (recebido->truncado)
            clipboardLine(lines, traduzir("encurtado — o original era grande demais"),
                          Velumbra::Typography::meta, Velumbra::Text::faint);
    }
    if (envio) {
        // The filled plane marks a send still in progress, whatever its lines say.
        auto* lines =
            clipboardRowFrame(layout, envio->terminou() ? QStringLiteral("paperplane")
                                                        : QStringLiteral("paperplane.fill"));
        clipboardLine(lines, traduzir("Último envio"), Velumbra::Typography::body,
                      Velumbra::Text::primary);
        // First what became of the send, one line per entry, then the warnings in the order
        // avisosEmOrdem gives them, in a fainter colour.
        for (const auto& linha : envio->linhas)
            clipboardLine(
                lines,
                QString::fromStdString(FrasesDoEnvio::frase(linha, FrasesDoEnvio::Idioma::naTela)),
                Velumbra::Typography::meta, Velumbra::Text::secondary);
        for (const auto aviso : FrasesDoEnvio::avisosEmOrdem(*envio))
            clipboardLine(
                lines,
                QString::fromStdString(FrasesDoEnvio::frase(aviso, FrasesDoEnvio::Idioma::naTela)),
                Velumbra::Typography::meta, Velumbra::Text::faint);
    }
    return box;
}

QWidget* MenuContent::makeRecentSection() {
    const std::vector<TransferRow> recent = recentTransfers(model_.transfers());
    if (recent.empty())
        return nullptr;
    QVBoxLayout* layout = nullptr;
    QWidget* box = sectionBox(traduzir("Recentes"), &layout);
    // These rows are not entered in active_, so progress ticks leave them as they are until the
    // next rebuild.
    for (const TransferRow& row : recent)
        layout->addWidget(new RecentRow(row, actions_));
    return box;
}

MenuItemButton* MenuContent::addRow(QVBoxLayout* layout, const QString& symbol,
                                    const QString& title, std::function<void()> action) {
    auto* row = new MenuItemButton(symbol, title);
    // An empty action leaves the row without a click handler; the returned pointer lets the caller
    // enable it or add a trailing text.
    if (action)
        connect(row, &QAbstractButton::clicked, this, std::move(action));
    layout->addWidget(row);
    return row;
}

// The row takes one of three forms by the number of connected devices: disabled with none, a
// direct send with one, a submenu with several. Device ids are copied into the handlers, so a
// click does not depend on the peer list built here.
MenuItemButton* MenuContent::clipboardRow() {
    auto* row = new MenuItemButton(QStringLiteral("doc.on.clipboard"),
                                   traduzir("Enviar área de transferência"));
    const std::vector<PeerRow> connected = connectedPeers(model_.peers());
    const auto& off = model_.clipboardDesligado();
    auto send = [this](std::vector<std::string> ids) {
        if (actions_.enviarClipboard && !ids.empty())
            actions_.enviarClipboard(ids);
    };
    if (connected.empty()) {
        row->setEnabled(false);
        row->setToolTip(traduzir("Nenhum aparelho conectado"));
    } else if (connected.size() == 1) {
        const std::string id = connected.front().peer.deviceId;
        // A device whose clipboard is switched off keeps its row, disabled, with the reason in the
        // tooltip.
        if (off.contains(id)) {
            row->setEnabled(false);
            row->setToolTip(traduzir("Desligado para este aparelho em Ajustes"));
        } else {
            connect(row, &QAbstractButton::clicked, this, [send, id] { send({id}); });
        }
    } else {
        auto* menu = new QMenu(row);
        std::vector<std::string> enabled;
        for (const PeerRow& peer : connected) {
            QAction* entry = menu->addAction(textoDeUmaLinha(peer.peer.displayName),
                                             [send, id = peer.peer.deviceId] { send({id}); });
            // Switched-off devices stay in the submenu as disabled entries and are left out of the
            // list behind the last entry. With three connected and one of them off, that entry
            // sends to two.
            if (off.contains(peer.peer.deviceId)) {
                entry->setEnabled(false);
                entry->setToolTip(traduzir("Desligado para este aparelho em Ajustes"));
            } else {
                enabled.push_back(peer.peer.deviceId);
            }
        }
        menu->addSeparator();
        QAction* all =
            menu->addAction(traduzir("Todos os conectados"), [send, enabled] { send(enabled); });
        all->setEnabled(!enabled.empty());
        // QMenu does not show its actions' tooltips by default, so the reason on a disabled entry
        // would stay unseen without this.
        menu->setToolTipsVisible(true);
        row->setSubmenu(menu);
    }
    return row;
}

MenuItemButton* MenuContent::mirrorRow(bool camera) {
    auto* row = camera ? new MenuItemButton(QStringLiteral("web.camera"),
                                            traduzir("Usar a câmera do celular"))
                       : new MenuItemButton(QStringLiteral("rectangle.on.rectangle"),
                                            traduzir("Espelhar tela"));
    using Fase = ModelExtensions::FaseDoEspelho;
    // The session's phase is reduced to running or idle. Requesting and negotiating count as
    // running, so a click during the start brings the window forward and does not ask for a second
    // session.
    const Fase fase = model_.extensions().faseDoEspelho();
    const MirrorSource fonte = camera ? MirrorSource::camera : MirrorSource::screen;
    // Only whether a session runs counts for the row.
    const MirrorState::Phase rodando =
        fase == Fase::requesting || fase == Fase::negotiating || fase == Fase::live
            ? MirrorState::Phase::live()
            : MirrorState::Phase::idle();
    // Opens the mirror window and then asks for the session. The camera starts with the front
    // lens; the screen has no facing, so nullopt is passed.
    auto pedir = [this, camera](const std::string& deviceId) {
        open("mirror");
        model_.extensions().startMirror(
            deviceId, MirrorQuality::automatic,
            camera ? MirrorSource::camera : MirrorSource::screen,
            camera ? std::optional<MirrorFacing>(MirrorFacing::front) : std::nullopt);
    };
    // noMenu settles what a click means for this source: show the running session, nothing with a
    // reason, ask the one possible device, or choose from a list.
    const AlvoDoEspelho::NoMenu estado = AlvoDoEspelho::noMenu(rodando, model_.peers(), fonte);
    if (std::holds_alternative<AlvoDoEspelho::TrazerJanela>(estado)) {
        connect(row, &QAbstractButton::clicked, this, [this] { open("mirror"); });
    } else if (auto* desabilitado = std::get_if<AlvoDoEspelho::Desabilitado>(&estado)) {
        row->setEnabled(false);
        row->setToolTip(QString::fromStdString(AlvoDoEspelho::ajuda(desabilitado->motivo)));
    } else if (auto* unico = std::get_if<AlvoDoEspelho::Pedir>(&estado)) {
        // The id is copied out because unico points into estado, a local that is gone by the time
        // of the click.
        connect(row, &QAbstractButton::clicked, this,
                [pedir, id = unico->pedido.deviceId()] { pedir(id); });
    } else {
        auto* menu = new QMenu(row);
        // The last branch takes for granted that only Lista is left. If the variant gains another
        // alternative it needs its own branch above, or std::get throws here.
        for (const AlvoDoEspelho::Pedido& p : std::get<AlvoDoEspelho::Lista>(estado).pedidos) {
            menu->addAction(textoDeUmaLinha(p.alvo.peer.displayName),
                            [pedir, id = p.deviceId()] { pedir(id); });
        }
        row->setSubmenu(menu);
    }
    return row;
}

QWidget* MenuContent::makeFooter() {
    auto* footer = new QWidget;
    auto* layout = new QVBoxLayout(footer);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(qRound(Velumbra::Space::s2));

    auto* rule = new QWidget;
    rule->setFixedHeight(1);
    // A plain QWidget does not fill its background by itself; with this set, the one-pixel widget
    // is painted in the palette's Window colour and serves as the separating line.
    rule->setAutoFillBackground(true);
    QPalette palette = rule->palette();
    palette.setColor(QPalette::Window, Velumbra::Neutral::s900.qcolor());
    rule->setPalette(palette);
    layout->addSpacing(qRound(Velumbra::Space::s1));
    layout->addWidget(rule);
    layout->addSpacing(qRound(Velumbra::Space::s1));

    if (const auto& error = model_.startupError()) {
        auto* line = makeLabel(QString::fromStdString(*error), Velumbra::Typography::meta,
                               Velumbra::Semantic::negative);
        line->setWordWrap(true);
        layout->addWidget(line);
        layout->addSpacing(qRound(Velumbra::Space::s2));
    }

    MenuItemButton* pair =
        addRow(layout, QStringLiteral("qrcode"), traduzir("Parear aparelho..."), [this] {
            // Pairing is opened in the model before its window is. The row works only while the
            // server is running, and a change of status rebuilds the footer.
            model_.openPairing();
            open("pairing");
        });
    pair->setEnabled(model_.status().kind == ServerStatus::Kind::running);
    addRow(layout, QStringLiteral("arrow.up.arrow.down"), traduzir("Transferências"),
           [this] { open("transfers"); });
    layout->addWidget(clipboardRow());
    layout->addWidget(mirrorRow(false));
    layout->addWidget(mirrorRow(true));

    CameraVirtualPort& camera = model_.cameraVirtual();
    using Estado = CameraVirtualPort::Estado;
    const Estado estado = camera.estado();
    // This symbol serves the states that none of the branches below names.
    QString cameraSymbol = QStringLiteral("camera.badge.ellipsis");
    if (estado == Estado::instalando || estado == Estado::esperandoAutorizacao)
        cameraSymbol = QStringLiteral("hourglass");
    else if (estado == Estado::pronta)
        cameraSymbol = QStringLiteral("checkmark.circle");
    else if (estado == Estado::precisaReabrir)
        cameraSymbol = QStringLiteral("arrow.clockwise.circle");
    else if (estado == Estado::falhou)
        cameraSymbol = QStringLiteral("exclamationmark.triangle");
    MenuItemButton* cameraRow =
        addRow(layout, cameraSymbol, traduzir(camera.rotulo().c_str()), [this] {
            // The state is read again at the click and not taken from the build. After a failure
            // the row stays enabled and the click calls instalar() once more.
            CameraVirtualPort& c = model_.cameraVirtual();
            if (c.estado() == CameraVirtualPort::Estado::precisaReabrir)
                c.reabrir();
            else
                c.instalar();
        });
    // Disabled while an installation is under way or waits for authorisation, and once the camera
    // is ready, since a click would have nothing to start.
    cameraRow->setEnabled(estado != Estado::instalando && estado != Estado::esperandoAutorizacao &&
                          estado != Estado::pronta);
    if (estado == Estado::falhou) {
        auto* message = makeLabel(traduzir(camera.mensagemDaFalha().c_str()),
                                  Velumbra::Typography::meta, Velumbra::Semantic::warning);
        message->setWordWrap(true);
        const int side = qRound(Velumbra::Space::s4);
        message->setContentsMargins(side, 0, side, qRound(Velumbra::Space::s2));
        layout->addWidget(message);
    }

    // Arranging the devices is offered only when edge drag is on for at least one of them. The
    // count beside it appears from 1 up, so a zero is not shown.
    if (model_.algumArrastoLigado()) {
        MenuItemButton* arrange =
            addRow(layout, QStringLiteral("rectangle.3.group"), traduzir("Organizar aparelhos…"),
                   [this] { open("organizar-aparelhos"); });
        if (const int count = model_.semBordaContagem(); count >= 1)
            arrange->setTrailingText(semBorda(count), Velumbra::Accent::s300);
    }

    layout->addWidget(
        new MonitorBlock(model_.screen(), actions_.clock, actions_.openDisplaySettings));

    addRow(layout, QStringLiteral("info.circle"), traduzir("Sobre o Quorveline"),
           [this] { open("about"); });
    MenuItemButton* update = addRow(layout, QStringLiteral("arrow.down.circle.update"),
                                    traduzir("Verificar atualizações…"), [this] {
                                        if (actions_.updater)
                                            actions_.updater->checkForUpdates();
                                    });
    // Without an updater the row stays visible but disabled. The click handler tests the pointer
    // again before using it.
    update->setEnabled(actions_.updater && actions_.updater->canCheck());
    addRow(layout, QStringLiteral("power"), traduzir("Sair"), [this] {
        if (actions_.quit)
            actions_.quit();
    });
    return footer;
}

}  // namespace quorveline::app
