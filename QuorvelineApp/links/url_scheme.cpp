/*
 * Carries out links of the application's own scheme. Each link is parsed and its host picks the
 * action: window requests are posted to the notice centre, the others call the functions in
 * Destino. Links with another scheme are dropped silently, while own links without a usable host
 * are logged.
 */
#include "QuorvelineApp/links/url_scheme.h"

#include "QuorvelineApp/links/link_url.h"
#include "QuorvelineCore/common/log.h"

namespace quorveline::app {

UrlScheme::UrlScheme(Destino destino, CentroDeAvisos& centro)
    : destino_(std::move(destino)), centro_(centro) {}

void UrlScheme::log(const std::string& line) const {
    if (destino_.log)
        destino_.log(line);
}

// Links run in the order given; an ignored one does not stop the rest.
void UrlScheme::abrir(const std::vector<std::string>& urls) {
    for (const std::string& url : urls)
        abrirUm(url);
}

void UrlScheme::abrirUm(const std::string& text) {
    const LinkUrl url = LinkUrl::parse(text);
    if (url.scheme != kScheme)
        return;  // other schemes are not ours to mention
    // Everything of the link that reaches the log is the sender's text.
    const std::string ignorado = "URL ignorado: " + escapePeerText(text);
    if (!url.host) {
        log(ignorado);
        return;
    }
    const std::string& host = *url.host;
    if (host == "pair") {
        if (destino_.openPairing)
            destino_.openPairing();
        postar({NomesDeAviso::openPairing, {}});
    } else if (host == "mirror") {
        AvisoDeJanela aviso{NomesDeAviso::openMirror, {}};
        aviso.info["camera"] = url.value("source") == "camera";
        // Left out when the link names no device, which lets the listener pick a sole candidate.
        if (auto device = url.value("device"))
            aviso.info["device"] = *device;
        postar(std::move(aviso));
    } else if (host == "camera") {
        log("quorveline://camera — " +
            (destino_.rotuloDaCamera ? destino_.rotuloDaCamera() : std::string()));
        // Reopening takes precedence: installation is tried only when no reopening is needed.
        if (destino_.cameraPrecisaReabrir && destino_.cameraPrecisaReabrir()) {
            if (destino_.reabrirCamera)
                destino_.reabrirCamera();
        } else if (destino_.instalarCamera) {
            destino_.instalarCamera();
        }
    } else if (host == "clipboard") {
        // The log gets the escaped text, the action the value as received, or none.
        const auto device = url.value("device");
        log("quorveline://clipboard " + escapePeerText(device.value_or("")));
        if (destino_.enviarClipboard)
            destino_.enviarClipboard(device);
    } else if (host == "about") {
        postar({NomesDeAviso::openAbout, {}});
    } else if (host == "send") {
        // None also when the item has no "=" or the query cannot be decoded.
        const auto lista = url.value("lista");
        if (!lista) {
            log("quorveline://send sem ?lista=");
            return;
        }
        if (destino_.enviarLista)
            destino_.enviarLista(*lista);
    } else if (host == "screen") {
        log("quorveline://screen");
        if (destino_.atualizarPermissoesDoMonitor)
            destino_.atualizarPermissoesDoMonitor();
        if (destino_.abrirConfiguracaoDoMonitor)
            destino_.abrirConfiguracaoDoMonitor();
    } else if (host == "control") {
        postar({NomesDeAviso::startControl, {}});
    } else {
        log(ignorado);
    }
}

}  // namespace quorveline::app
