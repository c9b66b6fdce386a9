#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace quorveline {

// The disk work of one transfer: its jobs run one at a time, in the order they
// were given, on the process's disk threads (disk_threads), so that the disk's
// time is that transfer's alone. A queue with jobs left keeps itself alive
// until they ran; its owner may let go of it at any time.
class DiskQueue : public std::enable_shared_from_this<DiskQueue> {
  public:
    enum class Where {
        diskThreads,
        // At once on the thread that gives the job (a job given by a job runs
        // after it): the old synchronous way, for a benchmark's reference.
        inPlace,
    };
    // Jobs run in one turn before the queue lets other queues' jobs go first.
    static constexpr std::size_t jobsPerTurn = 32;

    static std::shared_ptr<DiskQueue> create(Where where = Where::diskThreads);

    DiskQueue(const DiskQueue&) = delete;
    DiskQueue& operator=(const DiskQueue&) = delete;

    // Any thread. A job that throws is dropped; the next one runs.
    void post(std::function<void()> job);
    // Jobs given and not yet begun: a job that sees none is the last of its
    // burst for now.
    std::size_t waiting() const;

  private:
    explicit DiskQueue(Where where) : where_(where) {}
    void runTurn(std::size_t most);

    const Where where_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> jobs_;
    bool turnTaken_ = false;  // a turn runs or waits for a thread
};

}  // namespace quorveline
