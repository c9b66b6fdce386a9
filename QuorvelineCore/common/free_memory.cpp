#include "QuorvelineCore/common/free_memory.h"

#include <malloc.h>

namespace quorveline {

void returnFreeMemoryToSystem() {
    malloc_trim(0);
}

}  // namespace quorveline
