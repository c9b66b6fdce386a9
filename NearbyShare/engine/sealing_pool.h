#pragma once

#include <functional>

namespace quorveline::nearby {

// Runs sealing work off the engine's strand, on a few threads shared by every
// connection of the process: large file chunks are encrypted and signed there
// in parallel while the strand reads the next ones and writes finished frames.
void postSealingWork(std::function<void()> work);

}  // namespace quorveline::nearby
