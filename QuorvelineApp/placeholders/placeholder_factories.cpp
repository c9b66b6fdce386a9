// Wires the application delegate to the stand-ins of everything not built yet.

#include "QuorvelineApp/novidades/novidades_model.h"
#include "QuorvelineApp/placeholders/placeholder_app_model.h"
#include "QuorvelineApp/placeholders/placeholder_send_service.h"
#include "QuorvelineApp/placeholders/placeholder_url_scheme.h"
#include "QuorvelineApp/placeholders/placeholder_window_listener.h"
#include "QuorvelineApp/shell/app_delegate.h"
#include "QuorvelineApp/updates/updater.h"

namespace quorveline::app {

// The model, updater and listener entries are callables, so those objects come into being only
// when one is called, a new one per call. The services menu and camera devices are built here
// instead, and copies of the returned Factories share those two instances.
AppDelegate::Factories AppDelegate::Factories::placeholders(std::shared_ptr<Defaults> defaults) {
    Factories f;
    f.model = [] { return std::make_shared<PlaceholderAppModel>(); };
    // No marketing version: the what's-new feature stays off.
    f.novidades = [] {
        return std::make_shared<NovidadesModel>(std::nullopt, true, [] { return false; });
    };
    f.updater = [] { return Updater::criar(std::make_unique<LinuxUpdateBackend>(), [] {}); };
    // This factory and the two after it ignore the model they receive, so their objects hold no
    // reference to it.
    f.ouvinteDeJanelas = [](AppModelPort&) {
        return std::make_unique<PlaceholderOuvinteDeJanelas>();
    };
    f.servicoDeEnvio = [](AppModelPort&) { return std::make_unique<PlaceholderServicoDeEnvio>(); };
    f.urlScheme = [](AppModelPort&) { return std::make_unique<PlaceholderUrlScheme>(); };
    f.servicesMenu = std::make_shared<PlaceholderServicesMenu>();
    f.cameraDevices = std::make_shared<PlaceholderCameraDevices>();
    // The move leaves the parameter empty; later code here must read f.defaults.
    f.defaults = std::move(defaults);
    return f;
}

}  // namespace quorveline::app
