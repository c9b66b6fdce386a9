#pragma once

#include "QuorvelineApp/ports/updater_port.h"

namespace quorveline::app {

// Stands in for the relaunch postponer: nothing is ever put off.
class PlaceholderAdiador final : public AdiadorPort {
  public:
    void setMonitorAtivo(std::function<bool()> test) override { monitorAtivo_ = std::move(test); }
    std::function<void()> tomarInstalarDepois() override { return {}; }

  private:
    std::function<bool()> monitorAtivo_;
};

// Stands in for the software updater: checks for nothing.
class PlaceholderUpdater final : public UpdaterPort {
  public:
    AdiadorPort& adiador() override { return adiador_; }

  private:
    PlaceholderAdiador adiador_;
};

}  // namespace quorveline::app
