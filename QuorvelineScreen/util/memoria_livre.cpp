#include "QuorvelineScreen/util/memoria_livre.h"

#include "QuorvelineCore/common/free_memory.h"

#include <malloc.h>

namespace quorveline {

void manterBlocosGrandesForaDoHeap() {
    // O menor limiar pedido no processo vale: o do Quick Share não sobe.
    mapBlocksApartFrom(blocoGrandeEmBytes);
}

void devolverMemoriaLivre() {
    malloc_trim(0);
}

}  // namespace quorveline
