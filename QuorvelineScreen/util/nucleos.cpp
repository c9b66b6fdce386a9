/*
 * Counts the CPUs in the calling thread's affinity mask, or falls back to hardware_concurrency,
 * whose 0 for unknown becomes 1.
 */
#include "QuorvelineScreen/util/nucleos.h"

#include <sched.h>

#include <algorithm>
#include <thread>

namespace quorveline {

int nucleosDisponiveis() {
    cpu_set_t conjunto;
    CPU_ZERO(&conjunto);
    if (sched_getaffinity(0, sizeof conjunto, &conjunto) == 0)
        return std::max(1, CPU_COUNT(&conjunto));
    return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace quorveline
