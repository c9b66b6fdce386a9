#include "QuorvelineScreen/capture/conversor_nv12.h"

#include "QuorvelineScreen/util/nucleos.h"

#include <algorithm>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

namespace quorveline {

int ConversorNV12::faixasPadrao() {
    return std::min(nucleosDisponiveis(), maisFaixas);
}

ConversorNV12::ConversorNV12(int origemL, int origemA, int destinoL, int destinoA, int faixas,
                             int destinoX, int destinoY)
    : origemL_(origemL),
      origemA_(origemA),
      destinoL_(destinoL),
      destinoA_(destinoA),
      destinoX_(destinoX & ~1),
      destinoY_(destinoY & ~1) {
    // Bands of whole chroma rows, 16 rows at least.
    const int n = std::clamp(faixas, 1, std::max(1, destinoA / 16));
    const bool mesmoTamanho = origemL == destinoL && origemA == destinoA;
    const int flags = (mesmoTamanho ? SWS_POINT : SWS_FAST_BILINEAR) | SWS_FULL_CHR_H_INP;
    for (int k = 0; k < n; ++k) {
        Faixa f;
        f.destinoY = (destinoA * k / n) & ~1;
        const int fim = k + 1 == n ? destinoA : ((destinoA * (k + 1) / n) & ~1);
        f.destinoAltura = fim - f.destinoY;
        f.origemY = static_cast<int>(static_cast<std::int64_t>(f.destinoY) * origemA / destinoA);
        const int origemFim =
            k + 1 == n ? origemA
                       : static_cast<int>(static_cast<std::int64_t>(fim) * origemA / destinoA);
        f.origemAltura = std::max(1, origemFim - f.origemY);
        f.sws = sws_getContext(origemL, f.origemAltura, AV_PIX_FMT_BGR0, destinoL, f.destinoAltura,
                               AV_PIX_FMT_NV12, flags, nullptr, nullptr, nullptr);
        if (f.sws) {
            int* inv = nullptr;
            int* tabela = nullptr;
            int srcRange = 0, dstRange = 0, brilho = 0, contraste = 0, saturacao = 0;
            sws_getColorspaceDetails(f.sws, &inv, &srcRange, &tabela, &dstRange, &brilho,
                                     &contraste, &saturacao);
            sws_setColorspaceDetails(f.sws, sws_getCoefficients(SWS_CS_ITU709), 1,
                                     sws_getCoefficients(SWS_CS_ITU709), 0, brilho, contraste,
                                     saturacao);
        }
        faixas_.push_back(f);
    }
    for (std::size_t i = 1; i < faixas_.size(); ++i)
        ajudantes_.emplace_back([this, i] { trabalhar(i); });
}

ConversorNV12::~ConversorNV12() {
    {
        std::lock_guard lock(trava_);
        fim_ = true;
    }
    sinal_.notify_all();
    for (auto& t : ajudantes_)
        t.join();
    for (auto& f : faixas_)
        sws_freeContext(f.sws);
}

void ConversorNV12::converterFaixa(const Faixa& f) {
    const std::uint8_t* origem[4] = {bgrx_ + static_cast<std::ptrdiff_t>(f.origemY) * passo_,
                                     nullptr, nullptr, nullptr};
    const int passos[4] = {passo_, 0, 0, 0};
    const auto linha = static_cast<std::ptrdiff_t>(destino_->largura);
    const std::ptrdiff_t y = destinoY_ + f.destinoY;
    std::uint8_t* destino[4] = {destino_->y.data() + y * linha + destinoX_,
                                destino_->uv.data() + (y / 2) * linha + destinoX_, nullptr,
                                nullptr};
    const int passosDestino[4] = {static_cast<int>(linha), static_cast<int>(linha), 0, 0};
    sws_scale(f.sws, origem, passos, 0, f.origemAltura, destino, passosDestino);
}

void ConversorNV12::trabalhar(std::size_t indice) {
    std::uint64_t vista = 0;
    for (;;) {
        {
            std::unique_lock lock(trava_);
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
        if (!f.sws)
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
    pronto_.wait(lock, [&] { return pendentes_ == 0; });
    return true;
}

}  // namespace quorveline
