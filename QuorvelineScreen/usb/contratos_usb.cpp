/*
 * Turns the outcome of an accessory switch into one short text, with a failure giving its own
 * motivo unchanged.
 */
#include "QuorvelineScreen/usb/contratos_usb.h"

namespace quorveline {

std::string ResultadoDaTroca::descricao() const {
    if (const auto* ok = std::get_if<Ok>(&value))
        return "ok(versao: " + std::to_string(ok->versao) + ")";
    if (const auto* falhou = std::get_if<Falhou>(&value))
        return falhou->motivo;
    if (std::holds_alternative<SemAOA>(value))
        return "semAOA";
    // Of the four alternatives only SemControle is left here.
    return "semControle";
}

}  // namespace quorveline
