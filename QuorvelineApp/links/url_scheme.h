#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineApp/links/avisos_de_janela.h"
#include "QuorvelineApp/ports/url_scheme_port.h"

namespace quorveline::app {

// Answers links of the "quorveline" scheme: each names an action by its host and
// carries its arguments as query items. Most only post a window-opening request;
// the others call the model, the camera installer, the monitor model or the file
// intake. Main thread only.
class UrlScheme final : public UrlSchemePort {
  public:
    // What the actions drive; an empty member does nothing.
    struct Destino {
        std::function<void()> openPairing;
        std::function<std::string()> rotuloDaCamera;
        std::function<bool()> cameraPrecisaReabrir;
        std::function<void()> reabrirCamera;
        std::function<void()> instalarCamera;
        std::function<void(const std::optional<std::string>& aparelho)> enviarClipboard;
        // Reads the hand-off list at that path and hands its files over.
        std::function<void(const std::string& lista)> enviarLista;
        std::function<void()> atualizarPermissoesDoMonitor;
        std::function<void()> abrirConfiguracaoDoMonitor;
        std::function<void(const std::string&)> log;
    };

    static constexpr const char* kScheme = "quorveline";

    explicit UrlScheme(Destino destino, CentroDeAvisos& centro = CentroDeAvisos::padrao());

    void abrir(const std::vector<std::string>& urls) override;

  private:
    void abrirUm(const std::string& url);
    void log(const std::string& line) const;
    void postar(AvisoDeJanela aviso) { centro_.postar(aviso); }

    Destino destino_;
    CentroDeAvisos& centro_;
};

}  // namespace quorveline::app
