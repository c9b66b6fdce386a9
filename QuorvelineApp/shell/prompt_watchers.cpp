#include "QuorvelineApp/shell/prompt_watchers.h"

#include <QPointer>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/ports/novidades_port.h"

namespace quorveline::app {

namespace {

// Acts only on a change to a present, different value.
void watch(std::optional<std::string>& last, std::optional<std::string> now,
           const WindowAction& open, const char* sceneId) {
    const bool opens = now && now != last;
    last = std::move(now);
    if (opens && open)
        open(sceneId);
}

}  // namespace

PromptWatchers::PromptWatchers(AppModel& model, WindowAction open, QObject* parent)
    : QObject(parent), model_(model), open_(std::move(open)) {
    // Not evaluated at first appearance: only changes from here on open prompts.
    if (const auto& s = model_.pareamentoSaindo())
        saindo_ = s->id;
    if (const auto& p = model_.pendingPairing())
        pairing_ = p->deviceId;
    if (const auto& t = model_.pendingTransfer())
        offer_ = t->transferId;
    connect(&model_, &AppModel::pareamentoSaindoChanged, this, [this] {
        const auto& s = model_.pareamentoSaindo();
        watch(saindo_, s ? std::optional<std::string>(s->id) : std::nullopt, open_,
              "outgoing-pairing");
    });
    connect(&model_, &AppModel::pendingPairingChanged, this, [this] {
        const auto& p = model_.pendingPairing();
        watch(pairing_, p ? std::optional<std::string>(p->deviceId) : std::nullopt, open_,
              "confirm-pairing");
    });
    connect(&model_, &AppModel::pendingTransferChanged, this, [this] {
        const auto& t = model_.pendingTransfer();
        watch(offer_, t ? std::optional<std::string>(t->transferId) : std::nullopt, open_,
              "confirm-transfer");
    });
}

void PromptWatchers::watchNovidades(NovidadesPort& novidades) {
    novidades_ = &novidades;
    novidadesVazias_ = true;
    QPointer<PromptWatchers> self(this);
    novidades.observarVersoes([self] {
        if (self)
            self->novidadesChanged();
    });
    novidadesChanged();
}

void PromptWatchers::novidadesChanged() {
    if (!novidades_)
        return;
    const bool vazias = novidades_->versoes().empty();
    const bool opens = novidadesVazias_ && !vazias;
    novidadesVazias_ = vazias;
    if (opens && open_)
        open_("novidades");
}

}  // namespace quorveline::app
