/*
 * Remembers the last id seen for four kinds of request and opens the matching prompt when a model
 * signal brings a new one. Each signal handler reads the current id from the model and passes it
 * to watch() with its own remembered value, so a signal that leaves the id unchanged does nothing.
 */
#include "QuorvelineApp/shell/prompt_watchers.h"

#include "QuorvelineApp/model/app_model.h"

namespace quorveline::app {

namespace {

// Acts only on a change to a present, different value.
void watch(std::optional<std::string>& last, std::optional<std::string> now,
           const WindowAction& open, const char* sceneId) {
    // With "a" remembered, "a" again is ignored and "b" opens. An absent value opens nothing but
    // clears the memory, so a later "a" opens once more.
    const bool opens = now && now != last;
    // Stored before open() runs, so a change made while the window opens is compared with the new
    // id.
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
    quickShare_ = model_.quickShare().pendenteId();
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
    connect(&model_.quickShareBridge(), &QuickShare::changed, this, [this] {
        watch(quickShare_, model_.quickShare().pendenteId(), open_, "confirm-quickshare");
    });
}

}  // namespace quorveline::app
