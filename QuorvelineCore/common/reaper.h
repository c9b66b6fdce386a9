#pragma once

// One process-wide thread for the destructions a thread cannot run on itself.
// An owner whose last reference goes on one of the threads it owns, and so
// would have to join the thread it is running on, is handed here instead: its
// destructor runs on the reaper's thread, which joins the owner's threads like
// any other caller would. The reaper starts on first use and is joined at
// exit, after it has run everything handed in.

#include <chrono>
#include <functional>
#include <memory>

namespace quorveline::reaper {

// Queues `task` to run on the reaper's thread, starting the thread on first
// use. A thread that cannot be started there ends the program: the task could
// run nowhere else.
void hand(std::function<void()> task);

// Returns once every task handed in before the call has run. Never call it
// from a task.
void drain();

// How long stopping waits for the destructions left, by default.
inline constexpr std::chrono::milliseconds stopWait{std::chrono::seconds{5}};

// Runs what is left, then joins the reaper's thread, waiting at most `wait`:
// false when a destruction was still under way by then, left running. A
// program's main calls it last (endOfMain), once its owners are gone, so that
// no thread outlives main; a task handed in later starts the thread again,
// and exit joins it. The same thread type as the disk threads
// (WorkerThreads), with one thread.
bool stop(std::chrono::milliseconds wait = stopWait);

// For tests: `hook` runs inside each later stop(), on the caller's thread,
// after the reaper's thread was asked to end and before it is joined. Empty:
// nothing runs there.
void setWhileJoiningForTests(std::function<void()> hook);

// Shares `object` (just made with new) so that its destructor never runs on one
// of the object's own threads: when the last reference goes on a thread for
// which `onOwnThread(object)` holds, the destruction is handed to the reaper.
// `onOwnThread` is asked only then, when nobody else holds the object. Nothing
// starts until a destruction is handed in.
template <class T, class OnOwnThread>
std::shared_ptr<T> shareOffOwnThreads(T* object, OnOwnThread onOwnThread) {
    return std::shared_ptr<T>(object, [onOwnThread](T* o) {
        if (onOwnThread(*o))
            hand([o] { delete o; });
        else
            delete o;
    });
}

}  // namespace quorveline::reaper
