#pragma once

#include <functional>
#include <memory>

#include "QuorvelineApp/ports/screen_model_port.h"

namespace quorveline::app {

// The application's way out: a request to quit asks the delegate whether it may
// terminate; the answer is now, or later through a reply. Once allowed, the
// delegate hears that the application will terminate and the event loop ends.
// Main thread only. Requests while a quit is under way are ignored.
class Termination {
  public:
    struct Hooks {
        // The delegate's answer; `reply` lets termination go on when it said later.
        std::function<TerminateReply(std::function<void()> reply)> shouldTerminate;
        // The delegate's last word before the loop ends.
        std::function<void()> willTerminate;
        // Ends the event loop.
        std::function<void()> exit;
    };

    explicit Termination(Hooks hooks);

    // Asks to quit (the menu's "Sair", SIGTERM, SIGINT).
    void terminate();

    // The application is quitting or has quit.
    bool terminating() const;
    // The delegate has been told and the loop asked to end.
    bool finished() const;

  private:
    struct State {
        Hooks hooks;
        bool terminating = false;
        bool finished = false;
    };
    static void finish(State& state);

    std::shared_ptr<State> state_;
};

}  // namespace quorveline::app
