/*
 * Pairs the arrangement's logic with the edge colours: the arrangement decides which messages go
 * out, and the colours are written into their payloads last.
 */
#include "QuorvelineApp/edge/arranjo_com_cores.h"

namespace quorveline {

std::vector<ArranjoDasBordas::Espelho> ArranjoComCores::colorindo(
    std::vector<ArranjoDasBordas::Espelho> espelhos) const {
    for (auto& espelho : espelhos)
        espelho.carga = cores.colorindo(espelho.carga);
    return espelhos;
}

std::set<DragSide> ArranjoComCores::bordasPintadas(const CoresDasBordas& outras) const {
    std::set<DragSide> lados;
    for (const DragSide lado : dragSideTodas) {
        if (cores[lado] != outras[lado])
            lados.insert(lado);
    }
    return lados;
}

// The repainted edges must be found before cores is overwritten, or the comparison would find
// none. Colouring comes after it, so the messages carry the restored colours.
std::vector<ArranjoDasBordas::Espelho> ArranjoComCores::desfazer(
    const ArranjoDasBordas::Retrato& para, const CoresDasBordas& coresDoRetrato,
    const ArranjoDasBordas::Paredes& paredes) {
    const auto pintadas = bordasPintadas(coresDoRetrato);
    auto espelhos = arranjo.desfazer(para, pintadas, paredes);
    cores = coresDoRetrato;
    return colorindo(std::move(espelhos));
}

}  // namespace quorveline
