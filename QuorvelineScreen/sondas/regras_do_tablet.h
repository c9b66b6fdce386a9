#pragma once

// The simulated tablet's side of the screen channel, without the connection:
// frames from the host go in, the tablet's answers come out, and every breach
// of the host's rules (session first and once, CODEC_CONFIG before each key
// frame, no reordering in the SPS, ids in sequence, strictly rising times)
// becomes a failure text. Used from one strand only.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "QuorvelineCore/screen/screen_session_messages.h"
#include "QuorvelineCore/screen/screen_wire.h"
#include "QuorvelineScreen/sondas/decodificador_de_teste.h"
#include "QuorvelineScreen/sondas/veredito_da_tela_parada.h"

namespace quorveline {

struct ResultadoDoTablet {
    std::int64_t quadros = 0;
    std::int64_t key = 0;
    std::int64_t decodificados = 0;
    std::int64_t comparados = 0;
    double psnrMin = 99.0;
    double psnrSoma = 0.0;
    // Capture times of the first and the last frame answered as rendered.
    std::optional<std::int64_t> primeiroRenderizado;
    std::int64_t ultimoRenderizado = 0;
    std::optional<ScreenSessionPayload> sessao;
    std::vector<std::string> estados;
    std::optional<std::uint8_t> byeRecebido;
    // Only when asked for: every picture compared, the refreshes too, judged
    // as showing one still picture.
    std::optional<VereditoDaTelaParada> telaParada;
    // At most 20, in order of detection.
    std::vector<std::string> falhas;
};

class RegrasDoTablet {
  public:
    // The kept luma of the picture captured at a time, handed out once.
    using Original = std::function<std::optional<std::vector<std::uint8_t>>(std::int64_t)>;
    // The engine clock, nanoseconds.
    using Relogio = std::function<std::int64_t()>;

    // Every CODEC_CONFIG and every FRAME's access unit as received, with the
    // FRAME's key flag (none for a CODEC_CONFIG), for checking elsewhere.
    using Gravador = std::function<void(std::span<const std::uint8_t>, std::optional<bool> key)>;

    // The target is `alvo` frames whose capture times span at least
    // `duracaoMinimaNs` from the first one's.
    RegrasDoTablet(std::int64_t alvo, Original original, Relogio relogio,
                   std::int64_t duracaoMinimaNs = 0);
    void gravarEm(Gravador gravador) { gravador_ = std::move(gravador); }
    // Before the first frame: `original` gives the still picture, refreshes
    // are compared too, and the verdict goes into the result.
    void julgarTelaParada() { resultado_.telaParada.emplace(); }

    // One whole frame from the host; returns the frames to send back, ready
    // to write (PONG, FRAME_STATS, BYE).
    std::vector<Bytes> tratar(const ScreenWireItem::Frame& frame);
    // Bytes from the connection; a framing error is recorded and ends the run.
    std::vector<Bytes> receber(std::span<const std::uint8_t> bytes);

    // The host said goodbye, the stream broke or the target was reached.
    bool terminou() const { return terminou_; }
    bool alvoAtingido() const;
    void terminar() { terminou_ = true; }
    void falhar(std::string texto);
    const ResultadoDoTablet& resultado() const { return resultado_; }

  private:
    void json(const Bytes& payload);
    void codecConfig(const Bytes& payload);
    void quadro(const Bytes& payload, std::int64_t tRec, std::vector<Bytes>& saida);

    std::int64_t alvo_;
    std::int64_t duracaoMinimaNs_;
    Original original_;
    Relogio relogio_;
    Gravador gravador_;
    ScreenFrameDecoder decodificador_;
    DecodificadorDeTeste dec_;
    ResultadoDoTablet resultado_;
    bool configDesdeKey_ = false;
    std::int64_t ultimoPts_ = INT64_MIN;
    std::optional<std::int64_t> primeiroTCap_;
    std::int64_t ultimoTCap_ = 0;
    std::uint32_t proximoId_ = 0;
    // With a still screen: the luma of the last picture decoded, and whether
    // it counted as the still picture.
    std::optional<std::vector<std::uint8_t>> anterior_;
    bool anteriorParada_ = false;
    bool terminou_ = false;
};

}  // namespace quorveline
