#pragma once

// The application model the view benches draw: no services started, settings
// in memory, diagnostics dropped.

#include <memory>
#include <string_view>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineCore/common/memory_defaults.h"

namespace quorveline::app {

inline AppModel::Parts partesDaBancada() {
    AppModel::Parts parts;
    parts.defaults = std::make_shared<MemoryDefaults>();
    parts.hostName = "bancada";
    parts.diagnostico = [](std::string_view) {};
    parts.iniciarDiagnostico = [] {};
    return parts;
}

inline std::unique_ptr<AppModel> modeloDaBancada() {
    return std::make_unique<AppModel>(partesDaBancada());
}

}  // namespace quorveline::app
