#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/mirror_messages.h"
#include "QuorvelineCore/session/server_events.h"

namespace quorveline::app {

class MirrorDriver;

// The parts of the application that the app model hands events and requests to
// but that live elsewhere: edge drag, mirror and remote control, Quick Share,
// and the file manager. (The monitor model is the app model's own.) Every member does
// nothing by default, so a part that is not built yet stays invisible. Main
// thread only.
class ModelExtensions {
  public:
    virtual ~ModelExtensions() = default;

    // ---- edge drag ----
    virtual void atualizarBordas(bool /*registrar*/) {}
    virtual void receberArrasto(const DragMessage& /*message*/, const std::string& /*deviceId*/) {}
    // True when the offer belongs to a drag that was accepted by the drag rule
    // itself (through AppModel::responder).
    virtual bool aceitarOfertaDoArrasto(const TransferCoordinator::IncomingOffer& /*offer*/) {
        return false;
    }
    virtual bool ehDoArrasto(const std::string& /*transferId*/) const { return false; }
    virtual void arquivoDoArrastoGravado(const std::string& /*transferId*/,
                                         const std::filesystem::path& /*url*/) {}
    virtual void arrastoTerminou(const std::string& /*transferId*/) {}
    virtual void arrastoFalhou(const std::string& /*transferId*/) {}
    // The edge windows are ordered out and the drag watcher switched off.
    virtual void pararArrasto() {}

    // ---- mirror and remote control ----
    // Events of the mirror and remote-control exchange.
    virtual void eventoDoEspelho(const ControlServerEvent& /*event*/) {}
    // The device's last session closed.
    virtual void aparelhoSaiu(const std::string& /*deviceId*/) {}
    virtual bool espelhoEmAndamento() const { return false; }
    // The phone mirror's phase as the menu reads it.
    enum class FaseDoEspelho { idle, requesting, negotiating, live, declined, stopped, failed };
    virtual FaseDoEspelho faseDoEspelho() const { return FaseDoEspelho::idle; }
    virtual bool temMirrorViewer() const { return false; }
    // A mirror request for a connected Android device.
    virtual void startMirror(const std::string& /*deviceId*/, MirrorQuality /*quality*/,
                             MirrorSource /*source*/, std::optional<MirrorFacing> /*facing*/) {}
    // Remote control of the live mirror, when there is one and none is asked.
    virtual void startControl() {}
    // The mirror window's picker opens on this source.
    virtual void escolherFonteDaJanela(MirrorSource /*source*/) {}
    // The mirror driver the mirror window reads; null while there is none.
    virtual MirrorDriver* espelho() { return nullptr; }

    // ---- the file manager ----
    // Shows a received file selected in a file-manager window.
    virtual void revelar(const std::filesystem::path& /*file*/) {}
    // Files a device threw here by edge drag landed: a notice offers to show
    // them all in the file manager.
    virtual void avisarPouso(const std::vector<std::filesystem::path>& /*files*/) {}
};

}  // namespace quorveline::app
