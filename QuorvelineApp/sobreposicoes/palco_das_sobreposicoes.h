#pragma once

// The stage the app model's drag drivers draw on, over the real overlays:
// an arrival lights the wall opposite the device's exit side, flies in
// there and lands on the overlay that shows it (else the preferred screen);
// a drag leaving lights, flashes and labels the overlay of its strip's
// screen. The registry is made on first use. Main thread only.

#include <functional>
#include <memory>

#include "QuorvelineApp/edge/sobreposicoes.h"
#include "QuorvelineApp/sobreposicoes/sobreposicoes.h"

namespace quorveline::app {

class AppModel;

class PalcoDasSobreposicoes final : public PalcoDoArrasto {
  public:
    struct Ligacoes {
        // The registry's surroundings (screens, clock, the landing notice).
        Sobreposicoes::Ambiente ambiente;
        // The screen of the visible edge strip of a side, when one exists;
        // a refusal is shown there, else on the side's outer wall.
        std::function<QScreen*(DragSide)> telaDaFaixa;
    };

    explicit PalcoDasSobreposicoes(AppModel& modelo, Ligacoes ligacoes = {});
    ~PalcoDasSobreposicoes() override;

    // The registry, made on first use; `criadas` only when it exists.
    Sobreposicoes& sobreposicoes();
    Sobreposicoes* criadas() { return registro_.get(); }

    // ---- arrivals ----
    void descartar(const std::string& dragId) override;
    void acender(const ModeloDoArrasto::Chegada& chegada, DragSide saida, double y,
                 double forca) override;
    std::optional<std::string> lancar(const ModeloDoArrasto::Chegada& chegada,
                                      const DragLaunchPayload& lancamento) override;
    void apagarBrilho() override;
    void pousar(const ModeloDoArrasto::Chegada& chegada) override;
    void avisarRecusa(const UltimaSaida& saida, const std::string& frase) override;

    // ---- drags leaving ----
    void acender(const SaidasDoArrasto::Borda& borda, double posPt) override;
    void clarao(const SaidasDoArrasto::Borda& borda, double posPt) override;
    void aviso(const SaidasDoArrasto::Borda& borda, double posPt,
               const std::string& texto) override;

    void reposicionar() override;

  private:
    void desenhar(const ModeloDoArrasto::Chegada& chegada, Sobreposicao& o);
    ChegadaDoArrasto::Entrada entrada(const ModeloDoArrasto::Chegada& chegada, DragSide saida,
                                      double y, const Sobreposicao& o) const;
    Sobreposicao& daFaixa(const SaidasDoArrasto::Borda& borda);

    AppModel& modelo_;
    Ligacoes ligacoes_;
    std::unique_ptr<Sobreposicoes> registro_;
};

}  // namespace quorveline::app
