#pragma once

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineApp/placeholders/placeholder_camera.h"
#include "QuorvelineApp/placeholders/placeholder_notificacoes.h"
#include "QuorvelineApp/placeholders/placeholder_quick_share.h"
#include "QuorvelineApp/ports/app_model_port.h"
#include "QuorvelineCore/common/memory_defaults.h"

namespace quorveline::app {

// Stands in for the app model until it is built: its start only begins the
// diagnostic log (the first thing the real start does); no service runs, so the
// status stays "starting" and nothing is connected.
class PlaceholderAppModel final : public AppModelPort {
  public:
    void start() override;
    void stop() override {}
    void aplicarAtalho() override {}
    bool temMirrorViewer() const override { return false; }

    ScreenModelPort& screen() override { return screen_; }
    ScreenModel& screenModel() { return screen_; }
    CameraVirtualPort& cameraVirtual() override { return camera_; }
    NotificacoesPort& notificacoes() override { return notificacoes_; }
    QuickSharePort& quickShare() override { return quickShare_; }

    void setJanelas(WindowAction abrir, WindowAction fechar) override {
        abrirJanela_ = std::move(abrir);
        fecharJanela_ = std::move(fechar);
    }

    ServerStatus status() const override { return {}; }
    bool algumConectado() const override { return false; }
    void setAoMudar(std::function<void()> observer) override { aoMudar_ = std::move(observer); }

  private:
    // The monitor model without an engine: nothing to attach it to.
    ScreenModel screen_{ScreenModel::Partes::minimas(std::make_shared<MemoryDefaults>())};
    PlaceholderCameraVirtual camera_;
    PlaceholderNotificacoes notificacoes_;
    PlaceholderQuickShare quickShare_;
    WindowAction abrirJanela_;
    WindowAction fecharJanela_;
    std::function<void()> aoMudar_;
};

}  // namespace quorveline::app
