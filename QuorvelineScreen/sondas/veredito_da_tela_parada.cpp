/*
 * Folds each decoded frame of the still picture into a running summary and turns that into failure
 * messages on request. Only the first frame, the first refresh and the two worst later frames are
 * kept, so memory stays constant however long the run is. Frames must be registered in order,
 * because the first becomes the reference for the rest.
 */
#include "QuorvelineScreen/sondas/veredito_da_tela_parada.h"

#include <algorithm>
#include <charconv>

#include "QuorvelineCore/screen/screen_records.h"

namespace quorveline {

namespace {

std::string db(double v) {
    char buffer[32];
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, v, std::chars_format::fixed, 2);
    return std::string(buffer, r.ptr) + " dB";
}

// Both figures are capped at 50 before comparing: a first of 60 against a later 49.6 becomes 50
// against 49.6 and passes, while 49.4 is below 49.5 and counts as worse.
bool pior(double quadro, double primeiro) {
    const auto visivel = [](double v) {
        return std::min(v, VereditoDaTelaParada::semDiferencaVisivelDb);
    };
    return visivel(quadro) < visivel(primeiro) - VereditoDaTelaParada::toleranciaDb;
}

std::string descrever(const VereditoDaTelaParada::Quadro& q) {
    return "#" + std::to_string(q.id) + " flags=" + std::to_string(q.flags) +
           " bytes=" + std::to_string(q.bytes) + " psnr=" + db(q.psnr.total) +
           " pior_faixa=" + db(q.psnr.piorFaixa);
}

}  // namespace

void VereditoDaTelaParada::registrar(const Quadro& q) {
    ++registrados_;
    // Checked before the early return below, so the very first frame can also be the refresh.
    if (!refresco_ && (q.flags & ScreenFrameFlag::key) && (q.flags & ScreenFrameFlag::refresh))
        refresco_ = q;
    if (!primeiro_) {
        primeiro_ = q;
        return;
    }
    // The strict comparison keeps the earliest of equally bad frames.
    if (!piorNoTotal_ || q.psnr.total < piorNoTotal_->psnr.total)
        piorNoTotal_ = q;
    if (!piorNaFaixa_ || q.psnr.piorFaixa < piorNaFaixa_->psnr.piorFaixa)
        piorNaFaixa_ = q;
}

std::vector<std::string> VereditoDaTelaParada::falhas() const {
    std::vector<std::string> f;
    if (!primeiro_) {
        f.push_back("nenhum quadro mostrou a imagem parada");
        return f;
    }
    if (!refresco_)
        f.push_back("sem o quadro de refresco (key + refresh) da imagem parada");
    if (piorNoTotal_ && pior(piorNoTotal_->psnr.total, primeiro_->psnr.total))
        f.push_back("quadro " + descrever(*piorNoTotal_) + " pior que o primeiro " +
                    descrever(*primeiro_) + " por mais de " + db(toleranciaDb));
    if (piorNaFaixa_ && pior(piorNaFaixa_->psnr.piorFaixa, primeiro_->psnr.piorFaixa))
        f.push_back("quadro " + descrever(*piorNaFaixa_) +
                    " com uma faixa pior que a do primeiro " + descrever(*primeiro_) +
                    " por mais de " + db(toleranciaDb));
    return f;
}

}  // namespace quorveline
