#pragma once

// Paints an overlay's scene with QPainter: gradients and cards are drawn
// once into sprites (a glow when its colour or side changes, a card when it
// first shows) and every frame only places them, so a frame costs a few
// scaled image draws whatever the screen's size. Also gives the region the
// frame covers, which shapes the window where no compositor blends it.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <QBrush>
#include <QImage>
#include <QRegion>

#include "QuorvelineApp/edge/cena_da_sobreposicao.h"

class QPainter;

namespace quorveline::app {

// The pictures of one drag: the top one (a thumbnail or a type icon) and up
// to two for the cards under it.
struct FigurasDoArrasto {
    QImage capa;
    bool capaEhIcone = false;
    std::vector<QImage> debaixo;
    // For stack cards with no picture of their own: the generic data icon.
    QImage generico;
};

class PinturaDaSobreposicao {
  public:
    // Sprites are made at this many pixels per point.
    explicit PinturaDaSobreposicao(double pixelsPorPonto = 1);

    void figuras(const std::string& dragId, FigurasDoArrasto f) { figuras_[dragId] = std::move(f); }
    // Forgets pictures and sprites nothing on the scene uses any more.
    void podar(const CenaDaSobreposicao& cena);

    // Paints the scene at `agora` on a transparent surface of the scene's size.
    void pintar(QPainter& p, const CenaDaSobreposicao& cena, double agora);
    // What that frame covers, in y-down widget coordinates.
    QRegion regiao(const CenaDaSobreposicao& cena, double agora) const;
    // The box of each thing that frame draws (`caixas` is cleared first).
    void caixas(const CenaDaSobreposicao& cena, double agora, std::vector<QRect>& caixas) const;

    // The generic document drawn where the desktop has no icon for a type.
    static QImage iconeDoTipo(const std::string& nomeDoArquivo);

  private:
    const QBrush& corDoBrilho(const CenaDaSobreposicao::Brilho& brilho);
    const QBrush& corDaLuz(CorDaBorda cor);
    const QImage& spriteDaCarta(const CenaDaSobreposicao::Camada& carta);
    const QImage& spriteDoSelo(const CenaDaSobreposicao::Camada& carta);
    const QImage& spriteDoRotulo(const CenaDaSobreposicao::Camada& rotulo);

    double dpr_;
    std::map<std::string, FigurasDoArrasto> figuras_;
    // Radial gradients are filled directly: cheaper than scaling a picture
    // of one, and the brushes are made once.
    QBrush halo_;
    QBrush brilho_;
    std::uint64_t pinturaDoBrilho_ = 0;
    std::map<CorDaBorda, QBrush> luzes_;
    std::map<std::uint64_t, QImage> cartas_;
    std::map<std::uint64_t, QImage> selos_;
    std::map<std::uint64_t, QImage> rotulos_;
};

}  // namespace quorveline::app
