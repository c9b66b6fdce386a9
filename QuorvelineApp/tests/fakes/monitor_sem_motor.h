#pragma once

#include <functional>
#include <memory>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/ports/notificacoes_port.h"
#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app::testing {

// Makes the real monitor model with only these defaults: no engine, notices or
// permissions, so its windows and the menu's cable section can be driven by hand.
inline std::function<std::unique_ptr<ScreenModelPort>(NotificacoesPort&)> monitorSemMotor(
    std::shared_ptr<Defaults> defaults) {
    return [defaults = std::move(defaults)](NotificacoesPort&) {
        return std::make_unique<ScreenModel>(ScreenModel::Partes::minimas(defaults));
    };
}

}  // namespace quorveline::app::testing
