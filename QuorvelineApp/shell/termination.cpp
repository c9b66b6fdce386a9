/*
 * Carries a quit through once, from the request to the end of the event loop. Each flag is set
 * before the hooks it guards are called, so a hook that asks to quit again changes nothing.
 */
#include "QuorvelineApp/shell/termination.h"

namespace quorveline::app {

Termination::Termination(Hooks hooks) : state_(std::make_shared<State>()) {
    state_->hooks = std::move(hooks);
}

bool Termination::terminating() const {
    return state_->terminating;
}

bool Termination::finished() const {
    return state_->finished;
}

void Termination::finish(State& state) {
    if (state.finished)
        return;
    state.finished = true;
    if (state.hooks.willTerminate)
        state.hooks.willTerminate();
    if (state.hooks.exit)
        state.hooks.exit();
}

void Termination::terminate() {
    if (state_->terminating)
        return;
    state_->terminating = true;
    // Held weakly, a reply kept past the state's life does nothing; one called twice runs the
    // closing hooks once.
    std::weak_ptr<State> weak = state_;
    auto reply = [weak] {
        if (auto state = weak.lock())
            finish(*state);
    };
    const TerminateReply answer = state_->hooks.shouldTerminate
                                      ? state_->hooks.shouldTerminate(reply)
                                      : TerminateReply::terminateNow;
    if (answer == TerminateReply::terminateNow)
        finish(*state_);
}

}  // namespace quorveline::app
