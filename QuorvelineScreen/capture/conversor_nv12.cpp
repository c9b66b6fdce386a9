/*
 * Converts BGRX pixels to NV12 inside a rectangle of the destination, split into horizontal bands.
 * The constructor lays out the bands, makes a swscale context for each unless the sizes match and
 * are even, and starts a helper thread for each band but the first. converter publishes the frame
 * under trava_ and raises geracao_; the helpers convert their bands while the calling thread does
 * band 0, and pendentes_ counts them down to zero. Calls to converter must not overlap, because
 * they share the fields of a single frame.
 */
#include "QuorvelineScreen/capture/conversor_nv12.h"

#include "QuorvelineScreen/capture/bgrx_para_nv12.h"
#include "QuorvelineScreen/util/nucleos.h"

#include <algorithm>
#include <cstring>
#include <utility>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace quorveline {

int ConversorNV12::faixasPadrao(bool mesmoTamanho) {
    return mesmoTamanho ? 1 : std::min(nucleosDisponiveis(), maisFaixas);
}

ConversorNV12::ConversorNV12(int origemL, int origemA, int destinoL, int destinoA, int faixas,
                             int destinoX, int destinoY)
    : origemL_(origemL),
      origemA_(origemA),
      destinoL_(destinoL),
      destinoA_(destinoA),
      destinoX_(destinoX & ~1),
      destinoY_(destinoY & ~1),
      mesmoTamanho_(origemL == destinoL && origemA == destinoA && destinoL % 2 == 0 &&
                    destinoA % 2 == 0) {
    // Bands of whole chroma rows, 16 rows at least.
    if (faixas == faixasAutomaticas)
        faixas = faixasPadrao(mesmoTamanho_);
    // The inner max keeps the upper bound at 1 for pictures under 16 rows: std::clamp is undefined
    // when its bounds cross.
    const int n = std::clamp(faixas, 1, std::max(1, destinoA / 16));
    for (int k = 0; k < n; ++k) {
        Faixa f;
        // An even start keeps two bands from sharing a chroma row. For 50 rows in 3 bands the
        // starts are 0, 16 and 33 rounded to 32, and the last band takes the remaining 18.
        f.destinoY = (destinoA * k / n) & ~1;
        const int fim = k + 1 == n ? destinoA : ((destinoA * (k + 1) / n) & ~1);
        f.destinoAltura = fim - f.destinoY;
        f.origemY = static_cast<int>(static_cast<std::int64_t>(f.destinoY) * origemA / destinoA);
        const int origemFim =
            k + 1 == n ? origemA
                       : static_cast<int>(static_cast<std::int64_t>(fim) * origemA / destinoA);
        // A strong enlargement can leave a band without source rows: with 2 rows scaled to 64 in 4
        // bands, the first spans 0 to 0 and is raised to one row.
        f.origemAltura = std::max(1, origemFim - f.origemY);
        faixas_.push_back(std::move(f));
    }
    if (!mesmoTamanho_)
        criarEscaladores();
    // Started last, since the helpers index faixas_, which must no longer grow or move. Band 0
    // gets none: it belongs to the thread that calls converter.
    for (std::size_t i = 1; i < faixas_.size(); ++i)
        ajudantes_.emplace_back([this, i] { trabalhar(i); });
}

void ConversorNV12::criarEscaladores() {
    const std::size_t passoRascunho = passoDoRascunho();
    for (auto& f : faixas_) {
        // Only the last band can be odd: the others end on an even row.
        if (destinoL_ % alinhamentoDoEscalador != 0 || f.destinoAltura % 2 != 0) {
            const auto linhas = static_cast<std::size_t>(f.destinoAltura);
            f.rascunhoY = PlanoComGuarda(passoRascunho * linhas);
            // Interleaved Cb and Cr take as many bytes per row as luma, so both planes share the
            // stride; 135 luma rows need 68 chroma rows.
            f.rascunhoUV = PlanoComGuarda(passoRascunho * ((linhas + 1) / 2));
        }
        f.sws = sws_getContext(origemL_, f.origemAltura, AV_PIX_FMT_BGR0, destinoL_,
                               f.destinoAltura, AV_PIX_FMT_NV12,
                               SWS_FAST_BILINEAR | SWS_FULL_CHR_H_INP, nullptr, nullptr, nullptr);
        if (f.sws) {
            int* inv = nullptr;
            int* tabela = nullptr;
            int srcRange = 0, dstRange = 0, brilho = 0, contraste = 0, saturacao = 0;
            sws_getColorspaceDetails(f.sws, &inv, &srcRange, &tabela, &dstRange, &brilho,
                                     &contraste, &saturacao);
            // BT.709 on both sides, full range in (1) and limited range out (0); brightness,
            // contrast and saturation go back as they were read above.
            sws_setColorspaceDetails(f.sws, sws_getCoefficients(SWS_CS_ITU709), 1,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, brilho, contraste,
                                     saturacao);
        }
    }
}

