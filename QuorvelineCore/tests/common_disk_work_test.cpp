// The disk threads and the serial queues on them: a queue's jobs run one at
// a time in their order, a hung job holds up its own queue only, stop() runs
// what was handed in and joins, within its bound however many stop at once,
// and results posted to a context that is gone are dropped.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <asio/strand.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

#include "QuorvelineCore/common/context_lifeline.h"
#include "QuorvelineCore/common/disk_queue.h"
#include "QuorvelineCore/common/disk_threads.h"
#include "QuorvelineCore/common/worker_threads.h"
#include "support/disk_threads_joined.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hang: every wait ends as soon as its job ran.
constexpr auto diskWorkGuard = 30s;

struct Signal {
    std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = promise->get_future().share();
    bool arrived() const { return future.wait_for(diskWorkGuard) == std::future_status::ready; }
    bool pending() const { return future.wait_for(0s) != std::future_status::ready; }
};

TEST(DiskQueue, JobsRunInTheirOrderOneAtATimeAndAHungOneHoldsUpOnlyItsQueue) {
    auto hung = DiskQueue::create();
    auto other = DiskQueue::create();
    Signal entered;
    Signal disk;
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    const auto job = [&](int n) {
        return [&, n] {
            if (inside.fetch_add(1) != 0)
                ++overlaps;
            {
                std::lock_guard lock(mutex);
                order.push_back(n);
            }
            inside.fetch_sub(1);
        };
    };
    hung->post([&] {
        entered.promise->set_value();
        disk.future.wait_for(diskWorkGuard);
    });
    // More than a turn's worth behind the hung job.
    const int behind = static_cast<int>(DiskQueue::jobsPerTurn) * 3;
    for (int n = 0; n < behind; ++n)
        hung->post(job(n));
    ASSERT_TRUE(entered.arrived());

    Signal otherRan;
    other->post([p = otherRan.promise] { p->set_value(); });
    ASSERT_TRUE(otherRan.arrived()) << "a queue waited for another queue's hung job";
    EXPECT_TRUE(disk.pending());
    EXPECT_EQ(hung->waiting(), static_cast<std::size_t>(behind));

    disk.promise->set_value();
    Signal last;
    hung->post([p = last.promise] { p->set_value(); });
    ASSERT_TRUE(last.arrived());
    EXPECT_EQ(overlaps, 0);
    std::vector<int> expected(static_cast<std::size_t>(behind));
    for (int n = 0; n < behind; ++n)
        expected[static_cast<std::size_t>(n)] = n;
    EXPECT_EQ(order, expected);
}

TEST(DiskQueue, InPlaceRunsEachJobAtOnceAndAJobsOwnJobsAfterIt) {
    auto queue = DiskQueue::create(DiskQueue::Where::inPlace);
    std::vector<std::string> order;
    queue->post([&] {
        queue->post([&] { order.push_back("inner"); });
        order.push_back("outer");
    });
    order.push_back("after");
    EXPECT_EQ(order, (std::vector<std::string>{"outer", "inner", "after"}));
}

TEST(DiskThreads, StopRunsEveryJobHandedInAndTheNextJobStartsThemAgain) {
    Signal gate;
    Signal first;
    Signal handedInByAJob;
    disk_threads::post([&] {
        gate.future.wait_for(diskWorkGuard);
        disk_threads::post([p = handedInByAJob.promise] { p->set_value(); });
        first.promise->set_value();
    });
    std::thread stopper([] { disk_threads::stop(); });
    gate.promise->set_value();
    stopper.join();
    EXPECT_TRUE(first.arrived());
    EXPECT_TRUE(handedInByAJob.arrived()) << "a job handed in by a job while stop() ran never ran";

    Signal after;
    disk_threads::post([p = after.promise] { p->set_value(); });
    EXPECT_TRUE(after.arrived()) << "a job handed in after stop() never ran";
    disk_threads::stop();
}

// Two stops at once while a job runs: neither lets the other's threads wait
// for jobs that will not come, both return once the job ran, and a job after
// them starts a thread again.
TEST(WorkerThreads, StopsAtOnceEachReturnOnceEveryThreadEnded) {
    WorkerThreads threads(2);
    Signal gate;
    Signal entered;
    threads.post([&] {
        entered.promise->set_value();
        gate.future.wait_for(diskWorkGuard);
    });
    ASSERT_TRUE(entered.arrived());
    auto first = std::async(std::launch::async, [&] { return threads.stop(diskWorkGuard); });
    auto second = std::async(std::launch::async, [&] { return threads.stop(diskWorkGuard); });
    gate.promise->set_value();
    for (auto* stop : {&first, &second}) {
        ASSERT_EQ(stop->wait_for(diskWorkGuard), std::future_status::ready)
            << "a stop never saw the threads end";
        EXPECT_TRUE(stop->get());
    }
    Signal after;
    threads.post([p = after.promise] { p->set_value(); });
    EXPECT_TRUE(after.arrived()) << "a job handed in after the stops never ran";
    EXPECT_TRUE(threads.stop(diskWorkGuard));
}

// A job that never returns (a sync the kernel keeps) holds a stop only for
// its bound; the thread is left to it, runs what was queued behind once it is
// back, and a later stop joins it.
TEST(WorkerThreads, AStopPastItsBoundLeavesAHungJobRunning) {
    WorkerThreads threads(1);
    Signal gate;
    Signal entered;
    threads.post([&] {
        entered.promise->set_value();
        gate.future.wait_for(diskWorkGuard);
    });
    Signal behind;
    threads.post([p = behind.promise] { p->set_value(); });
    ASSERT_TRUE(entered.arrived());
    auto stop = std::async(std::launch::async, [&] { return threads.stop(50ms); });
    if (stop.wait_for(diskWorkGuard) != std::future_status::ready) {
        gate.promise->set_value();
        FAIL() << "a stop waited past its bound for a hung job";
    }
    EXPECT_FALSE(stop.get());
    EXPECT_TRUE(behind.pending());

    gate.promise->set_value();
    EXPECT_TRUE(behind.arrived()) << "the job behind the hung one never ran";
    EXPECT_TRUE(threads.stop(diskWorkGuard));
}

TEST(ContextLifeline, LetsGoOfItsExecutorAndDropsWorkOnceTheContextIsGone) {
    auto io = std::make_unique<asio::io_context>();
    std::shared_ptr<ContextLifeline> lifeline;
    {
        // Only the lifeline holds the strand past this scope.
        const asio::any_io_executor strand = asio::make_strand(io->get_executor());
        lifeline = ContextLifeline::to(strand);
        EXPECT_EQ(ContextLifeline::to(strand), lifeline) << "one lifeline per executor";
        EXPECT_NE(ContextLifeline::to(io->get_executor()), lifeline);
    }
    bool ran = false;
    EXPECT_TRUE(lifeline->post([&] { ran = true; }));
    io->run();
    EXPECT_TRUE(ran);

    // Posted and never run: it goes with the context, and the strand with it.
    auto dropped = std::make_shared<int>(0);
    EXPECT_TRUE(lifeline->post([dropped] {}));
    io.reset();
    EXPECT_EQ(dropped.use_count(), 1);
    EXPECT_FALSE(lifeline->post([dropped] {}));
    EXPECT_EQ(dropped.use_count(), 1);
}

}  // namespace
}  // namespace quorveline
