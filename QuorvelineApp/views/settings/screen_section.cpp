/*
 * Builds the settings card for using Android devices as a monitor, with the screen port as the
 * source of what it shows. The constructor creates the fixed widgets once, and refresh() then
 * fills in the permission steps and the touch switch and rebuilds the tablet and ignored-serial
 * rows from the port's current state. Switches and buttons in the rows write straight to the port.
 * The rows are redrawn when the port's observer fires or the model emits peersChanged. The lookup
 * maps point at widgets of the current rows without owning them, so they are emptied and refilled
 * together with the layouts.
 */
#include "QuorvelineApp/views/settings/screen_section.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/model/power_supply.h"
#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/lista_de_permissoes.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

namespace {

// The object names match those tabletBlock() gives its two segments, so only the outer corners are
// rounded. The last segment has no left border; otherwise two 1px borders would meet in the middle
// and look like a 2px line.
QString segmentStyle() {
    return QStringLiteral(
               "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 0 8px; }"
               "QPushButton:checked { background: %4; color: %5; }"
               "QPushButton#primeiro { border-top-left-radius: 6px; border-bottom-left-radius: "
               "6px; }"
               "QPushButton#ultimo { border-top-right-radius: 6px; border-bottom-right-radius: 6px;"
               " border-left: none; }")
        .arg(Velumbra::Surface::raised.qcolor().name(), Velumbra::Text::secondary.qcolor().name(),
             Velumbra::Neutral::s800.qcolor().name(), Velumbra::Accent::s700.qcolor().name(),
             Velumbra::Text::primary.qcolor().name());
}

}  // namespace

ScreenSection::ScreenSection(AppModel& model, Seams seams)
    : model_(model), screen_(model.screen()), seams_(std::move(seams)) {
    // A caller may supply its own battery test; an empty one falls back to looking under /sys, so
    // refresh() can call it without a check.
    if (!seams_.ehNotebook)
        seams_.ehNotebook = [] { return hasSystemBattery("/sys"); };
    QVBoxLayout* stack = settingsStack(*this, Velumbra::Space::s4);
    stack->addWidget(wrappedText(
        traduzir(
            "Use um tablet ou celular Android como monitor deste computador, pelo cabo ou pelo Wi-Fi."),
        Velumbra::Typography::meta, Velumbra::Text::tertiary));
    permissions_ = new ListaDePermissoes(true);
    stack->addWidget(permissions_);
    stack->addWidget(settingsDivider());
    touch_ = new VelumbraSwitch(traduzir("O toque no tablet controla o computador"),
                                Velumbra::Typography::body, Velumbra::Text::primary);
    connect(touch_, &QAbstractButton::toggled, this,
            [this](bool on) { screen_.setToqueLigado(on); });
    stack->addWidget(touch_);

    // The divider and caption sit in the same widget as the rows, so hiding this one widget
    // removes the whole block when there are no tablets.
    tablets_ = new QWidget;
    QVBoxLayout* t = settingsStack(*tablets_, Velumbra::Space::s4);
    t->addWidget(settingsDivider());
    t->addWidget(
        makeLabel(traduzir("Tablets"), Velumbra::Typography::meta, Velumbra::Text::tertiary));
    // The rows get a layout of their own: refresh() can clear it without deleting the divider and
    // caption above.
    tabletRows_ = new QVBoxLayout;
    tabletRows_->setSpacing(qRound(Velumbra::Space::s4));
    t->addLayout(tabletRows_);
    stack->addWidget(tablets_);

    ignored_ = new QWidget;
    QVBoxLayout* i = settingsStack(*ignored_, Velumbra::Space::s4);
    i->addWidget(settingsDivider());
    i->addWidget(makeLabel(traduzir("Aparelhos que não perguntam mais no cabo"),
                           Velumbra::Typography::meta, Velumbra::Text::tertiary));
    ignoredRows_ = new QVBoxLayout;
    ignoredRows_->setSpacing(qRound(Velumbra::Space::s4));
    i->addLayout(ignoredRows_);
    stack->addWidget(ignored_);

    stack->addWidget(settingsDivider());
    diagnostics_ = settingsButton(traduzir("Gerar diagnóstico do monitor"),
                                  VelumbraButton::Emphasis::secondary, 30, 240, [this] {
                                      // The file manager is opened only when a file came back;
                                      // without one the click has no visible result here.
                                      if (auto file = screen_.gerarDiagnostico(std::nullopt))
                                          model_.extensions().revelar(*file);
                                  });
    stack->addWidget(diagnostics_, 0, Qt::AlignLeft);

    // Refreshed later, not inside the model's own call that reported the change.
    screen_.observarAjustes([self = QPointer<ScreenSection>(this)] {
        // The port may hold this callback longer than the section lives. The QPointer then reads
        // null and the call does nothing, where a captured this would dangle.
        if (self)
            QMetaObject::invokeMethod(
                self.data(),
                [self] {
                    if (self)
                        self->refresh();
                },
                Qt::QueuedConnection);
    });
    // This one runs inside the signal, possibly while a click in one of the rows is still being
    // handled. That works because clearLayout() defers the deletion of widgets.
    connect(&model_, &AppModel::peersChanged, this, [this] { refresh(); });
    // Must come last: refresh() uses the permission list, the touch switch and both row layouts.
    refresh();
}

