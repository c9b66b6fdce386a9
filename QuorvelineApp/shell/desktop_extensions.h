#pragma once

#include <memory>

#include "QuorvelineApp/mirror/mirror_driver.h"
#include "QuorvelineApp/model/model_extensions.h"

namespace quorveline::app {

class AvisoDoFinder;
class BordasDaMesa;

// What the desktop itself offers the model today: a received file shown in the
// file manager, the notice under files that landed by edge drag, the phone
// mirror once ligarEspelho has been called, and the edge strips with the drag
// watcher once ligarBordas has. The other extension points stay silent until
// their parts exist.
class DesktopExtensions final : public ModelExtensions {
  public:
    DesktopExtensions();
    ~DesktopExtensions() override;

    void revelar(const std::filesystem::path& file) override;
    // The notice under the landing slot of the primary screen; the one before
    // it closes.
    void avisarPouso(const std::vector<std::filesystem::path>& files) override;
    AvisoDoFinder* avisoDoFinder() const { return aviso_.get(); }

    // The edge strips and the drag watcher, once ligarBordas has been called.
    void ligarBordas(std::unique_ptr<BordasDaMesa> bordas);
    BordasDaMesa* bordas() { return bordas_.get(); }
    void atualizarBordas(bool registrar) override;
    void pararArrasto() override;

    // Mirroring and remote control through a driver made from these surroundings.
    void ligarEspelho(MirrorDriver::Arredores arredores);
    MirrorDriver* espelho() override { return espelho_.get(); }

    void eventoDoEspelho(const ControlServerEvent& event) override;
    void aparelhoSaiu(const std::string& deviceId) override;
    bool espelhoEmAndamento() const override;
    FaseDoEspelho faseDoEspelho() const override;
    bool temMirrorViewer() const override;
    void startMirror(const std::string& deviceId, MirrorQuality quality, MirrorSource source,
                     std::optional<MirrorFacing> facing) override;
    void startControl() override;
    void escolherFonteDaJanela(MirrorSource source) override;

  private:
    std::unique_ptr<MirrorDriver> espelho_;
    // The last notice, and the one it replaced while that one fades out.
    std::unique_ptr<AvisoDoFinder> aviso_;
    std::unique_ptr<AvisoDoFinder> avisoAnterior_;
    std::unique_ptr<BordasDaMesa> bordas_;
};

}  // namespace quorveline::app
