#pragma once

// BGRX pixels (the X server's 24-bit ZPixmap) to NV12, BT.709 limited range,
// cut into horizontal bands converted on several threads at once. The same
// size goes through bgrxParaNV12 (under a millisecond at 1080p on one
// thread), another size through swscale's scaler (several milliseconds).

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "QuorvelineScreen/capture/plano_com_guarda.h"
#include "QuorvelineScreen/video/imagem_nv12.h"

struct SwsContext;

namespace quorveline {

class ConversorNV12 {
  public:
    // Bands converted at once when the caller leaves it to the converter:
    // one at the same size, which is bound by memory and takes under a
    // millisecond at 1080p: a helper woken late on a busy machine costs the
    // frame more than the bands save (p95 2-5 ms with four against 1 ms
    // with one). Scaling, several times slower, gets one band per core, at
    // most maisFaixas.
    static constexpr int faixasAutomaticas = 0;
    static constexpr int maisFaixas = 4;
    static int faixasPadrao(bool mesmoTamanho);

    // Converts into the rectangle (destinoX, destinoY, destinoL, destinoA) of
    // the images it is given; the offsets are rounded down to even.
    ConversorNV12(int origemL, int origemA, int destinoL, int destinoA,
                  int faixas = faixasAutomaticas, int destinoX = 0, int destinoY = 0);
    ~ConversorNV12();
    ConversorNV12(const ConversorNV12&) = delete;
    ConversorNV12& operator=(const ConversorNV12&) = delete;

    // `bgrx` has `passo` bytes per row and origemA rows; false when a band's
    // scaler could not be made.
    bool converter(const std::uint8_t* bgrx, int passo, ImagemNV12& destino);
    int origemL() const { return origemL_; }
    int origemA() const { return origemA_; }

  private:
    struct Faixa {
        SwsContext* sws = nullptr;
        int origemY = 0;
        int origemAltura = 0;
        int destinoY = 0;
        int destinoAltura = 0;
        // swscale writes each row's luma out to a multiple of eight pixels,
        // and a chroma row for an odd last row of luma: past the rectangle,
        // into the bars or beyond the picture's end. A width off that
        // multiple, or an odd height, is scaled here first, then copied.
        PlanoComGuarda rascunhoY;
        PlanoComGuarda rascunhoUV;
    };
    // Rows of the scratch planes: wide enough for any rounding of swscale's.
    static constexpr int alinhamentoDoEscalador = 32;
    std::size_t passoDoRascunho() const {
        return static_cast<std::size_t>((destinoL_ / alinhamentoDoEscalador + 1) *
                                        alinhamentoDoEscalador);
    }
    void criarEscaladores();
    void trabalhar(std::size_t indice);
    void converterFaixa(Faixa& f);
    void escalarFaixa(const Faixa& f, std::uint8_t* y, std::uint8_t* uv, int passoDestino);

    const int origemL_;
    const int origemA_;
    const int destinoL_;
    const int destinoA_;
    const int destinoX_;
    const int destinoY_;
    // Same size: our own conversion instead of swscale's.
    const bool mesmoTamanho_;
    std::vector<Faixa> faixas_;

    // The frame being converted, handed to the helpers.
    const std::uint8_t* bgrx_ = nullptr;
    int passo_ = 0;
    ImagemNV12* destino_ = nullptr;

    std::mutex trava_;
    std::condition_variable sinal_;
    std::condition_variable pronto_;
    std::uint64_t geracao_ = 0;
    std::size_t pendentes_ = 0;
    bool fim_ = false;
    std::vector<std::thread> ajudantes_;
};

}  // namespace quorveline
