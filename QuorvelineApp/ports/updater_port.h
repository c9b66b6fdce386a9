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
    // Whether an update check can start now (the menu's update row).
    virtual bool canCheck() const = 0;
    // Starts a check the user asked for.
    virtual void checkForUpdates() = 0;
    // Called on the main thread whenever canCheck() changes.
    virtual void observarCanCheck(std::function<void()> observer) = 0;
};

}  // namespace quorveline::app
