// The process-wide reaper's thread around stop(): what is handed over while it
// joins must still run, and so must everything handed over afterwards.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>

#include "QuorvelineCore/common/reaper.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Only a guard against a hang: every wait below ends as soon as its task ran.
constexpr auto kReaperGuard = 30s;

struct ReaperSignal {
    std::shared_ptr<std::promise<void>> promise = std::make_shared<std::promise<void>>();
    std::shared_future<void> future = promise->get_future().share();

    std::function<void()> task() const {
        return [p = promise] { p->set_value(); };
    }
    bool arrived() const { return future.wait_for(kReaperGuard) == std::future_status::ready; }
};

TEST(Reaper, ATaskHandedOverWhileStopJoinsRunsAndSoDoesEveryLaterOne) {
    // The thread is busy with `first` until stop() is inside its join.
    ReaperSignal gate;
    ReaperSignal firstRan;
    reaper::hand([gate = gate.future, ran = firstRan.promise] {
        gate.wait_for(kReaperGuard);
        ran->set_value();
    });
    ReaperSignal duringStop;
    reaper::setWhileJoiningForTests([&] {
        reaper::hand(duringStop.task());
        gate.promise->set_value();
    });
    reaper::stop();
    reaper::setWhileJoiningForTests({});

    ASSERT_TRUE(firstRan.arrived()) << "the task queued before stop() never ran";
    ASSERT_TRUE(duringStop.arrived()) << "the task handed over while stop() joined never ran";
    ReaperSignal after;
    reaper::hand(after.task());
    ASSERT_TRUE(after.arrived())
        << "a task handed over after stop() never ran: the reaper was left with an ended thread";
    // Nothing is left behind for a drain to wait on.
    reaper::drain();
    reaper::stop();
}

}  // namespace
}  // namespace quorveline
