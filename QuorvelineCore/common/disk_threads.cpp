#include "QuorvelineCore/common/disk_threads.h"

#include "QuorvelineCore/common/worker_threads.h"

namespace quorveline::disk_threads {

namespace {

void stopAtExit() {
    stop();
}

// Never destroyed: jobs may still be handed in while the process exits.
WorkerThreads& threads() {
    static WorkerThreads* pool = new WorkerThreads(count, stopAtExit);
    return *pool;
}

}  // namespace

void post(std::function<void()> job) {
    threads().post(std::move(job));
}

void drain() {
    threads().drain();
}

bool stop(std::chrono::milliseconds wait) {
    return threads().stop(wait);
}

}  // namespace quorveline::disk_threads
