#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QuorvelineApp/edge/organizacao_das_bordas.h"

namespace quorveline::testing {

// One random edit of the arrangement as a user makes them, for the
// convergence runs: placing the other computer (twice as likely as the rest),
// taking it out, painting an edge, or going back to an earlier picture.
inline void editarAoAcaso(OrganizacaoDasBordas& o, const std::string& outro,
                          const std::vector<ArranjoComCores>& retratos,
                          const std::function<int(int)>& sorteio) {
    switch (sorteio(5)) {
        case 0:
        case 1:
            o.colocarNoArranjo(outro, dragSideTodas[sorteio(4)], (sorteio(201) - 100) / 100.0);
            break;
        case 2:
            o.tirarDoArranjo(outro);
            break;
        case 3:
            o.pintarBorda(dragSideTodas[sorteio(4)], static_cast<CorDaBorda>(sorteio(8)));
            break;
        case 4:
            o.voltarOrganizar(retratos[sorteio(static_cast<int>(retratos.size()))]);
            break;
    }
}

}  // namespace quorveline::testing
