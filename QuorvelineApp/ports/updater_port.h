#pragma once

#include <functional>

namespace quorveline::app {

// Holds back a relaunch that an update wants while the extra display is in use.
class AdiadorPort {
  public:
    virtual ~AdiadorPort() = default;
    // The test that says whether the extra display has a session.
    virtual void setMonitorAtivo(std::function<bool()> test) = 0;
    // Takes the installation that was put off, leaving none; empty when none was.
    virtual std::function<void()> tomarInstalarDepois() = 0;
};

// The software updater.
class UpdaterPort {
  public:
    virtual ~UpdaterPort() = default;
    virtual AdiadorPort& adiador() = 0;
    // The updater can look for an update now.
    virtual bool canCheck() const { return false; }
    // Looks for an update and lets the user install it.
    virtual void checkForUpdates() {}
};

}  // namespace quorveline::app
