/*
 * Builds a settings panel that keeps no on/off state of its own: the switches write to the
 * AppModel, and what they show is read back from it. The constructor lays out the fixed parts
 * once, rebuildDevices() makes one switch per peer, and refresh() copies the model's values into
 * the widgets. A change in the peers runs both in that order, because refresh() walks the map that
 * rebuildDevices() fills; the other model signals only need refresh().
 */
#include "QuorvelineApp/views/settings/clipboard_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

ClipboardSection::ClipboardSection(AppModel& model) : model_(model) {
    QVBoxLayout* stack = settingsStack(*this, Velumbra::Space::s3);
    universal_ = new VelumbraSwitch(traduzir("Área de transferência universal"),
                                    Velumbra::Typography::body, Velumbra::Text::primary);
    connect(universal_, &QAbstractButton::toggled, this,
            [this](bool on) { model_.setClipboardUniversal(on); });
    stack->addWidget(universal_);
    explanation_ = wrappedText({}, Velumbra::Typography::meta, Velumbra::Text::tertiary);
    stack->addWidget(explanation_);

    // The divider, caption, rows and footnote share one container, so refresh() can hide the whole
    // per-device block with a single call when there are no peers.
    devices_ = new QWidget;
    QVBoxLayout* d = settingsStack(*devices_, Velumbra::Space::s3);
    d->addWidget(settingsDivider());
    d->addWidget(wrappedText(traduzir("Por aparelho"), Velumbra::Typography::meta,
                             Velumbra::Text::tertiary));
    deviceRows_ = new QVBoxLayout;
    deviceRows_->setSpacing(qRound(Velumbra::Space::s3));
    d->addLayout(deviceRows_);
    d->addWidget(
        wrappedText(traduzir("Desligado para um aparelho, nada vai nem vem dele, nem pelo botão."),
                    Velumbra::Typography::meta, Velumbra::Text::faint));
    stack->addWidget(devices_);

    stack->addWidget(settingsDivider());
    auto* hotKeyBlock = new QVBoxLayout;
    hotKeyBlock->setSpacing(qRound(Velumbra::Space::s2));
    hotKey_ = new VelumbraSwitch(traduzir("Atalho Ctrl+Alt+Super+C envia a área de transferência"),
                                 Velumbra::Typography::body, Velumbra::Text::primary);
    connect(hotKey_, &QAbstractButton::toggled, this,
            [this](bool on) { model_.setAtalhoDoClipboard(on); });
    hotKeyBlock->addWidget(hotKey_);
    hotKeyBlock->addWidget(wrappedText(
        traduzir(
            "Vai para o único aparelho conectado ou para o último escolhido no menu. Funciona com o menu fechado."),
        Velumbra::Typography::meta, Velumbra::Text::faint));
    error_ = wrappedText({}, Velumbra::Typography::meta, Velumbra::Semantic::warning);
    hotKeyBlock->addWidget(error_);
    stack->addLayout(hotKeyBlock);

    // These signals change values but not the set of devices, so the existing rows stay and only
    // their state is set again.
    for (auto signal : {&AppModel::clipboardUniversalChanged, &AppModel::clipboardDesligadoChanged,
                        &AppModel::atalhoDoClipboardChanged, &AppModel::erroDoAtalhoChanged})
        connect(&model_, signal, this, [this] { refresh(); });
    connect(&model_, &AppModel::peersChanged, this, [this] {
        rebuildDevices();
        refresh();
    });
    rebuildDevices();
    refresh();
}

// The map is cleared together with the layout, so deviceSwitch() cannot find a switch from an
// earlier build.
void ClipboardSection::rebuildDevices() {
    clearLayout(*deviceRows_);
    deviceSwitches_.clear();
    for (const auto& row : model_.peers()) {
        // Copied because the handler outlives this loop: capturing `row` by reference would leave
        // it pointing at a loop variable that is gone when the switch is toggled.
        const std::string id = row.peer.deviceId;
        auto* toggle = makeDeviceSwitch(row.peer.displayName,
                                        [this, id](bool on) { model_.definirClipboard(id, on); });
        deviceRows_->addWidget(toggle);
        deviceSwitches_[id] = toggle;
    }
}

void ClipboardSection::refresh() {
    const bool universal = model_.clipboardUniversal();
    universal_->mostrar(universal);
    explanation_->setText(
        universal
            ? traduzir(
                  "O que você copia aqui vai para todos os aparelhos conectados, e o que eles copiam chega aqui.")
            : traduzir(
                  "Universal desligada: nada sai sozinho; o botão Enviar área de transferência continua valendo."));
    devices_->setVisible(!model_.peers().empty());
    // The model lists the devices that are switched off, so membership is inverted: an id in
    // clipboardDesligado() shows as off, and a device the set doesn't mention shows as on.
    for (auto& [id, toggle] : deviceSwitches_)
        toggle->mostrar(!model_.clipboardDesligado().contains(id));
    hotKey_->mostrar(model_.atalhoDoClipboard());
    // The error is optional. Without one the label is emptied as well as hidden, so hotKeyError()
    // does not return a label with old text.
    const auto& erro = model_.erroDoAtalho();
    error_->setText(erro ? QString::fromStdString(*erro) : QString());
    error_->setVisible(erro.has_value());
}

VelumbraSwitch* ClipboardSection::deviceSwitch(const std::string& deviceId) const {
    auto found = deviceSwitches_.find(deviceId);
    return found == deviceSwitches_.end() ? nullptr : found->second;
}

}  // namespace quorveline::app
