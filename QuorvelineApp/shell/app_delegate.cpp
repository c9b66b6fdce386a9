#include "QuorvelineApp/shell/app_delegate.h"

#include "QuorvelineApp/ports/notificacoes_port.h"
#include "QuorvelineApp/ports/quick_share_port.h"
#include "QuorvelineCore/common/defaults.h"

namespace quorveline::app {

AppDelegate::AppDelegate(Factories factories) : factories_(std::move(factories)) {
    model_ = factories_.model();
    novidades_ = factories_.novidades();
    updater_ = factories_.updater();
}

OuvinteDeJanelasPort& AppDelegate::ouvinteDeJanelas() {
    if (!ouvinteDeJanelas_)
        ouvinteDeJanelas_ = factories_.ouvinteDeJanelas(*model_);
    return *ouvinteDeJanelas_;
}

ServicoDeEnvioPort& AppDelegate::servicoDeEnvio() {
    if (!servicoDeEnvio_)
        servicoDeEnvio_ = factories_.servicoDeEnvio(*model_);
    return *servicoDeEnvio_;
}

void AppDelegate::applicationDidFinishLaunching() {
    // 1. Release notes to show, decided in the background.
    novidades_->decidir();

    // 2. The desktop's services menu offers the send service.
    factories_.servicesMenu->definirProvedor(servicoDeEnvio());
    factories_.servicesMenu->atualizar();

    // 3. Permission to show notifications.
    model_->notificacoes().prepararNoInicio();

    // 4. Quick Share, when the user switched it on.
    if (factories_.defaults->boolValue(kChaveQuickShare).value_or(false))
        model_->quickShare().ficarVisivel();

    // 5. The system's camera devices.
    factories_.cameraDevices->observarDispositivos();
    factories_.cameraDevices->revelarDispositivosVirtuais();

    // 6. The virtual camera's state as the system sees it now.
    CameraVirtualPort& camera = model_->cameraVirtual();
    camera.conferir();

    // The closures below outlive no one: each holds the model weakly and does
    // nothing (or answers false) once it is gone.
    const std::weak_ptr<AppModelPort> weakModel = model_;

    // 7. The camera provider's version; a relaunch must not cut a mirror or a
    // session of the extra display.
    camera.atualizarSePreciso([weakModel] {
        auto model = weakModel.lock();
        return model && !model->temMirrorViewer() && !model->screen().temSessao();
    });

    // 8. Actions of the monitor feature's notifications.
    model_->notificacoes().setAoResponderMonitor(
        [weakModel](AcaoDeAviso acao, std::optional<std::string> serial) {
            auto model = weakModel.lock();
            if (!model)
                return;
            switch (acao) {
                case AcaoDeAviso::sempre:
                case AcaoDeAviso::soAgora:
                    if (serial)
                        model->screen().usarCabo(*serial, acao == AcaoDeAviso::sempre);
                    break;
                case AcaoDeAviso::trazer:
                    model->screen().trazerJanelas();
                    break;
                case AcaoDeAviso::abrir:
                    if (serial)
                        model->screen().abrirJanelaDeOferta(*serial);
                    break;
            }
        });

    // 9. An update's relaunch waits while the extra display has a session...
    updater_->adiador().setMonitorAtivo([weakModel] {
        auto model = weakModel.lock();
        return model && model->screen().temSessao();
    });

    // 10. ...and runs as soon as the session ends.
    const std::weak_ptr<UpdaterPort> weakUpdater = updater_;
    model_->screen().setAoFicarLivre([weakUpdater] {
        auto updater = weakUpdater.lock();
        if (!updater)
            return;
        if (auto instalar = updater->adiador().tomarInstalarDepois())
            instalar();
    });

    // 11. Window-opening requests.
    ouvinteDeJanelas().escutar();

    // 12. The services.
    model_->start();

    // 13. The clipboard hot key.
    model_->aplicarAtalho();
}

TerminateReply AppDelegate::applicationShouldTerminate(std::function<void()> reply) {
    return model_->screen().respostaParaSair(std::move(reply));
}

void AppDelegate::applicationWillTerminate() {
    model_->stop();
}

void AppDelegate::applicationOpenUrls(const std::vector<std::string>& urls) {
    if (!urlScheme_)
        urlScheme_ = factories_.urlScheme(*model_);
    urlScheme_->abrir(urls);
}

}  // namespace quorveline::app
