#pragma once

// The edge strips of the desktop and the drag watcher, kept in step with the
// screens and with which sides lead to a device: at most one strip per side,
// created on demand and never destroyed, shown only where a side has a
// destination and a free stretch of wall (top and bottom only while files are
// in the air), hidden otherwise. The overlays plug in through `SobreposicoesDasBordas`.
// Main thread only.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "QuorvelineApp/edge/telas_da_mesa.h"
#include "QuorvelineApp/faixas/borda.h"
#include "QuorvelineApp/faixas/vigia_do_arrasto.h"

namespace quorveline::app {

// The overlay registry as the strips' owner sees it: made on first use,
// told when the screens change. The overlays replace this stand-in.
class SobreposicoesDasBordas {
  public:
    virtual ~SobreposicoesDasBordas() = default;
    // The screens changed: cached walls are forgotten, overlays that cannot
    // re-place themselves go.
    virtual void reposicionar() {}
};

class BordasDaMesa {
  public:
    // What the strips need of the app model.
    class Arredores {
      public:
        virtual ~Arredores() = default;
        // The sides that lead to a device, in the order left, right, top, bottom.
        virtual std::vector<std::pair<DragSide, std::string>> destinos() const = 0;
        virtual int quantosAlvos() const = 0;
        virtual CorDaBorda cor(DragSide lado) const = 0;
        // The outgoing drag, fed by the strips' callbacks.
        virtual void encostou(Borda& borda, const Borda::Arquivos& arquivos, int quantos,
                              double pos) = 0;
        virtual void itensDemais(Borda& borda, int quantos, double pos) = 0;
        virtual void andou(Borda& borda, double pos) = 0;
        virtual void saiu(Borda& borda) = 0;
        virtual bool podeSoltar(Borda& borda) = 0;
        virtual void soltou(Borda& borda, const Borda::Arquivos& arquivos, double pos) = 0;
        virtual void registrar(const std::string& linha) = 0;
    };

    using Telas = std::function<std::vector<TelaDaMesa>()>;
    // A screen's area without panels, from its frame (desktop coordinates).
    using Livre = std::function<Quadro(const Quadro&)>;
    using FabricaDeSobreposicoes = std::function<std::unique_ptr<SobreposicoesDasBordas>()>;

    BordasDaMesa(Arredores& arredores, Telas telas, std::unique_ptr<VigiaDoArrasto::Fonte> fonte,
                 Livre livre = livreDoQt());
    // Owning its surroundings.
    BordasDaMesa(std::unique_ptr<Arredores> arredores, Telas telas,
                 std::unique_ptr<VigiaDoArrasto::Fonte> fonte, Livre livre = livreDoQt());
    ~BordasDaMesa();

    // Refreshes the strips and the watcher; `registrar` writes the log lines.
    void atualizarBordas(bool registrar);
    // The app model stops: every strip out, the watcher off.
    void pararArrasto();
    // The screens changed (the overlays first, then the strips), once observed.
    void telasMudaram();
    // True when (x, y) lies outside every visible top and bottom strip, each
    // grown by 2 points.
    bool soltouForaDasFaixas(double x, double y) const;

    // The overlay registry, made on first use with `fabrica` (a silent one
    // when none is set).
    SobreposicoesDasBordas& sobreposicoes();
    void definirFabricaDeSobreposicoes(FabricaDeSobreposicoes fabrica);

    const std::vector<std::unique_ptr<Borda>>& bordas() const { return bordas_; }
    VigiaDoArrasto& vigia() { return *vigia_; }

    static Livre livreDoQt();

  private:
    std::unique_ptr<Borda> novaBorda(DragSide lado, const Borda::Tela& tela, Trecho trecho);
    void observarTelas();

    std::unique_ptr<Arredores> proprios_;
    Arredores& arredores_;
    Telas telas_;
    Livre livre_;
    std::unique_ptr<VigiaDoArrasto> vigia_;
    std::vector<std::unique_ptr<Borda>> bordas_;
    std::unique_ptr<SobreposicoesDasBordas> sobreposicoes_;
    FabricaDeSobreposicoes fabrica_;
    bool observandoTelas_ = false;
};

}  // namespace quorveline::app
