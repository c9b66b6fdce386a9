#pragma once

// The process's threads for disk work: syncing, moving, writing and deleting
// received files, clearing what earlier runs left. Work there waits on the
// disk so that no thread serving the network has to. A few threads, started on
// first use; stop() runs what is left and joins them, and a program's main
// calls it last, so that no thread outlives main (exit joins them otherwise).
// No owner owns these threads: whatever a job releases, its destructor may run
// here without joining a thread of its own.

#include <functional>

namespace quorveline::disk_threads {

// Threads at most: transfers beyond that many wait for one of them, never
// for the network.
inline constexpr unsigned count = 4;

// Runs `job` on one of the threads, starting them on first use. Jobs run in no
// particular order (a DiskQueue keeps the order of its own); one that throws
// is dropped and the next runs. A thread that cannot be started ends the
// program: the job could run nowhere else.
void post(std::function<void()> job);

// Runs every job handed in, those handed in meanwhile included, then joins
// the threads. A job handed in later starts them again. Never call it from a
// job.
void stop();

}  // namespace quorveline::disk_threads
