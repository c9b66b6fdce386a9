// A handshake step's deadline whose firing is already on its way when the
// link moves on: the firing must not end the link for the step it left.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "QuorvelineCore/session/step_deadline.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// A timer the test moves by hand, with asio's rules: a new expiry or a cancel
// ends the waits not yet expired (they complete as aborted); once the expiry
// is reached a wait's completion is queued as a success and nothing reaches it
// any more. Completions run when the test runs the queue, as the strand would
// after the work in hand.
struct ScriptedTimer {
    using Handler = std::function<void(std::error_code)>;
    struct State {
        std::vector<Handler> waiting;
        std::deque<std::pair<Handler, std::error_code>> queued;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    void expires_after(std::chrono::nanoseconds) { cancel(); }
    void async_wait(Handler handler) { state->waiting.push_back(std::move(handler)); }
    void cancel() { finishWaits(asio::error::operation_aborted); }

    // The expiry is reached: every wait's completion is queued.
    void expire() { finishWaits({}); }
    void runQueued() {
        while (!state->queued.empty()) {
            auto [handler, error] = std::move(state->queued.front());
            state->queued.pop_front();
            handler(error);
        }
    }

  private:
    void finishWaits(std::error_code error) {
        for (auto& handler : state->waiting)
            state->queued.emplace_back(std::move(handler), error);
        state->waiting.clear();
    }
};

using Deadline = BasicStepDeadline<ScriptedTimer>;

TEST(StepDeadline, AFiringQueuedWhenTheLinkMovesOnEndsNothing) {
    enum class Move { none, nextStep, stepWithoutDeadline, deadlineDropped };
    struct Case {
        const char* what;
        Move move;
        std::vector<std::string> firedBeforeTheNextExpiry;
        std::vector<std::string> firedInTheEnd;
    };
    const std::vector<Case> cases{
        {"the link stays in its step", Move::none, {"tls"}, {"tls"}},
        {"the link reaches a step with a deadline", Move::nextStep, {}, {"hello"}},
        {"the link waits on the person, without a deadline", Move::stepWithoutDeadline, {}, {}},
        {"the link leaves admission", Move::deadlineDropped, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedTimer timer;
        std::vector<std::string> fired;
        auto deadline = std::make_optional<Deadline>(timer);
        deadline->arm(8s, [&] { fired.push_back("tls"); });
        // The step's time is up, and its firing waits behind the work in hand:
        // the event that moves the link on.
        timer.expire();
        switch (c.move) {
            case Move::none:
                break;
            case Move::nextStep:
                deadline->arm(10s, [&] { fired.push_back("hello"); });
                break;
            case Move::stepWithoutDeadline:
                deadline->disarm();
                break;
            case Move::deadlineDropped:
                deadline.reset();
                break;
        }
        timer.runQueued();
        EXPECT_EQ(fired, c.firedBeforeTheNextExpiry);
        // The new step's own deadline still comes, once.
        timer.expire();
        timer.runQueued();
        EXPECT_EQ(fired, c.firedInTheEnd);
    }
}

}  // namespace
}  // namespace quorveline
