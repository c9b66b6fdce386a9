#pragma once

#include <functional>

namespace quorveline::nearby {

// Runs sealing work off the engine's strand, on a few threads shared by every
// connection of the process: large file chunks are encrypted and signed there
// in parallel while the strand reads the next ones and writes finished frames.
void postSealingWork(std::function<void()> work);

// Runs the signature check of a large received message on a thread of its own
// while the strand decrypts it. Apart from the sealing threads, so that a
// receiver never waits behind a sender's queue of chunks.
void postVerifyingWork(std::function<void()> work);

}  // namespace quorveline::nearby
