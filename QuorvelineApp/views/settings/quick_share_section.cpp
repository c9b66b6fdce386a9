/*
 * Shows one switch that writes to the AppModel when toggled and takes its position from the model
 * in refresh(), above two fixed explanatory texts.
 */
#include "QuorvelineApp/views/settings/quick_share_section.h"

#include <QLabel>
#include <QVBoxLayout>

#include "QuorvelineApp/design/velumbra_switch.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/display_text.h"
#include "QuorvelineApp/views/settings/settings_kit.h"

namespace quorveline::app {

QuickShareSection::QuickShareSection(AppModel& model) : model_(model) {
    QVBoxLayout* stack = settingsStack(*this, Velumbra::Space::s3);
    switch_ = new VelumbraSwitch(traduzir("Receber de qualquer Android"),
                                 Velumbra::Typography::body, Velumbra::Text::primary);
    connect(switch_, &QAbstractButton::toggled, this,
            [this](bool on) { model_.setQuickShareLigado(on); });
    stack->addWidget(switch_);
    stack->addWidget(wrappedText(
        traduzir(
            "Aparece na folha de compartilhamento nativa do Android, sem instalar nada do outro lado. Cada envio pede sua confirmação aqui."),
        Velumbra::Typography::meta, Velumbra::Text::tertiary));
    // Switching off withdraws the advertisement at once, so nothing more to say.
    stack->addWidget(wrappedText(
        traduzir(
            "Enquanto ligado, qualquer Android na mesma rede enxerga este computador — não há pareamento. Os arquivos vão para a pasta Downloads."),
        Velumbra::Typography::meta, Velumbra::Text::faint));
    // Puts the switch in the model's current state, since a new one knows nothing of it.
    refresh();
}

// The constructor connects no model signal, so a value changed elsewhere appears here only once
// this is called.
void QuickShareSection::refresh() {
    switch_->mostrar(model_.quickShareLigado());
}

}  // namespace quorveline::app
