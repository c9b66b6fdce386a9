#pragma once

// One screen's overlay: a borderless window above everything that the
// window manager does not manage, takes no input and no focus, covers the
// whole screen and shows the scene of edge drag (glow, flash, cards, label).
// It is shown only while something is drawn, repainted on a frame timer only
// while something moves, and otherwise waits for the scene's next deadline.
// Without a compositor an ARGB window would paint the uncovered screen
// black, so the window is then shaped to what the frame covers. Main thread
// only.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPointer>
#include <QRegion>

#include "QuorvelineApp/edge/cena_da_sobreposicao.h"
#include "QuorvelineApp/sobreposicoes/aviso_do_pouso.h"
#include "QuorvelineCore/common/random.h"

class QScreen;
class QTimer;
class QWidget;

namespace quorveline::app {

class PainelDaSobreposicao;
class PinturaDaSobreposicao;

class Sobreposicao final {
  public:
    // Seconds on a monotonic clock.
    using Relogio = std::function<double()>;

    Sobreposicao(QScreen* tela, std::uint32_t numeroDaTela, Relogio relogio = {},
                 AbrirAvisoDoPouso abrirAviso = {});
    ~Sobreposicao();
    Sobreposicao(const Sobreposicao&) = delete;
    Sobreposicao& operator=(const Sobreposicao&) = delete;

    // Where a drag meets `lado` at `posPt` (points from the lower end of the
    // side, or its left end).
    ChegadaDoArrasto::Entrada entrada(DragSide lado, double posPt) const;
    void acende(const ChegadaDoArrasto::Entrada& e, double intensidade, CorDaBorda cor);
    void apagaBrilho();
    void clarao(DragSide lado, double posPt, CorDaBorda cor);
    void aviso(const std::string& texto, DragSide lado, double posPt);
    // Records what the drag's card shows; pictures that do not decode are
    // replaced by the icon of `nome`'s type.
    void inicio(const std::string& dragId, const std::string& nome,
                const std::optional<Bytes>& miniatura, std::int64_t quantos,
                const std::vector<Bytes>& pilha);
    void lanca(const std::string& dragId, const ChegadaDoArrasto::Entrada& e, double larguraMm,
               double velocidadeMmPorS, CorDaBorda cor);
    // The landing of the saved files; no files: the card goes away.
    void pousa(const std::string& dragId, const std::vector<std::string>& arquivos);
    void descarta(const std::string& dragId);
    void ficaSoNaOutra(const std::string& dragId);
    void mostrar(double segundos);
    bool temDesenho(const std::string& dragId) const { return cena_.temDesenho(dragId); }
    // After a screen change: false (and hidden) when the screen is gone.
    bool reposicionar(QScreen* tela);
    // The display's physical size as the display server reports it (0 or
    // less where it reports none: 5 points per mm); until told, Qt's.
    void usarMilimetros(double largura, double altura);

    // Runs due deadlines, repaints and plans the next tick.
    void tique();

    std::uint32_t numeroDaTela() const { return numero_; }
    QScreen* tela() const;
    const TelaDoArrasto& geometria() const { return cena_.geometria().tela; }
    const CenaDaSobreposicao& cena() const { return cena_; }
    QWidget* janela() const;
    // Whether the window is shaped to the frame (no compositor on its screen).
    bool moldada() const { return moldada_; }
    // What the last frame covers, in the window's coordinates.
    const QRegion& regiaoDesenhada() const { return anterior_; }
    double agora() const { return relogio_(); }
    // Whether a tick is planned: a frame, or the scene's next deadline.
    bool tiquePlanejado() const;

  private:
    friend class PainelDaSobreposicao;
    void medir();
    void guardarFundo();
    void pousou(const std::vector<std::string>& arquivos, double x, double y);

    QPointer<QScreen> tela_;
    std::optional<std::pair<double, double>> milimetros_;
    std::uint32_t numero_;
    Relogio relogio_;
    AbrirAvisoDoPouso abrirAviso_;
    CenaDaSobreposicao cena_;
    std::unique_ptr<PinturaDaSobreposicao> pintura_;
    std::unique_ptr<PainelDaSobreposicao> painel_;
    QTimer* quadros_ = nullptr;
    std::unique_ptr<AvisoDoPouso> aviso_;
    bool moldada_ = false;
    // The region shown last, repainted with the next frame's.
    QRegion anterior_;
    std::size_t camadasVistas_ = 0;
    // Without a compositor nothing blends the window with what lies under
    // it: the desktop under the shape is read before the shape grows over
    // it, and the frames are drawn on that copy.
    QImage fundo_;
    QRegion fundoLido_;
    std::vector<QRect> caixas_;
    double quadro_ = 0;
};

}  // namespace quorveline::app
