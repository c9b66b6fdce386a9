// Wires the application delegate to the stand-ins of everything not built yet.

#include "QuorvelineApp/placeholders/placeholder_app_model.h"
#include "QuorvelineApp/placeholders/placeholder_novidades.h"
#include "QuorvelineApp/placeholders/placeholder_send_service.h"
#include "QuorvelineApp/placeholders/placeholder_updater.h"
#include "QuorvelineApp/placeholders/placeholder_url_scheme.h"
#include "QuorvelineApp/placeholders/placeholder_window_listener.h"
#include "QuorvelineApp/shell/app_delegate.h"

namespace quorveline::app {

AppDelegate::Factories AppDelegate::Factories::placeholders(std::shared_ptr<Defaults> defaults) {
    Factories f;
    f.model = [] { return std::make_shared<PlaceholderAppModel>(); };
    f.novidades = [] { return std::make_shared<PlaceholderNovidades>(); };
    f.updater = [] { return std::make_shared<PlaceholderUpdater>(); };
    f.ouvinteDeJanelas = [](AppModelPort&) {
        return std::make_unique<PlaceholderOuvinteDeJanelas>();
    };
    f.servicoDeEnvio = [](AppModelPort&) { return std::make_unique<PlaceholderServicoDeEnvio>(); };
    f.urlScheme = [](AppModelPort&) { return std::make_unique<PlaceholderUrlScheme>(); };
    f.servicesMenu = std::make_shared<PlaceholderServicesMenu>();
    f.cameraDevices = std::make_shared<PlaceholderCameraDevices>();
    f.defaults = std::move(defaults);
    return f;
}

}  // namespace quorveline::app
