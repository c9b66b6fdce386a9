/*
 * Stands in for real timers by queueing scheduled work until a test fires it, whatever its delay.
 */
#pragma once

#include <chrono>
#include <functional>
#include <utility>
#include <vector>

#include "QuorvelineApp/shell/quit_handshake.h"

namespace quorveline::app::testing {

// Timers that fire only when the test says so.
class ManualTimers {
  public:
    Agendar agendar() {
        return [this](std::chrono::milliseconds delay, std::function<void()> work) {
            pending.emplace_back(delay, std::move(work));
        };
    }
    // The queue is emptied before anything runs, so work that schedules more leaves it for the
    // next fireAll().
    void fireAll() {
        auto due = std::move(pending);
        pending.clear();
        for (auto& [delay, work] : due)
            work();
    }
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> pending;
};

}  // namespace quorveline::app::testing
