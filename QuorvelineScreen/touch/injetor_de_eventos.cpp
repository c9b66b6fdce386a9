/*
 * Turns touch records into pointer and scroll events and hands them to a destination object.
 * Callers post work to a strand, where processar scales the position to the display's bounds and
 * chooses by action what to send. Held buttons, the last press, the last point and the scroll
 * state carry over between records, so the order of arrival matters. Scrolling goes through rolar,
 * which keeps fractions for the next record. Cancelling, or a display without area, ends in
 * soltarTudoNaFila, which closes whatever is still open.
 */
#include "QuorvelineScreen/touch/injetor_de_eventos.h"

#include <algorithm>
#include <cmath>

#include <asio/post.hpp>

namespace quorveline {

namespace {

// Full scale of a touch coordinate: 0 is the near edge of the display and 65535 the far one.
constexpr double touchMax = 65535.0;

// Matched against the action number in the record, so the values must stay as they are. Numbers
// outside the list are ignored.
enum Acao : std::uint8_t {
    move = 0,
    down = 1,
    drag = 2,
    up = 3,
    cancel = 4,
    scroll = 5,
    scrollEnd = 6,
    releaseAll = 7,
};
constexpr std::uint8_t flagPenButton = 4;
constexpr std::uint8_t flagInertia = 8;

// The pen button flag outranks the button number, and numbers other than 2 and 3 mean the left
// button.
EventoDeMouse::Botao botaoDe(const ScreenInputEvent& e) {
    if (e.flags & flagPenButton)
        return EventoDeMouse::Botao::direito;
    if (e.button == 2)
        return EventoDeMouse::Botao::direito;
    if (e.button == 3)
        return EventoDeMouse::Botao::meio;
    return EventoDeMouse::Botao::esquerdo;
}

}  // namespace

InjetorDeEventos::InjetorDeEventos(asio::any_io_executor executor,
                                   std::shared_ptr<DestinoDeEventosDeMouse> destino,
                                   double intervaloDuploClique,
                                   std::shared_ptr<const EngineClock> relogio)
    : fila_(asio::make_strand(std::move(executor))),
      destino_(std::move(destino)),
      intervaloDuploClique_(intervaloDuploClique),
      relogio_(std::move(relogio)) {}

void InjetorDeEventos::injetar(const ScreenInputEvent& evento, const MapaDeToque& mapa,
                               AoPostar aoPostar) {
    // The record and the map are copied, since the caller's references may be gone when the strand
    // runs. The captured shared pointer keeps the injector alive until then, so it must be owned
    // by a shared_ptr.
    asio::post(fila_, [self = shared_from_this(), evento, mapa, aoPostar = std::move(aoPostar)] {
        self->processar(evento, mapa);
        if (aoPostar)
            aoPostar(self->relogio_->nanos());
    });
}

void InjetorDeEventos::soltarTudo() {
    asio::post(fila_, [self = shared_from_this()] { self->soltarTudoNaFila(); });
}

void InjetorDeEventos::postar(EventoDeMouse::Tipo tipo, Botao botao, Ponto p,
                              std::int64_t cliques) {
    EventoDeMouse e;
    e.tipo = tipo;
    e.botao = botao;
    e.ponto = p;
    e.cliques = cliques;
    destino_->postar(e);
}

void InjetorDeEventos::postarRolagem(Ponto p, std::int32_t y, std::int32_t x, std::int64_t fase,
                                     std::int64_t momento) {
    EventoDeMouse e;
    e.tipo = EventoDeMouse::Tipo::rolar;
    e.ponto = p;
    e.rolagemY = y;
    e.rolagemX = x;
    e.faseRolagem = fase;
    e.faseMomento = momento;
    destino_->postar(e);
}

void InjetorDeEventos::processar(const ScreenInputEvent& e, const MapaDeToque& mapa) {
    using T = EventoDeMouse::Tipo;
    if (e.version != ScreenInputEvent::currentVersion)
        return;
    const auto& l = mapa.limites;
    // Written as a negation so that NaN is refused too. Without an area there is nowhere to point,
    // and held buttons are released rather than left down.
    if (!(l.largura > 0) || !(l.altura > 0)) {
        soltarTudoNaFila();
        return;
    }
    // The far edge lies outside the display, so the point stops half a unit before it: x 65535 on
    // bounds starting at 1920 and 1920 wide gives 3839.5, not 3840.
    const Ponto p{std::min(l.x + (e.x / touchMax) * l.largura, l.x + l.largura - 0.5),
                  std::min(l.y + (e.y / touchMax) * l.altura, l.y + l.altura - 0.5)};
    const Botao b = botaoDe(e);
    switch (e.action) {
        case move:
        case drag:
            ultimoPonto_ = p;
            // Whether a button is held decides between dragging and moving, not which of the two
            // actions the record names.
            if (!apertados_.empty())
                postar(T::arrastar, apertados_.begin()->first, p);
            else
                postar(T::mover, Botao::esquerdo, p);
            return;
        case down: {
            // A second press of a button already held first releases it with its old click count,
            // so each press sent has its own release.
            if (auto it = apertados_.find(b); it != apertados_.end())
                postar(T::subir, b, ultimoPonto_.value_or(p), it->second.cliques);
            const std::int64_t agora = relogio_->nanos();
            std::int64_t cliques = 1;
            // Each press is compared with the one before it, not with the first. With the 0.4 s
            // default, presses at 0, 0.3 and 0.6 s in one place count 1, 2 and 3.
            if (ultimoDescer_ && ultimoDescer_->botao == b &&
                static_cast<double>(agora - ultimoDescer_->t) / 1e9 <= intervaloDuploClique_ &&
                std::hypot(ultimoDescer_->ponto.x - p.x, ultimoDescer_->ponto.y - p.y) <=
                    distanciaDoClique)
                cliques = ultimoDescer_->cliques + 1;
            ultimoDescer_ = UltimoDescer{b, p, agora, cliques};
            apertados_[b] = {p, cliques};
            ultimoPonto_ = p;
            postar(T::descer, b, p, cliques);
            return;
        }
        case up: {
            Botao alvo = b;
            // The button can differ between press and release, for instance when the pen flag is
            // set only on the press. The lowest held button is then released, so it does not stay
            // down.
            if (!apertados_.contains(b) && !apertados_.empty())
                alvo = apertados_.begin()->first;
            auto it = apertados_.find(alvo);
            if (it == apertados_.end())
                return;
            // Read before the erase, which invalidates the iterator.
            const auto cliques = it->second.cliques;
            apertados_.erase(it);
            ultimoPonto_ = p;
            postar(T::subir, alvo, p, cliques);
            return;
        }
        case cancel:
        case releaseAll:
            soltarTudoNaFila();
            return;
        case scroll:
            rolar(e, p, mapa);
            return;
        case scrollEnd:
            if (momento_) {
                postarRolagem(p, 0, 0, 0, 3);
                momento_ = false;
            }
            if (rolando_) {
                postarRolagem(p, 0, 0, 4, 0);
                rolando_ = false;
            }
            // Drops the fractions so that the next gesture starts from zero.
            restoY_ = restoX_ = 0;
            return;
        default:
            return;
    }
}

void InjetorDeEventos::rolar(const ScreenInputEvent& e, Ponto p, const MapaDeToque& mapa) {
    // Display units per content pixel, divided by eight: 1920 / 1280 x 0.125 = 0.1875. An unknown
    // content width falls back to a fixed scale.
    const double s = mapa.larguraDoConteudo > 0
                         ? (mapa.limites.largura / mapa.larguraDoConteudo) * 0.125
                         : 0.0625;
    const double vy = e.dy * s + restoY_;
    const double vx = e.dx * s + restoX_;
    // The scale keeps |v| far inside 32 bits: at most 32767 × a few.
    const auto iy = static_cast<std::int32_t>(std::trunc(std::clamp(vy, -2e9, 2e9)));
    const auto ix = static_cast<std::int32_t>(std::trunc(std::clamp(vx, -2e9, 2e9)));
    // Truncation goes towards zero and the rest is kept. At 0.1875, a dy of 10 gives 1.875, which
    // sends 1 and keeps 0.875; the next 10 makes 2.75 and sends 2.
    restoY_ = vy - iy;
    restoX_ = vx - ix;
    std::int64_t fase = 0, momento = 0;
    if (e.flags & flagInertia) {
        // The finger phase is closed before momentum begins, and the other branch does the
        // reverse, so at most one of the two flags is set.
        if (rolando_) {
            postarRolagem(p, 0, 0, 4, 0);
            rolando_ = false;
        }
        momento = momento_ ? 2 : 1;
        momento_ = true;
    } else {
        if (momento_) {
            postarRolagem(p, 0, 0, 0, 3);
            momento_ = false;
        }
        fase = rolando_ ? 2 : 1;
        rolando_ = true;
    }
    // Sent even when both whole parts are zero, because the phase still has to reach the
    // destination.
    postarRolagem(p, iy, ix, fase, momento);
}

// Must run on the strand, as it reads and clears the shared state. Buttons are released at the
// last known point with the click count of their press.
void InjetorDeEventos::soltarTudoNaFila() {
    for (const auto& [botao, a] : apertados_)
        postar(EventoDeMouse::Tipo::subir, botao, ultimoPonto_.value_or(a.ponto), a.cliques);
    apertados_.clear();
    if (rolando_ || momento_) {
        postarRolagem(ultimoPonto_.value_or(Ponto{}), 0, 0, rolando_ ? 4 : 0, momento_ ? 3 : 0);
        rolando_ = momento_ = false;
    }
}

}  // namespace quorveline
