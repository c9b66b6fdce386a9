#pragma once

namespace quorveline {

// Processors this process may run on (its affinity mask, as under taskset),
// at least 1.
int nucleosDisponiveis();

}  // namespace quorveline
