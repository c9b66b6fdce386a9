/*
 * Draws NV12 pictures at a fixed rate on a thread of its own and hands them, with their engine
 * time, to a delivery callback. The luma of moving pictures can be kept by that time, so that a
 * decoded frame can later be compared with what was drawn. One mutex guards the state shared by
 * the timer thread and its callers, and it is released while drawing and delivering. A source runs
 * once: after it stops, neither starting it nor setting callbacks has any effect.
 */
#include "QuorvelineScreen/sondas/fonte_sintetica.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "QuorvelineCore/common/reaper.h"

namespace quorveline {

namespace {

// Enough for the host's two frames inside the encoder plus the one being drawn.
constexpr std::size_t maiorPool = 6;

}  // namespace

// The picture depends on `n` and the size alone. At width 1920 the bars are 60 wide, 240 apart and
// move 8 pixels per picture: n = 31 gives an offset of 248 % 240 = 8 and a marker luma of 40 + 217
// % 170 = 87.
void desenharPadraoDeTeste(ImagemNV12& imagem, std::int64_t n) {
    const std::int64_t largura = imagem.largura;
    const std::int64_t altura = imagem.altura;
    std::fill(imagem.uv.begin(), imagem.uv.end(), std::uint8_t{128});
    const std::int64_t passo = std::max<std::int64_t>(largura / 8, 1);
    const std::int64_t desl = (8 * n) % passo;
    const std::int64_t barra = std::max<std::int64_t>(largura / 32, 1);
    const auto marca = static_cast<std::uint8_t>(40 + (7 * n) % 170);
    for (std::int64_t y = 0; y < altura; ++y) {
        std::uint8_t* linha = imagem.y.data() + y * largura;
        std::memset(linha, 32 + static_cast<int>((160 * y) / altura),
                    static_cast<std::size_t>(largura));
        for (std::int64_t k = 0; k < 8; ++k) {
            const std::int64_t x = desl + k * passo;
            // The last bar is clipped at the right edge: at width 1920 and offset 232 it starts at
            // 1912 and gets 8 pixels instead of 60.
            if (x < largura)
                std::memset(linha + x, 200, static_cast<std::size_t>(std::min(largura - x, barra)));
        }
        if (y < 128)
            std::memset(linha, marca,
                        static_cast<std::size_t>(std::min<std::int64_t>(largura, 128)));
    }
}

void OriginaisGuardados::guardar(std::int64_t t, std::vector<std::uint8_t> luma) {
    // A repeated time replaces the picture without a second entry in the order queue, so the
    // queue's length stays equal to the number of pictures kept.
    if (originais_.count(t) == 0)
        ordem_.push_back(t);
    originais_[t] = std::move(luma);
    while (ordem_.size() > limite_) {
        originais_.erase(ordem_.front());
        ordem_.pop_front();
    }
}

std::optional<std::vector<std::uint8_t>> OriginaisGuardados::retirar(std::int64_t tCap) {
    auto it = originais_.find(tCap);
    if (it == originais_.end())
        return std::nullopt;
    std::vector<std::uint8_t> copia = std::move(it->second);
    // Older pictures go as well, which relies on times being stored in ascending order. With 10,
    // 20 and 30 stored, asking for 20 leaves just 30, and a later request for 10 finds nothing. A
    // time that is not stored removes nothing.
    while (!ordem_.empty() && ordem_.front() <= tCap) {
        originais_.erase(ordem_.front());
        ordem_.pop_front();
    }
    return copia;
}

FonteSintetica::FonteSintetica(std::int64_t largura, std::int64_t altura, std::int64_t fps,
                               bool guardarOriginais, std::shared_ptr<const EngineClock> relogio)
    : largura_(largura),
      altura_(altura),
      fps_(fps),
      guardarOriginais_(guardarOriginais),
      relogio_(std::move(relogio)) {}

std::shared_ptr<FonteSintetica> FonteSintetica::criar(std::int64_t largura, std::int64_t altura,
                                                      std::int64_t fps, bool guardarOriginais,
                                                      std::shared_ptr<const EngineClock> relogio) {
    // Delivery runs on the timer thread, so the last reference may be dropped there, and the
    // destructor's join would then be a thread joining itself. The predicate tells whether the
    // current thread is that one.
    return reaper::shareOffOwnThreads(
        new FonteSintetica(largura, altura, fps, guardarOriginais, std::move(relogio)),
        [](const FonteSintetica& fonte) {
            std::lock_guard lock(fonte.trava_);
            return fonte.idDoTimer_ == std::this_thread::get_id();
        });
}

FonteSintetica::~FonteSintetica() {
    {
        std::lock_guard lock(trava_);
        parada_ = true;
    }
    acordar_.notify_all();
    // Never the timer's own thread (see criar()).
    if (timer_.joinable())
        timer_.join();
}

asio::awaitable<void> FonteSintetica::iniciar() {
    // NV12 halves the chroma in both directions, hence the even sizes; a rate of at least 1 keeps
    // the timer's period division valid.
    if (largura_ < 2 || altura_ < 2 || largura_ % 2 || altura_ % 2 || fps_ < 1)
        throw ErroDeCaptura(
            "tamanho ou taxa invalida para a fonte sintetica: " + std::to_string(largura_) + "x" +
                std::to_string(altura_) + "@" + std::to_string(fps_),
            false);
    std::lock_guard lock(trava_);
    if (rodando_ || parada_)
        co_return;
    rodando_ = true;
    // Started with the lock held: the timer takes the same lock first, so its id is recorded
    // before it can deliver anything.
    timer_ = std::thread([this] { executarTimer(); });
    idDoTimer_ = timer_.get_id();
    co_return;
}

void FonteSintetica::executarTimer() {
    // Deadlines are absolute (start + k periods), so a late step does not push
    // every later one back.
    const auto periodo = std::chrono::nanoseconds(1'000'000'000 / fps_);
    // The first deadline is now, so the first picture is drawn without waiting a period.
    auto prazo = std::chrono::steady_clock::now();
    std::unique_lock lock(trava_);
    while (!parada_) {
        if (acordar_.wait_until(lock, prazo, [this] { return parada_; }))
            break;
        // passo() takes this lock itself and calls the delivery callback, so it must run unlocked.
        lock.unlock();
        passo(relogio_->nanos());
        lock.lock();
        prazo += periodo;
        const auto agora = std::chrono::steady_clock::now();
        // After a long stall, skip the missed periods instead of bursting.
        if (prazo + periodo < agora)
            prazo = agora;
    }
}

asio::awaitable<void> FonteSintetica::parar() {
    interromper();
    co_return;
}

bool FonteSintetica::parada() const {
    std::lock_guard lock(trava_);
    return parada_;
}

// Clears the callbacks, wakes the timer and waits for it to end. Called from the timer thread, it
// returns without joining and leaves the handle for a later call or the destructor.
void FonteSintetica::interromper() {
    {
        std::lock_guard lock(trava_);
        parada_ = true;
        entrega_ = nullptr;
        eventos_ = nullptr;
    }
    acordar_.notify_all();
    if (std::this_thread::get_id() == idDoTimer())  // a thread cannot join itself
        return;
    // The screen's close and its owner may both stop the source at once: one
    // joins the timer and the other waits until it has, so that neither
    // returns while a picture may still be delivered, and a thread is never
    // joined twice.
    std::lock_guard juntando(juntando_);
    std::thread timer;
    {
        std::lock_guard lock(trava_);
        // The handle is moved out under the lock but joined outside it, because the timer needs
        // that lock to finish its step. A second caller finds an empty handle.
        timer = std::move(timer_);
    }
    if (timer.joinable())
        timer.join();
}

std::thread::id FonteSintetica::idDoTimer() const {
    std::lock_guard lock(trava_);
    return idDoTimer_;
}

void FonteSintetica::definirEntrega(Entrega entrega) {
    std::lock_guard lock(trava_);
    if (!parada_)
        entrega_ = std::move(entrega);
}

void FonteSintetica::definirEventos(Eventos eventos) {
    std::lock_guard lock(trava_);
    if (!parada_)
        eventos_ = std::move(eventos);
}

// Must be called with `trava_` held. A use count of 1 means that the pool alone holds the buffer,
// so it can be redrawn; null means that all the buffers are still in use.
std::shared_ptr<ImagemNV12> FonteSintetica::bufferLivre() {
    for (auto& b : pool_)
        if (b.use_count() == 1)
            return b;
    if (pool_.size() >= maiorPool)
        return nullptr;
    pool_.push_back(std::make_shared<ImagemNV12>(largura_, altura_));
    return pool_.back();
}

void FonteSintetica::passo(std::int64_t t) {
    std::shared_ptr<ImagemNV12> imagem;
    std::int64_t n = 0;
    bool pagina = false;
    {
        std::lock_guard lock(trava_);
        // The page is up: nothing on the screen changes any more.
        if (paradaApos_ && n_ > *paradaApos_)
            return;
        imagem = bufferLivre();
        n = n_;
        // With `paradaApos_` at 3, pictures 0, 1 and 2 show the pattern, picture 3 is the page and
        // later steps return above.
        pagina = paradaApos_ && n == *paradaApos_;
    }
    // The period is skipped without advancing `n_`, so a page that was due is tried again in the
    // next one.
    if (!imagem)
        return;
    if (pagina)
        desenharPaginaDeTexto(*imagem);
    else
        desenharPadraoDeTeste(*imagem, n);
    Entrega entrega;
    {
        std::lock_guard lock(trava_);
        ++n_;
        if (pagina) {
            tPagina_ = t;
            pagina_ = imagem->y;
        } else if (guardarOriginais_) {
            originais_.guardar(t, imagem->y);
        }
        // Copied under the lock and called after its release, so the callback can call back into
        // the source without deadlock.
        entrega = entrega_;
    }
    if (entrega)
        entrega(CaixaDeImagem{std::shared_ptr<const ImagemNV12>(std::move(imagem))}, t);
}

void FonteSintetica::ficarParadaApos(std::int64_t quadros) {
    std::lock_guard lock(trava_);
    paradaApos_ = std::max<std::int64_t>(quadros, 0);
}

std::optional<std::vector<std::uint8_t>> FonteSintetica::imagemParada(std::int64_t tCap) const {
    std::lock_guard lock(trava_);
    // Any time from the page's own onward gets the same picture, since nothing is drawn after it.
    if (!tPagina_ || tCap < *tPagina_)
        return std::nullopt;
    return pagina_;
}

std::optional<std::vector<std::uint8_t>> FonteSintetica::original(std::int64_t tCap) {
    std::lock_guard lock(trava_);
    return originais_.retirar(tCap);
}

std::int64_t FonteSintetica::desenhados() const {
    std::lock_guard lock(trava_);
    return n_;
}

std::size_t FonteSintetica::guardados() const {
    std::lock_guard lock(trava_);
    return originais_.quantidade();
}

}  // namespace quorveline
