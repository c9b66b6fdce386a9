#pragma once

// Judges the frames that show a still picture, as the tablet decoded them:
// the first one sets the bar, and every later one (the refresh key frame
// above all) must show the picture at least as well, within a tolerance, over
// the whole picture and in its worst band of rows; the refresh must come.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineScreen/sondas/psnr_por_faixas.h"

namespace quorveline {

class VereditoDaTelaParada {
  public:
    static constexpr double toleranciaDb = 0.5;
    // Figures above this count as this: the error is under one level of
    // luma (RMS 0.8), and between two such pictures which one rounds closer
    // is down to intra against inter prediction, not to what a person sees.
    static constexpr double semDiferencaVisivelDb = 50;

    struct Quadro {
        std::uint32_t id = 0;
        std::uint16_t flags = 0;
        std::size_t bytes = 0;
        PsnrPorFaixas psnr;
    };

    // A decoded frame that shows the still picture, in the order received.
    void registrar(const Quadro& q);

    const std::optional<Quadro>& primeiro() const { return primeiro_; }
    // The first key frame flagged refresh.
    const std::optional<Quadro>& refresco() const { return refresco_; }
    std::int64_t registrados() const { return registrados_; }
    // Empty when the picture was shown, kept and refreshed as it should be.
    std::vector<std::string> falhas() const;

  private:
    std::optional<Quadro> primeiro_;
    std::optional<Quadro> refresco_;
    // The later frames furthest below the first, whole and in a band.
    std::optional<Quadro> piorNoTotal_;
    std::optional<Quadro> piorNaFaixa_;
    std::int64_t registrados_ = 0;
};

}  // namespace quorveline