// Builds one tablet's rows and records its controls in the maps under the device id, so the maps
// must be cleared before a rebuild. The returned widget has no parent until the caller adds it to
// a layout.
QWidget* ScreenSection::tabletBlock(const TrustedPeer& peer) {
    // Copied because the handlers below run long after the peer reference has ended.
    const std::string id = peer.deviceId;
    auto* block = new QWidget;
    QVBoxLayout* b = settingsStack(*block, Velumbra::Space::s2);
    b->setContentsMargins(0, qRound(Velumbra::Space::s1), 0, qRound(Velumbra::Space::s1));
    auto* head = new QHBoxLayout;
    auto* name = new ElidedLabel(textoDeUmaLinha(peer.displayName), Qt::ElideRight);
    name->setFont(Velumbra::Typography::body.qfont());
    setTextColor(*name, Velumbra::Text::primary);
    head->addWidget(name, 1);
    auto* picker = new QWidget;
    picker->setFixedWidth(180);
    picker->setStyleSheet(segmentStyle());
    auto* p = new QHBoxLayout(picker);
    p->setContentsMargins(0, 0, 0, 0);
    p->setSpacing(0);
    // A button group is exclusive by default: checking one segment unchecks the other, and a click
    // cannot leave both unchecked.
    auto* group = new QButtonGroup(picker);
    // A tablet with no stored mode is shown as extending. The click handler uses the same
    // fallback, so the two must stay in step.
    const ScreenMode shown = screen_.modoGravado(id).value_or(ScreenMode::extend);
    QAbstractButton* buttons[2] = {nullptr, nullptr};
    const ScreenMode modes[2] = {ScreenMode::extend, ScreenMode::mirror};
    const QString titles[2] = {traduzir("Estender"), traduzir("Espelhar")};
    for (int k = 0; k < 2; ++k) {
        auto* segment = new QPushButton(titles[k]);
        segment->setObjectName(k == 0 ? QStringLiteral("primeiro") : QStringLiteral("ultimo"));
        segment->setCheckable(true);
        segment->setFixedHeight(24);
        segment->setFont(Velumbra::Typography::meta.qfont());
        segment->setChecked(modes[k] == shown);
        group->addButton(segment);
        p->addWidget(segment, 1);
        // A click on the segment already checked still emits clicked, so the stored mode is read
        // again and compared first. With nothing stored, clicking "Estender" writes nothing, while
        // "Espelhar" stores mirror.
        connect(segment, &QAbstractButton::clicked, this, [this, id, mode = modes[k]] {
            if (screen_.modoGravado(id).value_or(ScreenMode::extend) != mode)
                screen_.definirModo(mode, id);
        });
        buttons[k] = segment;
    }
    picker->setAccessibleName(traduzir("Modo"));
    // First is extend and second is mirror, the order modeButton() relies on for its index.
    modeButtons_[id] = {buttons[0], buttons[1]};
    head->addWidget(picker);
    b->addLayout(head);

    // Cable controls exist only for a tablet with at least one USB serial. For the others the two
    // maps get no entry and the lookups return null.
    if (peer.usbSerials && !peer.usbSerials->empty()) {
        auto* automatic = new VelumbraSwitch(
            traduzir("Abrir sozinho quando o tablet for ligado no cabo"),
            Velumbra::Typography::meta, Velumbra::Text::secondary, VelumbraSwitch::Size::small);
        // Set before the signal is connected, so showing the stored state cannot write it back to
        // the port. An unset value shows as off.
        automatic->mostrar(peer.screenUsbAuto.value_or(false));
        connect(automatic, &QAbstractButton::toggled, this,
                [this, id](bool on) { screen_.definirAbrirSozinho(on, id); });
        b->addWidget(automatic);
        autoSwitches_[id] = automatic;
        auto* forget =
            settingsButton(traduzir("Esquecer este cabo"), VelumbraButton::Emphasis::secondary, 26,
                           170, [this, id] { screen_.esquecerCabo(id); });
        forget->setToolTip(
            traduzir("O próximo plugue volta a perguntar se este tablet pode ser monitor."));
        b->addWidget(forget, 0, Qt::AlignLeft);
        forgetButtons_[id] = forget;
    }
    return block;
}

