#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>
#include <QThreadPool>

#include "QuorvelineApp/mirror/alvo_do_espelho.h"
#include "QuorvelineApp/mirror/mirror_state.h"
#include "QuorvelineApp/model/app_model_rows.h"
#include "QuorvelineApp/model/app_services.h"
#include "QuorvelineApp/ports/camera_sink_port.h"
#include "QuorvelineMirror/mirror_viewer.h"

namespace quorveline::app {

// Mirrors a phone's screen or camera and drives remote control of it: asks the
// phone over the control channel, answers its WebRTC offer through a viewer,
// relays candidates both ways, follows the phone's answers and stops, feeds a
// camera mirror to the virtual camera, and runs the control exchange. Main
// thread; the viewer's events are brought here before they touch anything.
class MirrorDriver final : public QObject {
    Q_OBJECT

  public:
    using ViewerFactory = std::function<std::unique_ptr<mirror::MirrorViewer>(
        const std::string& mirrorId, mirror::MirrorViewer::EventHandler onEvent)>;

    struct Arredores {
        // The running server; null while none runs.
        std::function<std::shared_ptr<ServerPort>()> server;
        std::function<std::vector<PeerRow>()> peers;
        // The diagnostic log.
        std::function<void(const std::string&)> log;
        // Empty: the GStreamer viewer on every interface.
        ViewerFactory makeViewer;
        // Null: a sink that never connects.
        std::shared_ptr<SumidouroDaCameraPort> sumidouro;
    };

    static constexpr const char* kNomeDaCamera = "Quorveline (celular)";

    explicit MirrorDriver(Arredores arredores, QObject* parent = nullptr);
    ~MirrorDriver() override;

    const MirrorState& mirror() const { return mirror_; }
    const ControlState& control() const { return control_; }
    const AlvoDoEspelho::EscolhaDaJanela& escolhaDaJanela() const { return escolha_; }
    void setEscolhaDaJanela(AlvoDoEspelho::EscolhaDaJanela escolha);
    mirror::MirrorViewer* mirrorViewer() const { return viewer_.get(); }
    std::vector<PeerRow> peers() const { return arredores_.peers(); }

    // ---- what the menu, the window and the links call ----
    void startMirror(const std::string& deviceId, MirrorQuality quality, MirrorSource source,
                     std::optional<MirrorFacing> facing);
    void stopMirror();
    void startControl();
    void stopControl();
    void send(const std::vector<ControlEvent>& events);
    // Draws the current viewer's video into the renderer, once there is a track.
    void attachMirror(const std::shared_ptr<mirror::VideoRenderer>& renderer);

    // ---- what the app model hands over ----
    // Cases mirror.response … control.stop of the server's stream; others are ignored.
    void handle(const ControlServerEvent& event);
    // The device's last session closed.
    void aparelhoSaiu(const std::string& deviceId);

  Q_SIGNALS:
    void mirrorChanged();
    void controlChanged();
    void escolhaDaJanelaChanged();
    // Also when the current viewer's track arrives.
    void mirrorViewerChanged();

  private:
    void log(const std::string& line) const;
    void setMirror(MirrorState state);
    void setControl(ControlState state);
    void acceptMirrorOffer(const std::string& deviceId, const std::string& sdp);
    void handleViewer(const mirror::ViewerEvent& event, const std::string& deviceId,
                      const std::string& deEspelho);
    void teardownMirror(MirrorState::Phase phase);
    void registrarEspelhoAlheio(const std::string& tipo, const std::string& mirrorId);
    void alimentarCameraVirtual();
    bool doEspelho(const std::string& deviceId, const std::string& mirrorId) const;
    bool doControle(const std::string& deviceId, const std::string& controlId) const;

    // Carries viewer events from streaming threads to this object while it lives.
    class Correio;

    Arredores arredores_;
    std::shared_ptr<Correio> correio_;
    MirrorState mirror_;
    ControlState control_;
    AlvoDoEspelho::EscolhaDaJanela escolha_;
    std::unique_ptr<mirror::MirrorViewer> viewer_;
    // The blocking camera connection runs here; the destructor waits for it.
    QThreadPool pool_;
};

}  // namespace quorveline::app
