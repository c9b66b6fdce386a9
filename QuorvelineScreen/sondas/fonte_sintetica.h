#pragma once

// A picture source with no display behind it: a moving test pattern at a fixed
// rate, stamped on the engine clock like a capture, with a copy of every
// picture's luma kept so a receiver can measure what the stream did to it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "QuorvelineScreen/capture/fonte_de_quadros.h"
#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/sondas/pagina_de_texto.h"

namespace quorveline {

// Draws picture number `n` (0 first) of the pattern into `imagem`: grey chroma,
// a vertical luma ramp 32…191, eight bars of 200 moving 8 pixels per picture and
// a top-left square whose level steps by 7 through 40…209.
void desenharPadraoDeTeste(ImagemNV12& imagem, std::int64_t n);

// The kept luma copies, keyed by capture time, at most `limite` of them.
class OriginaisGuardados {
  public:
    explicit OriginaisGuardados(std::size_t limite = 120) : limite_(limite) {}
    void guardar(std::int64_t t, std::vector<std::uint8_t> luma);
    // The copy for `tCap`, handed out once; older copies go with it. None (and
    // nothing dropped) for a stamp never kept.
    std::optional<std::vector<std::uint8_t>> retirar(std::int64_t tCap);
    std::size_t quantidade() const { return ordem_.size(); }

  private:
    std::size_t limite_;
    std::map<std::int64_t, std::vector<std::uint8_t>> originais_;
    std::deque<std::int64_t> ordem_;
};

// The timer's thread belongs to the source and is joined by its destructor: a
// source that is shared is made with criar(), so that the last reference let
// go on the timer's own thread (from inside a delivery, say) hands the
// destruction to another thread.
class FonteSintetica final : public FonteDeQuadros,
                             public std::enable_shared_from_this<FonteSintetica> {
  public:
    static std::shared_ptr<FonteSintetica> criar(
        std::int64_t largura, std::int64_t altura, std::int64_t fps, bool guardarOriginais,
        std::shared_ptr<const EngineClock> relogio = MonotonicEngineClock::shared());
    FonteSintetica(std::int64_t largura, std::int64_t altura, std::int64_t fps,
                   bool guardarOriginais,
                   std::shared_ptr<const EngineClock> relogio = MonotonicEngineClock::shared());
    ~FonteSintetica() override;
    FonteSintetica(const FonteSintetica&) = delete;
    FonteSintetica& operator=(const FonteSintetica&) = delete;

    // Throws ErroDeCaptura for a size or rate no picture can have.
    asio::awaitable<void> iniciar() override;
    asio::awaitable<void> parar() override;
    // parar() without a coroutine: stops the timer and drops the callbacks.
    // Any thread may call it, several at once; each returns once the timer
    // has ended, except the timer's own thread, which only asks it to.
    void interromper();
    bool parada() const;
    void definirEntrega(Entrega entrega) override;
    void definirEventos(Eventos eventos) override;

    std::optional<std::vector<std::uint8_t>> original(std::int64_t tCap);

    // Before iniciar(): after `quadros` pictures of the pattern the source
    // shows a page of text and then nothing new, as a capture of a screen
    // that went still delivers nothing more.
    void ficarParadaApos(std::int64_t quadros);
    // The page's luma when `tCap` is at or after its capture; none before or
    // without a page. Not handed out once: every refresh shows the page.
    std::optional<std::vector<std::uint8_t>> imagemParada(std::int64_t tCap) const;

    // One period's work at time `t`: draw, keep, deliver. The timer's thread
    // runs it; tests call it directly.
    void passo(std::int64_t t);

    std::int64_t largura() const { return largura_; }
    std::int64_t altura() const { return altura_; }
    std::int64_t desenhados() const;
    std::size_t guardados() const;

  private:
    std::shared_ptr<ImagemNV12> bufferLivre();
    void executarTimer();
    std::thread::id idDoTimer() const;

    const std::int64_t largura_;
    const std::int64_t altura_;
    const std::int64_t fps_;
    const bool guardarOriginais_;
    std::shared_ptr<const EngineClock> relogio_;

    mutable std::mutex trava_;
    std::condition_variable acordar_;
    bool rodando_ = false;
    bool parada_ = false;
    std::thread timer_;
    std::thread::id idDoTimer_;
    // Held while the timer is joined (see interromper()).
    std::mutex juntando_;
    // The pool: a buffer is free again once nobody downstream holds it.
    std::vector<std::shared_ptr<ImagemNV12>> pool_;
    Entrega entrega_;
    Eventos eventos_;
    std::int64_t n_ = 0;
    OriginaisGuardados originais_;
    std::optional<std::int64_t> paradaApos_;
    std::optional<std::int64_t> tPagina_;
    std::vector<std::uint8_t> pagina_;
};

}  // namespace quorveline
