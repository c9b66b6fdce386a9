/*
 * Keeps the monitor settings in the defaults store and builds the lists of tablets and permission
 * steps. ligarAjustes has to supply the store and the device source first: until then reads give
 * fallback values, and writes are dropped without notice. Each write that goes through ends in
 * mudou, so the observer finds the new value already stored.
 */
#include "QuorvelineApp/placeholders/placeholder_screen_model.h"

#include <algorithm>

#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app {

namespace {

constexpr const char* kChaveToque = "screen.toque";
constexpr const char* kChaveIgnorados = "screen.usb.ignorados";

// Each device has its own key: the id "abc" gives "screen.mode.abc".
std::string chaveDoModo(const std::string& deviceId) {
    return "screen.mode." + deviceId;
}

}  // namespace

// The callback is kept and run again on each tablets() call, so whatever it captures by reference
// must outlive this model.
void PlaceholderScreenModel::ligarAjustes(std::shared_ptr<Defaults> defaults,
                                          std::function<std::vector<TrustedPeer>()> pareados) {
    defaults_ = std::move(defaults);
    pareados_ = std::move(pareados);
}

void PlaceholderScreenModel::mudou() const {
    if (aoMudarAjustes_)
        aoMudarAjustes_();
}

std::optional<ScreenMode> PlaceholderScreenModel::modoGravado(const std::string& deviceId) const {
    if (!defaults_)
        return std::nullopt;
    // An absent or unknown value matches neither word and gives nullopt, which keeps "no choice
    // yet" apart from both modes.
    const auto stored = defaults_->stringValue(chaveDoModo(deviceId));
    if (stored == "extend")
        return ScreenMode::extend;
    if (stored == "mirror")
        return ScreenMode::mirror;
    return std::nullopt;
}

void PlaceholderScreenModel::definirModo(ScreenMode mode, const std::string& deviceId) {
    if (!defaults_)
        return;
    // These words must match the ones modoGravado compares against, or the choice reads back as
    // none.
    defaults_->setString(chaveDoModo(deviceId), mode == ScreenMode::mirror ? "mirror" : "extend");
    mudou();
}

std::vector<TrustedPeer> PlaceholderScreenModel::tablets() const {
    std::vector<TrustedPeer> out;
    if (!pareados_)
        return out;
    // The callback returns its vector by value, so moving peers out of it leaves the source list
    // untouched.
    for (auto& peer : pareados_()) {
        if (peer.platform == Platform::android)
            out.push_back(std::move(peer));
    }
    return out;
}

bool PlaceholderScreenModel::toqueLigado() const {
    return defaults_ ? defaults_->boolValue(kChaveToque).value_or(true) : true;
}

void PlaceholderScreenModel::setToqueLigado(bool ligado) {
    if (!defaults_)
        return;
    defaults_->setBool(kChaveToque, ligado);
    mudou();
}

std::set<std::string> PlaceholderScreenModel::seriaisIgnorados() const {
    if (!defaults_)
        return {};
    const auto list = defaults_->stringListValue(kChaveIgnorados).value_or(Defaults::StringList{});
    return {list.begin(), list.end()};
}

void PlaceholderScreenModel::voltarAPerguntar(const std::string& serial) {
    auto ignorados = seriaisIgnorados();
    // Erasing a serial that is not in the set returns 0, so nothing is written and the observer is
    // not called.
    if (!defaults_ || ignorados.erase(serial) == 0)
        return;
    // A std::set iterates in ascending order: the stored list comes out sorted.
    defaults_->setStringList(kChaveIgnorados,
                             Defaults::StringList(ignorados.begin(), ignorados.end()));
    mudou();
}

std::vector<PassoDePermissao> PlaceholderScreenModel::passosDePermissao(
    bool mostrarAcessorio) const {
    // The leading nullopt means no granted state to show; the omitted last field, acao, stays
    // empty, so no step has a button.
    std::vector<PassoDePermissao> passos{
        {std::nullopt,
         "Gravação de Tela",
         "Para mostrar a imagem no tablet. Sem ela, nada aparece.",
         {},
         {}},
        {std::nullopt,
         "Acessibilidade",
         "Para o toque no tablet mover o cursor e clicar. Sem ela, a imagem aparece, mas o toque "
         "não faz nada.",
         {},
         {}},
    };
    if (mostrarAcessorio)
        passos.push_back({std::nullopt,
                          "Acessório USB (só pelo cabo)",
                          "O sistema pode perguntar duas vezes se o acessório pode se conectar. "
                          "Clique em Permitir nas duas.",
                          {},
                          {}});
    return passos;
}

}  // namespace quorveline::app
