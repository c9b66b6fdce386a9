// Cable offers, the answers to them and the policy the cable link applies by
// itself.
#include <QPointer>

#include "QuorvelineApp/monitor/screen_model.h"
#include "QuorvelineCore/identity/trust_store.h"

namespace quorveline::app {

namespace {
// Key of the string list in the defaults that holds the ignored serials. It has to stay the same
// between releases, or choices already saved are no longer found.
constexpr const char* kChaveIgnorados = "screen.usb.ignorados";
}

// Whether notices are allowed comes back through a callback, so the offer is looked up again by
// serial when the answer arrives. With permission it becomes a notice, without it the offer window
// opens instead.
void ScreenModel::mostrarOferta(const OfertaDeCabo& oferta) {
    AvisosDoMonitor& avisos = criarAvisos();
    QPointer<ScreenModel> self(this);
    avisos.podeNotificar([self, oferta](bool pode) {
        // Answered or gone while the question was out: nothing to show.
        if (!self || std::none_of(self->ofertas_.begin(), self->ofertas_.end(),
                                  [&](const OfertaDeCabo& o) { return o.serial == oferta.serial; }))
            return;
        if (pode)
            self->criarAvisos().oferecerCabo(oferta.serial, perguntaDaOferta(oferta.nome));
        else
            self->abrirJanelaDeOferta(oferta.serial);
    });
}

void ScreenModel::tirarOferta(const std::string& serial) {
    std::erase_if(ofertas_, [&](const OfertaDeCabo& o) { return o.serial == serial; });
    if (avisosCriados_)
        avisosCriados_->retirarOferta(serial);
    // The window closes only when it is showing this serial; a window open for another tablet's
    // offer stays.
    if (ofertaNaJanela_ == serial) {
        ofertaNaJanela_.reset();
        fecharJanela("screen-offer");
    }
    notificar();
}

// A serial with no offer in the list is ignored, so a late click on an old notice opens nothing.
void ScreenModel::abrirJanelaDeOferta(const std::string& serial) {
    if (std::none_of(ofertas_.begin(), ofertas_.end(),
                     [&](const OfertaDeCabo& o) { return o.serial == serial; }))
        return;
    // Set before the window opens, because the window finds its offer through this field.
    ofertaNaJanela_ = serial;
    notificar();
    abrirJanela("screen-offer");
}

void ScreenModel::usarCabo(const std::string& serial, bool sempre) {
    // The latest answer wins: choosing "Só agora" after an earlier "Sempre" takes the serial out
    // of the set again.
    if (sempre)
        sempreNoCabo_.insert(serial);
    else
        sempreNoCabo_.erase(serial);
    registrar("screen.audit M14 " + serial + ": " + (sempre ? "Sempre neste tablet" : "Só agora"));
    tirarOferta(serial);
    cabo_[serial] = EstadoDoCabo::of(EstadoDoCabo::Kind::trocando);
    notificar();
    if (usb_)
        usb_->use(serial);
    atualizarPermissoes();
    if (precisaPreparar())
        abrirJanela("screen-setup");
}

void ScreenModel::naoPerguntar(const std::string& serial) {
    std::set<std::string> ignorados = seriaisIgnorados();
    ignorados.insert(serial);
    // Saved before the policy goes out, since reenviarPolitica rebuilds the ignored list by
    // reading it back from the defaults. The set keeps a serial ignored twice from being stored
    // twice.
    partes_.defaults->setStringList(kChaveIgnorados,
                                    std::vector<std::string>(ignorados.begin(), ignorados.end()));
    tirarOferta(serial);
    if (usb_)
        usb_->ignore(serial);
    reenviarPolitica();
}

void ScreenModel::voltarAPerguntar(const std::string& serial) {
    std::set<std::string> ignorados = seriaisIgnorados();
    ignorados.erase(serial);
    partes_.defaults->setStringList(kChaveIgnorados,
                                    std::vector<std::string>(ignorados.begin(), ignorados.end()));
    reenviarPolitica();
}

void ScreenModel::tentarDeNovo(const std::string& serial) {
    cabo_[serial] = EstadoDoCabo::of(EstadoDoCabo::Kind::trocando);
    notificar();
    if (usb_)
        usb_->retry(serial);
}

std::set<std::string> ScreenModel::seriaisIgnorados() const {
    const auto list = partes_.defaults->stringListValue(kChaveIgnorados);
    if (!list)
        return {};
    return std::set<std::string>(list->begin(), list->end());
}

// Built afresh on each call from the trust store and the defaults, so no copy has to be kept in
// step. Before a trust store is attached, autoSerials keeps its default value.
UsbPolicy ScreenModel::politica() const {
    UsbPolicy p;
    if (trustStore_)
        p.autoSerials = trustStore_->screenUsbAutoSerials();
    p.ignored = seriaisIgnorados();
    p.supported = true;
    return p;
}

void ScreenModel::reenviarPolitica() {
    ++revisao_;
    if (usb_)
        usb_->setPolicy(politica());
    notificar();
}

void ScreenModel::definirAbrirSozinho(bool ligado, const std::string& deviceId) {
    if (!trustStore_)
        return;
    // A failed write is logged and goes no further. The policy is sent again either way, so the
    // link follows what the store really holds.
    try {
        trustStore_->setScreenUsbAuto(ligado, deviceId);
        registrar("screen.audit abrir sozinho " + std::string(ligado ? "ligado" : "desligado") +
                  " nos Ajustes para " + deviceId);
    } catch (const std::exception& error) {
        registrar("screen abrir sozinho não gravado para " + deviceId + ": " + error.what());
    }
    reenviarPolitica();
}

void ScreenModel::esquecerCabo(const std::string& deviceId) {
    if (!trustStore_)
        return;
    // The serials are copied out first: forgetOpenedSerials needs them, and forgetUsbSerials below
    // removes them from the peer.
    std::vector<std::string> seriais;
    if (auto peer = trustStore_->peerForDeviceId(deviceId); peer && peer->usbSerials)
        seriais = *peer->usbSerials;
    forgetOpenedSerials(seriais, *partes_.defaults);
    try {
        trustStore_->forgetUsbSerials(deviceId);
        registrar("screen.audit cabo esquecido para " + deviceId);
    } catch (const std::exception& error) {
        registrar("screen cabo de " + deviceId + " não esquecido: " + error.what());
    }
    reenviarPolitica();
}

void ScreenModel::abrirPareamento() {
    if (abrirPareamento_)
        abrirPareamento_();
}

}  // namespace quorveline::app
