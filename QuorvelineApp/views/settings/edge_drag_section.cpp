/*
 * Explains dragging between screens, opens the arrangement window through a callback given by the
 * owner, and lists a switch for each device the model reports as able to drag. rebuild() recreates
 * the switches and ends in refresh(), which sets their state and shows either the device block or
 * a sentence in its place, depending on whether the switch map is empty. Changes in peers or
 * arrangement run rebuild(); a change in which devices are switched off runs only refresh(), so
 * the rows stay.
 */
#include "QuorvelineApp/views/settings/edge_drag_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

EdgeDragSection::EdgeDragSection(AppModel& model,
                                 std::function<void(const std::string&)> abrirJanela)
    : model_(model), abrirJanela_(std::move(abrirJanela)) {
    QVBoxLayout* stack = settingsStack(*this, Velumbra::Space::s3);
    stack->addWidget(wrappedText(
        traduzir(
            "Encoste o celular ao lado do computador e arraste uma foto até a borda dele: ela atravessa para a tela do computador. Daqui para lá, solte o arquivo encostado na borda do conjunto de telas que fica do lado do aparelho; com um monitor no caminho, na borda de fora do monitor."),
        Velumbra::Typography::meta, Velumbra::Text::tertiary));
    stack->addWidget(wrappedText(
        traduzir("Em Organizar aparelhos você diz em que borda fica cada um, e em que ponto dela."),
        Velumbra::Typography::meta, Velumbra::Text::faint));
    arrange_ = settingsButton(traduzir("Organizar aparelhos…"), VelumbraButton::Emphasis::secondary,
                              30, 190, [this] {
                                  // The callback may be empty; a click then does nothing, where
                                  // calling an empty std::function would throw.
                                  if (abrirJanela_)
                                      abrirJanela_("organizar-aparelhos");
                              });
    stack->addWidget(arrange_, 0, Qt::AlignLeft);

    devices_ = new QWidget;
    QVBoxLayout* d = settingsStack(*devices_, Velumbra::Space::s3);
    d->addWidget(settingsDivider());
    d->addWidget(wrappedText(traduzir("Por aparelho"), Velumbra::Typography::meta,
                             Velumbra::Text::tertiary));
    deviceRows_ = new QVBoxLayout;
    deviceRows_->setSpacing(qRound(Velumbra::Space::s3));
    d->addLayout(deviceRows_);
    stack->addWidget(devices_);
    empty_ = wrappedText({}, Velumbra::Typography::meta, Velumbra::Text::faint);
    stack->addWidget(empty_);

    // Which devices can drag follows pairing, connections and their capabilities.
    connect(&model_, &AppModel::peersChanged, this, [this] { rebuild(); });
    connect(&model_, &AppModel::arranjoChanged, this, [this] { rebuild(); });
    connect(&model_, &AppModel::arrastoDesligadoChanged, this, [this] { refresh(); });
    rebuild();
}

void EdgeDragSection::rebuild() {
    clearLayout(*deviceRows_);
    deviceSwitches_.clear();
    for (const auto& row : model_.aparelhosComArrasto()) {
        // A copy for the handler, which runs long after `row` has gone out of scope.
        const std::string id = row.peer.deviceId;
        auto* toggle = makeDeviceSwitch(row.peer.displayName,
                                        [this, id](bool on) { model_.definirArrasto(id, on); });
        toggle->setContentsMargins(0, qRound(Velumbra::Space::s1), 0, qRound(Velumbra::Space::s1));
        deviceRows_->addWidget(toggle);
        deviceSwitches_[id] = toggle;
    }
    // Needed even if the list came out empty: the new switches have no model state yet, and the
    // choice between rows and sentence depends on the map just filled.
    refresh();
}

void EdgeDragSection::refresh() {
    const bool any = !deviceSwitches_.empty();
    devices_->setVisible(any);
    empty_->setVisible(!any);
    // The wording is chosen by whether the model has any peers at all, which is a different
    // question from `any`: a peer may exist without being able to drag. The local string also
    // keeps the c_str() pointer valid for the translation call below.
    const std::string frase = AppModel::fraseSemAparelhoComArrasto(!model_.peers().empty());
    empty_->setText(traduzir(frase.c_str()));
    // The set holds the devices switched off, so an id found in it shows as off and any other as
    // on.
    for (auto& [id, toggle] : deviceSwitches_)
        toggle->mostrar(!model_.arrastoDesligado().contains(id));
}

VelumbraSwitch* EdgeDragSection::deviceSwitch(const std::string& deviceId) const {
    auto found = deviceSwitches_.find(deviceId);
    return found == deviceSwitches_.end() ? nullptr : found->second;
}

// isHidden() reflects the explicit setVisible() calls in refresh(), so the answer is right even
// before the window is on screen, when isVisible() would be false for everything.
QLabel* EdgeDragSection::emptySentence() const {
    return empty_->isHidden() ? nullptr : empty_;
}

bool EdgeDragSection::showingDevices() const {
    return !devices_->isHidden();
}

}  // namespace quorveline::app