// Redraws from the port's present state instead of patching rows. Pointers handed out earlier by
// the button and switch lookups must not be kept across this call, since their widgets are
// scheduled for deletion.
void ScreenSection::refresh() {
    permissions_->mostrar(screen_.passosDePermissao(seams_.ehNotebook()));
    touch_->mostrar(screen_.toqueLigado());

    clearLayout(*tabletRows_);
    // Cleared before the loop, because tabletBlock() refills these maps and a tablet that has gone
    // must not leave an entry behind.
    modeButtons_.clear();
    autoSwitches_.clear();
    forgetButtons_.clear();
    const auto tablets = screen_.tablets();
    for (const TrustedPeer& peer : tablets)
        tabletRows_->addWidget(tabletBlock(peer));
    tablets_->setVisible(!tablets.empty());

    clearLayout(*ignoredRows_);
    ignoredShown_.clear();
    askAgainButtons_.clear();
    // A set: the serials come out in ascending order whatever order they were stored in.
    for (const std::string& serial : screen_.seriaisIgnorados()) {
        auto* row = new QWidget;
        auto* h = new QHBoxLayout(row);
        h->setContentsMargins(0, 0, 0, 0);
        // Eliding in the middle keeps both ends of a long serial readable.
        auto* text = new ElidedLabel(textoDeUmaLinha(serial), Qt::ElideMiddle);
        text->setFont(velumbraFontAt(10.5, QFont::Normal, true));
        setTextColor(*text, Velumbra::Text::secondary);
        h->addWidget(text, 1);
        auto* again =
            settingsButton(traduzir("Voltar a perguntar"), VelumbraButton::Emphasis::secondary, 26,
                           150, [this, serial] { screen_.voltarAPerguntar(serial); });
        h->addWidget(again);
        ignoredRows_->addWidget(row);
        // The vector keeps the order of the list on screen, while the map finds a serial's button.
        ignoredShown_.push_back(serial);
        askAgainButtons_[serial] = again;
    }
    ignored_->setVisible(!ignoredShown_.empty());
}

// Reads the block's own hidden flag. isVisible() would also be false whenever the window itself is
// not shown.
bool ScreenSection::showingTablets() const {
    return !tablets_->isHidden();
}

bool ScreenSection::showingIgnored() const {
    return !ignored_->isHidden();
}

// Any index other than 0 gives the mirror button; only an unknown device id gives null.
QAbstractButton* ScreenSection::modeButton(const std::string& deviceId, int index) const {
    auto found = modeButtons_.find(deviceId);
    if (found == modeButtons_.end())
        return nullptr;
    return index == 0 ? found->second.first : found->second.second;
}

// Null when the tablet is not listed, and also when it is listed without a USB serial.
VelumbraSwitch* ScreenSection::autoSwitch(const std::string& deviceId) const {
    auto found = autoSwitches_.find(deviceId);
    return found == autoSwitches_.end() ? nullptr : found->second;
}

VelumbraButton* ScreenSection::forgetCableButton(const std::string& deviceId) const {
    auto found = forgetButtons_.find(deviceId);
    return found == forgetButtons_.end() ? nullptr : found->second;
}

std::vector<std::string> ScreenSection::ignoredShown() const {
    return ignoredShown_;
}

VelumbraButton* ScreenSection::askAgainButton(const std::string& serial) const {
    auto found = askAgainButtons_.find(serial);
    return found == askAgainButtons_.end() ? nullptr : found->second;
}

}  // namespace quorveline::app
