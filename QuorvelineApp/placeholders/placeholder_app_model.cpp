/*
 * Starting this model begins the diagnostic log and launches no services.
 */
#include "QuorvelineApp/placeholders/placeholder_app_model.h"

#include "QuorvelineApp/shell/diagnostic_log.h"

namespace quorveline::app {

void PlaceholderAppModel::start() {
    DiagnosticLog::begin();
}

}  // namespace quorveline::app
