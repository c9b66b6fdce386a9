#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "QuorvelineApp/ports/app_model_port.h"
#include "QuorvelineApp/ports/camera_ports.h"
#include "QuorvelineApp/ports/novidades_port.h"
#include "QuorvelineApp/ports/screen_model_port.h"
#include "QuorvelineApp/ports/send_service_port.h"
#include "QuorvelineApp/ports/updater_port.h"
#include "QuorvelineApp/ports/url_scheme_port.h"
#include "QuorvelineApp/ports/window_listener_port.h"

namespace quorveline {
class Defaults;
}

namespace quorveline::app {

// Owns the application's central objects for the whole run, runs the start-up
// sequence once launching has finished, answers requests to quit through the
// monitor model's handshake and stops the app model on the way out. Main thread
// only.
class AppDelegate {
  public:
    // How the central objects are made; the listener, the send service and the
    // URL handler are made on first use.
    struct Factories {
        std::function<std::shared_ptr<AppModelPort>()> model;
        std::function<std::shared_ptr<NovidadesPort>()> novidades;
        std::function<std::shared_ptr<UpdaterPort>()> updater;
        std::function<std::unique_ptr<OuvinteDeJanelasPort>(AppModelPort&)> ouvinteDeJanelas;
        std::function<std::unique_ptr<ServicoDeEnvioPort>(AppModelPort&)> servicoDeEnvio;
        std::function<std::unique_ptr<UrlSchemePort>(AppModelPort&)> urlScheme;
        std::shared_ptr<ServicesMenuPort> servicesMenu;
        std::shared_ptr<CameraDevicesPort> cameraDevices;
        std::shared_ptr<Defaults> defaults;

        // The real parts of this desktop, on these defaults.
        static Factories standard(std::shared_ptr<Defaults> defaults);
    };

    // The defaults key of the Quick Share switch.
    static constexpr const char* kChaveQuickShare = "quickshare.ligado";

    // Creates the app model, then the what's-new model, then the updater.
    explicit AppDelegate(Factories factories);

    // The start-up sequence, each step once and in order.
    void applicationDidFinishLaunching();
    // The quit handshake: the monitor model's answer, with `reply` as its responder.
    TerminateReply applicationShouldTerminate(std::function<void()> reply);
    // Stops the app model.
    void applicationWillTerminate();
    // The application lives in the status area until asked to quit.
    bool applicationShouldTerminateAfterLastWindowClosed() const { return false; }
    // URLs of the application's scheme, in order.
    void applicationOpenUrls(const std::vector<std::string>& urls);

    AppModelPort& model() { return *model_; }
    NovidadesPort& novidades() { return *novidades_; }
    UpdaterPort& updater() { return *updater_; }
    OuvinteDeJanelasPort& ouvinteDeJanelas();
    ServicoDeEnvioPort& servicoDeEnvio();

  private:
    Factories factories_;
    std::shared_ptr<AppModelPort> model_;
    std::shared_ptr<NovidadesPort> novidades_;
    std::shared_ptr<UpdaterPort> updater_;
    std::unique_ptr<OuvinteDeJanelasPort> ouvinteDeJanelas_;
    std::unique_ptr<ServicoDeEnvioPort> servicoDeEnvio_;
    std::unique_ptr<UrlSchemePort> urlScheme_;
};

}  // namespace quorveline::app