ConversorNV12::~ConversorNV12() {
    {
        // Set under the lock so that a helper between testing the condition and going to sleep
        // cannot miss it. The joins precede sws_freeContext because the helpers use the contexts.
        std::lock_guard lock(trava_);
        fim_ = true;
    }
    sinal_.notify_all();
    for (auto& t : ajudantes_)
        t.join();
    for (auto& f : faixas_)
        sws_freeContext(f.sws);
}

void ConversorNV12::converterFaixa(Faixa& f) {
    const auto linha = static_cast<std::ptrdiff_t>(destino_->largura);
    const std::ptrdiff_t y = destinoY_ + f.destinoY;
    std::uint8_t* y0 = destino_->y.data() + y * linha + destinoX_;
    std::uint8_t* uv0 = destino_->uv.data() + (y / 2) * linha + destinoX_;
    if (mesmoTamanho_) {
        bgrxParaNV12(bgrx_ + static_cast<std::ptrdiff_t>(f.origemY) * passo_, passo_, destinoL_,
                     f.destinoAltura, y0, uv0, static_cast<int>(linha));
        return;
    }
    if (f.rascunhoY.empty()) {
        escalarFaixa(f, y0, uv0, static_cast<int>(linha));
        return;
    }
    const auto passo = static_cast<std::ptrdiff_t>(passoDoRascunho());
    escalarFaixa(f, f.rascunhoY.data(), f.rascunhoUV.data(), static_cast<int>(passo));
    const auto largura = static_cast<std::size_t>(destinoL_);
    for (int j = 0; j < f.destinoAltura; ++j)
        std::memcpy(y0 + j * linha, f.rascunhoY.data() + j * passo, largura);
    // An odd last column still has its Cb and Cr, an odd last row its chroma
    // row, both shared with the bar beside them; an image of odd size has no
    // room for them at its edge.
    const auto linhasUV =
        std::min<std::ptrdiff_t>((f.destinoAltura + 1) / 2, destino_->altura / 2 - y / 2);
    const auto larguraUV =
        static_cast<std::size_t>(std::min<std::ptrdiff_t>((destinoL_ + 1) & ~1, linha - destinoX_));
    for (std::ptrdiff_t j = 0; j < linhasUV; ++j)
        std::memcpy(uv0 + j * linha, f.rascunhoUV.data() + j * passo, larguraUV);
}

void ConversorNV12::escalarFaixa(const Faixa& f, std::uint8_t* y, std::uint8_t* uv,
                                 int passoDestino) {
    // Each context treats its band as a whole picture, so the pointer is advanced to the band's
    // first row and the slice starts at 0.
    const std::uint8_t* origem[4] = {bgrx_ + static_cast<std::ptrdiff_t>(f.origemY) * passo_,
                                     nullptr, nullptr, nullptr};
    const int passos[4] = {passo_, 0, 0, 0};
    std::uint8_t* destino[4] = {y, uv, nullptr, nullptr};
    const int passosDestino[4] = {passoDestino, passoDestino, 0, 0};
    sws_scale(f.sws, origem, passos, 0, f.origemAltura, destino, passosDestino);
}

void ConversorNV12::trabalhar(std::size_t indice) {
    std::uint64_t vista = 0;
    for (;;) {
        {
            std::unique_lock lock(trava_);
            // Comparing generations makes spurious wakeups harmless and lets a helper that starts
            // after the first notify still find its frame.
            sinal_.wait(lock, [&] { return fim_ || geracao_ != vista; });
            if (fim_)
                return;
            vista = geracao_;
        }
        converterFaixa(faixas_[indice]);
        {
            std::lock_guard lock(trava_);
            --pendentes_;
        }
        pronto_.notify_one();
    }
}

bool ConversorNV12::converter(const std::uint8_t* bgrx, int passo, ImagemNV12& destino) {
    if (destinoX_ + destinoL_ > destino.largura || destinoY_ + destinoA_ > destino.altura)
        return false;
    for (const auto& f : faixas_)
        if (!mesmoTamanho_ && !f.sws)
            return false;
    {
        std::lock_guard lock(trava_);
        bgrx_ = bgrx;
        passo_ = passo;
        destino_ = &destino;
        pendentes_ = faixas_.size() - 1;
        ++geracao_;
    }
    sinal_.notify_all();
    converterFaixa(faixas_[0]);
    std::unique_lock lock(trava_);
    // With one band pendentes_ is already 0 and this returns at once; otherwise the caller's
    // buffers stay in use until the last helper is done.
    pronto_.wait(lock, [&] { return pendentes_ == 0; });
    return true;
}

}  // namespace quorveline
