#pragma once

#include <functional>
#include <optional>
#include <string>

#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineCore/protocol/notification_messages.h"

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

    // A phone's notification shown here; the same device and key replace it.
    virtual void mostrar(const NotificationMirrorPayload& notificacao, const std::string& deviceId,
                         const std::string& de) {
        (void)notificacao, (void)deviceId, (void)de;
    }
    // The phone no longer shows it: withdrawn here too.
    virtual void retirar(const std::string& /*deviceId*/, const std::string& /*key*/) {}
    // The user switched mirroring off for that device: only logged.
    virtual void recusadaPorPreferencia(const std::string& /*deviceId*/) {}
    // The outcome or refusal of a clipboard send started away from the menu.
    virtual void avisarEnvioAvulso(const std::string& /*frase*/) {}
    // A notice of the application's own for the person; a new one replaces the last.
    virtual void avisar(const std::string& /*titulo*/, const std::string& /*texto*/) {}
};

}  // namespace quorveline::app
