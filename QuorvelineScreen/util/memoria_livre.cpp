#include "QuorvelineScreen/util/memoria_livre.h"

#include <malloc.h>

namespace quorveline {

void devolverMemoriaLivre() {
    malloc_trim(0);
}

}  // namespace quorveline
