#include "QuorvelineScreen/util/memoria_livre.h"

#include <malloc.h>

#include <mutex>

namespace quorveline {

void manterBlocosGrandesForaDoHeap() {
    static std::once_flag uma;
    std::call_once(uma, [] { mallopt(M_MMAP_THRESHOLD, static_cast<int>(blocoGrandeEmBytes)); });
}

void devolverMemoriaLivre() {
    malloc_trim(0);
}

}  // namespace quorveline
