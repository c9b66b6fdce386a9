#include "QuorvelineCore/common/reaper.h"

#include "QuorvelineCore/common/worker_threads.h"

namespace quorveline::reaper {

namespace {

// Registered with atexit each time the thread starts: runs what is left and
// joins the thread. A task handed in while it joins is run by the thread being
// joined, or, once that one has ended, by a new thread; a task handed in later
// in the exit starts the thread again.
void stopAtExit() {
    stop();
}

// Never destroyed: owners let go during exit too, after static objects have
// begun to go. One thread: the tasks run in the order they came.
WorkerThreads& thread() {
    static WorkerThreads* pool = new WorkerThreads(1, stopAtExit);
    return *pool;
}

}  // namespace

bool stop(std::chrono::milliseconds wait) {
    return thread().stop(wait);
}

void setWhileJoiningForTests(std::function<void()> hook) {
    thread().setWhileStoppingForTests(std::move(hook));
}

void hand(std::function<void()> task) {
    thread().post(std::move(task));
}

void drain() {
    thread().drain();
}

}  // namespace quorveline::reaper
