/*
 * Carries out window requests that arrive as notices. After escutar subscribes to the notice
 * centre, each notice opens a window by its id; the control one also starts remote control. A
 * mirror notice goes to espelhar, which starts a session when the target is clear and otherwise
 * leaves the choice to the mirror window's picker.
 */
#include "QuorvelineApp/links/ouvinte_de_janelas.h"

#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

namespace {

// Only a connected Android device sends its screen and camera.
bool mandaTela(const PeerRow& row) {
    return row.isConnected && row.peer.platform == Platform::android;
}

}  // namespace

OuvinteDeJanelas::OuvinteDeJanelas(Destino destino, CentroDeAvisos& centro)
    : destino_(std::move(destino)), centro_(centro) {}

void OuvinteDeJanelas::abrir(const std::string& windowId) const {
    if (destino_.abrirJanela)
        destino_.abrirJanela(windowId);
}

// Wraps an action that needs nothing from the notice. The subscription is stored in inscricoes_,
// so it ends with the listener.
void OuvinteDeJanelas::assinar(const char* nome, std::function<void()> acao) {
    inscricoes_.push_back(
        centro_.assinar(nome, [acao = std::move(acao)](const AvisoDeJanela&) { acao(); }));
}

void OuvinteDeJanelas::escutar() {
    // A second subscription would run each action twice per notice.
    if (escutando_)
        return;
    escutando_ = true;
    // The subscriptions live exactly as long as this listener: no action can
    // outlive it.
    assinar(NomesDeAviso::openPairing, [this] { abrir("pairing"); });
    assinar(NomesDeAviso::enviarArquivos, [this] { abrir("transfers"); });
    assinar(NomesDeAviso::openAbout, [this] { abrir("about"); });
    assinar(NomesDeAviso::startControl, [this] {
        abrir("mirror");
        if (destino_.startControl)
            destino_.startControl();
    });
    // Not made through assinar, because this action reads the notice's contents. A missing
    // "camera" means the screen.
    inscricoes_.push_back(
        centro_.assinar(NomesDeAviso::openMirror, [this](const AvisoDeJanela& aviso) {
            espelhar(aviso.texto("device"), aviso.booleano("camera").value_or(false));
        }));
}

// The window opens first in every case, even when nothing can be started. A running session is
// then left as it is.
void OuvinteDeJanelas::espelhar(const std::optional<std::string>& pedido, bool camera) {
    abrir("mirror");
    if (destino_.espelhoOcupado && destino_.espelhoOcupado())
        return;
    const MirrorSource fonte = camera ? MirrorSource::camera : MirrorSource::screen;
    const std::optional<MirrorFacing> facing =
        camera ? std::optional<MirrorFacing>(MirrorFacing::front) : std::nullopt;
    const std::vector<PeerRow> rows = destino_.peers ? destino_.peers() : std::vector<PeerRow>{};
    auto iniciar = [&](const std::string& deviceId) {
        if (destino_.startMirror)
            destino_.startMirror(deviceId, MirrorQuality::automatic, fonte, facing);
    };
    // A named device must match and be able to send. If it does not, no other device is started in
    // its place: the miss is logged and the picker opens.
    if (pedido) {
        for (const PeerRow& row : rows) {
            if (row.peer.deviceId == *pedido && mandaTela(row)) {
                iniciar(row.peer.deviceId);
                return;
            }
        }
        if (destino_.log)
            destino_.log("quorveline://mirror: " + escapePeerText(*pedido) +
                         " não está conectado ou não manda tela");
    } else {
        // Without a name, only a sole candidate is unambiguous: one connected Android starts at
        // once, while none or two lead to the picker.
        std::vector<std::string> capazes;
        for (const PeerRow& row : rows)
            if (mandaTela(row))
                capazes.push_back(row.peer.deviceId);
        if (capazes.size() == 1) {
            iniciar(capazes.front());
            return;
        }
    }
    // Reached only when no device was chosen; the requested source is kept for the picker.
    if (destino_.escolherFonte)
        destino_.escolherFonte(fonte);
}

}  // namespace quorveline::app
