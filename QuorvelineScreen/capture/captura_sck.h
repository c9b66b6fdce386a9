#pragma once

// Captures one display of the X server (a virtual display, or the main one in
// mirror mode) as NV12 at the stream's size: XDamage wakes a capture thread,
// MIT-SHM reads the pixels, the XFixes cursor is drawn in, ConversorNV12
// converts. The capture time is taken just before the read.
// At most one frame per refresh of the display; blank while the screen saver
// or DPMS has the screen off. Following an encoder, a picture is read when the
// encoder is about to be free, never to wait behind the one before.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "QuorvelineScreen/capture/fonte_de_quadros.h"

namespace quorveline {

class VezDoCodificador;

// The display a capture reads: a RandR output's XID.
struct DisplayDeCaptura {
    std::uint32_t id = 0;
};

class CapturaSCK final : public FonteDeQuadros, public std::enable_shared_from_this<CapturaSCK> {
  public:
    // `area`: where in the frame the picture goes (mirror mode), the rest
    // black; none fills the frame.
    struct Area {
        int x = 0, y = 0, largura = 0, altura = 0;
    };
    static std::shared_ptr<CapturaSCK> criar(DisplayDeCaptura display, std::int64_t largura,
                                             std::int64_t altura, std::int64_t fps, bool espelho,
                                             std::optional<Area> area = std::nullopt);
    ~CapturaSCK() override;

    // Up to four attempts, 0, 0.5, 1 and 2 s apart; throws the last
    // ErroDeCaptura.
    asio::awaitable<void> iniciar() override;
    asio::awaitable<void> parar() override;
    void definirEntrega(Entrega entrega) override;
    void definirEventos(Eventos eventos) override;
    // The encoder whose turn the pictures wait for; from the next start on.
    void seguir(std::shared_ptr<VezDoCodificador> vez);

    std::uint32_t displayID() const { return display_.id; }

    class Fluxo;

  private:
    CapturaSCK(DisplayDeCaptura display, std::int64_t largura, std::int64_t altura,
               std::int64_t fps, bool espelho, Area area);
    void tentarIniciar();
    void fluxoParou(Fluxo* fluxo, const std::string& texto);

    const DisplayDeCaptura display_;
    const std::int64_t largura_;
    const std::int64_t altura_;
    const std::int64_t fps_;
    const bool espelho_;
    const Area area_;

    std::mutex trava_;
    std::shared_ptr<Fluxo> fluxo_;
    Entrega entrega_;
    Eventos eventos_;
    std::shared_ptr<VezDoCodificador> vez_;
    bool parado_ = false;
    // Kept across restarts: the first frame is reported once per capture.
    std::shared_ptr<class TratadorDeAmostras> tratador_;
};

// Waits up to `prazo` seconds for the output to be lit and listed, asking
// again about every half second.
asio::awaitable<std::optional<CaixaInsegura<DisplayDeCaptura>>> buscarSCDisplay(
    std::uint32_t id, double prazo, std::function<bool()> cancelado);

// When the capture after one taken at `agora` may run, the previous one having
// been allowed at `permitida`: on the grid of the frame interval, so a capture
// that ran a little late does not push every later one back and merge two
// paints of a source that changes once per refresh; never sooner than half an
// interval after this one. Times in nanoseconds.
std::int64_t proximaCapturaPermitida(std::int64_t permitida, std::int64_t agora,
                                     std::int64_t intervalo);

// How long a picture due since `devida` is held for the encoder at most: an
// encoder that stops reporting must not stop the capture.
inline constexpr std::int64_t esperaMaximaPeloCodificador = 200'000'000;

// Whether a picture due since `devida` is read at `agora`, the encoder saying
// it may begin at `inicio` (none: when it reports an end); if not, until when
// to sleep unless the encoder reports first.
struct DecisaoDeCaptura {
    bool ler = true;
    std::int64_t ate = 0;
};
DecisaoDeCaptura decidirCaptura(std::optional<std::int64_t> inicio, std::int64_t agora,
                                std::int64_t devida);

// Screen capture needs no permission on X11; only an ErroDeCaptura that says
// so counts.
bool ehErroDePermissao(const std::exception& erro);

}  // namespace quorveline
