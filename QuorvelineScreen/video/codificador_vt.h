#pragma once

// Low-latency H.264 for the tablet (libx264 on a thread of its own): no frame
// reordering, two reference frames, key frames only on request, at most two
// frames inside the encoder. Results come back as Annex-B with the SPS
// corrected on key frames.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "QuorvelineCore/common/error.h"
#include "QuorvelineScreen/util/atomico.h"
#include "QuorvelineScreen/video/imagem_nv12.h"

namespace quorveline {

class VezDoCodificador;

struct QuadroCodificado {
    bool key = false;
    // Key frames: every parameter set after a start code, the SPS corrected.
    std::optional<std::vector<std::uint8_t>> config;
    std::vector<std::uint8_t> au;
    std::int64_t tCap = 0;
    // When the encoder took the picture up, and when it had encoded it.
    std::int64_t tIni = 0;
    std::int64_t tCod = 0;
    bool refresco = false;
    bool forcado = false;
    // Only on this encoder's first key frame with an SPS.
    std::optional<std::string> acaoSPS;
    friend bool operator==(const QuadroCodificado&, const QuadroCodificado&) = default;
};

struct ResultadoDaCodificacao {
    struct Descartado {
        std::int64_t tCap = 0;
        bool forcado = false;
        friend bool operator==(const Descartado&, const Descartado&) = default;
    };
    struct Erro {
        std::string texto;
        friend bool operator==(const Erro&, const Erro&) = default;
    };
    std::variant<QuadroCodificado, Descartado, Erro> valor;
    friend bool operator==(const ResultadoDaCodificacao&, const ResultadoDaCodificacao&) = default;
};

class ErroCodificador : public Error {
  public:
    explicit ErroCodificador(const std::string& texto) : Error(texto) {}
    std::string texto() const { return message(); }
    std::string description() const { return message(); }
};

using SaidaDoCodificador = std::function<void(ResultadoDaCodificacao)>;

// The encoder role an opened screen hands out.
class Codificando {
  public:
    virtual ~Codificando() = default;
    virtual std::int64_t largura() const = 0;
    virtual bool codificar(CaixaDeImagem imagem, std::int64_t tCap, bool forcarKey, bool refresco,
                           SaidaDoCodificador saida) = 0;
    virtual void invalidar() = 0;
};

// Encoder settings the benchmark compares; the defaults are the product's.
// Only real-time rate control, no reordering, key frames on request and two
// reference frames are fixed; the rest was chosen by quality per millisecond
// on screen-like pictures (bench_captura_codificacao). The rate is an average
// with no buffer limit: with a limit of a few frames, a key frame that
// follows a large frame (the refresh of a screen that just went still) got
// what was left of one frame's budget and blurred the text the large frame
// had shown sharp; the connection's own back-pressure drops frames instead.
// Past four slices a frame waits longer for its slowest slice than it gains:
// on an idle 8-core machine four slices gave p95 6.6 ms against 9.2 ms for
// eight. Fewer cores still get four: on two cores that the display's own
// client and the X server share, a 1080p picture's encode came to p95
// 18.8-21.9 ms with four slices against 21.5-23.5 ms with one per core
// (27.6 against 30.8 ms beside busy neighbours), at 0.03 dB less.
struct AjusteDoX264 {
    std::string preset = "ultrafast";
    // Slices of one frame encoded at once, each on a thread of its own; 0:
    // one per processor this process may use, at most maisThreads.
    static constexpr int maisThreads = 4;
    int threads = maisThreads;
    // CAVLC. CABAC shows screen-like pictures about 2 dB better (scrolling
    // text 47.9 against 45.8 dB, a still page of text 44.0 against 42.3 dB,
    // in 7 % fewer bytes) but makes a 1080p frame's encode a quarter to two
    // fifths longer at p50; its encode alone reached 0.93-1.27 times the p95
    // of a bare libx264 with only the required settings, before capture and
    // hand-off add theirs, against 0.82-1.06 for CAVLC: only CAVLC keeps
    // capture to encoded frame within 1.3 times that reference.
    bool cabac = false;
    // Keeps the stream in High profile.
    bool transformada8x8 = true;
    // The rate limit's buffer in frames at the average rate; 0: no limit.
    int quadrosNoBuffer = 0;
};

class CodificadorVT final : public Codificando {
  public:
    // Throws ErroCodificador.
    CodificadorVT(std::int64_t largura, std::int64_t altura, std::int64_t fps,
                  std::int64_t bitrateKbps, AjusteDoX264 ajuste = {});
    ~CodificadorVT() override;
    CodificadorVT(const CodificadorVT&) = delete;
    CodificadorVT& operator=(const CodificadorVT&) = delete;

    std::int64_t largura() const override { return largura_; }
    std::int64_t altura() const { return altura_; }
    // False when refused (invalidated, or two frames inside): `saida` then
    // never runs. True: `saida` runs exactly once, on the encoder's thread.
    bool codificar(CaixaDeImagem imagem, std::int64_t tCap, bool forcarKey, bool refresco,
                   SaidaDoCodificador saida) override;
    void invalidar() override;

    // When this encoder will be free, for the capture to time its pictures by.
    std::shared_ptr<VezDoCodificador> vez() const;

    // Creates and drops one small encoder once per run, on the thread it
    // returns: whoever keeps it joins it when letting go. Later calls return
    // no thread.
    static std::jthread preAquecer();

    struct Estado;

  private:
    std::int64_t largura_;
    std::int64_t altura_;
    std::shared_ptr<Estado> estado_;
};

}  // namespace quorveline
