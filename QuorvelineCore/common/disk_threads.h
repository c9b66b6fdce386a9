#pragma once

// The process's threads for disk work: syncing, moving, writing and deleting
// received files, clearing what earlier runs left. Work there waits on the
// disk so that no thread serving the network has to. A few threads
// (WorkerThreads), started on first use; stop() runs what is left and joins
// them, and a program's main calls it last (endOfMain), so that no thread
// outlives main, unless the disk never answers: then the program ends without
// them (exit stops them otherwise).

#include <chrono>
#include <functional>

namespace quorveline::disk_threads {

// Threads at most: transfers beyond that many wait for one of them, never
// for the network.
inline constexpr unsigned count = 4;

// How long stopping waits for the jobs left, by default: a sync of received
// files takes well under it on a working disk.
inline constexpr std::chrono::milliseconds stopWait{std::chrono::seconds{5}};

// Runs `job` on one of the threads, starting them on first use. Jobs run in no
// particular order (a DiskQueue keeps the order of its own); one that throws
// is dropped and the next runs. A thread that cannot be started ends the
// program: the job could run nowhere else.
void post(std::function<void()> job);

// Returns once every job handed in before the call has run; so has a
// DiskQueue's job given before it, unless a turn's worth of jobs waited ahead
// of it in its queue. Never call it from a job.
void drain();

// Runs every job handed in, those handed in meanwhile included, then joins
// the threads; waits at most `wait`. False when a thread was still in a job by
// then (a disk that never answered): it is left running, and the caller ends
// the program without it. A job handed in later starts the threads again.
// Several calls at once are safe. Never call it from a job.
bool stop(std::chrono::milliseconds wait = stopWait);

}  // namespace quorveline::disk_threads
