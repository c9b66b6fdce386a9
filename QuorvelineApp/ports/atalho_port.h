#pragma once

#include <functional>
#include <optional>

namespace quorveline::app {

// The global clipboard hot key, Ctrl+Alt+Super+C. Main thread only.
class AtalhoPort {
  public:
    virtual ~AtalhoPort() = default;
    // Run on each press.
    std::function<void()> aoDisparar;
    // Registers the combination; nothing on success (also when registered
    // already), else the failing status code.
    virtual std::optional<int> ligar() = 0;
    // Drops the registration, when there is one.
    virtual void desligar() = 0;
    virtual bool registrado() const = 0;
};

}  // namespace quorveline::app
