/*
 * Moves a display to one side of the others: the bounds of the main display and of the other
 * online ones go to `origem`, and `moverDisplay` applies the corner it returns. The coroutine has
 * no suspension point, so once started it runs to its end in one go.
 */
#include "QuorvelineScreen/display/arranjo.h"

#include <cmath>

#include "QuorvelineScreen/display/display_virtual.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/host/eventos.h"

namespace quorveline {

asio::awaitable<bool> Arranjo::aplicar(const DisplayVirtual& display, ScreenPlacement posicao,
                                       bool permanente) {
    (void)permanente;
    const std::uint32_t id = display.displayID();
    // One pixel per point on X11.
    const double largura = static_cast<double>(display.pixelsL());
    const std::uint32_t principalId = displayPrincipal();
    const Retangulo principal = limitesDoDisplay(principalId);
    std::vector<Retangulo> outras;
    // The display's own bounds stay out of this list, though `principal` still carries them if it
    // is the main one.
    for (const std::uint32_t outro : displaysOnline())
        if (outro != id)
            outras.push_back(limitesDoDisplay(outro));
    const Ponto o = origem(posicao, largura, principal, outras);
    const bool ok = moverDisplay(id, o);
    // Moving right of the others may leave a gap where the display was.
    if (ok)
        encostarNaOrigem();
    // Logged on failure too; the origin is the one asked for, before any shift by
    // `encostarNaOrigem`.
    Eventos::registrar("arranjo display=" + std::to_string(id) +
                       " posicao=" + std::string(rawValue(posicao)) + " origem=(" +
                       std::to_string(static_cast<long long>(std::trunc(o.x))) + "," +
                       std::to_string(static_cast<long long>(std::trunc(o.y))) +
                       ") ok=" + (ok ? "true" : "false"));
    co_return ok;
}

}  // namespace quorveline
