#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvelineApp/ports/screen_model_port.h"

namespace quorveline::app {

// The mirrored-notification service: the application's one handler of desktop
// notifications and their actions.
class NotificacoesPort {
  public:
    using RespostaDoMonitor = std::function<void(AcaoDeAviso, std::optional<std::string> serial)>;

    virtual ~NotificacoesPort() = default;
    // Starts asking for permission to show notifications.
    virtual void prepararNoInicio() = 0;
    // Receives the actions of the monitor feature's notifications.
    virtual void setAoResponderMonitor(RespostaDoMonitor handler) = 0;
};

}  // namespace quorveline::app
