/*
 * Creates a virtual display on the shared configuration connection and takes it down again.
 * Creation goes from descriptor to object to modes to id, and a step that fails frees what exists
 * so far and returns an error text. The raw object is let go once: `liberar` swaps it out under
 * the lock, and the destructor drops it only if it is still there. Two process-wide values let
 * other code see releases in progress and when the last one ended.
 */
#include "QuorvelineScreen/display/display_virtual.h"

#include <algorithm>

#include "QuorvelineScreen/channel/engine_clock.h"
#include "QuorvelineScreen/display/shim.h"
#include "QuorvelineScreen/display/telas_randr.h"
#include "QuorvelineScreen/display/x11/conexao_de_displays.h"
#include "QuorvelineScreen/util/dormir.h"

namespace quorveline {

namespace {

std::int64_t agoraNs() {
    return MonotonicEngineClock().nanos();
}

bool listado(std::uint32_t id) {
    const auto lista = displaysOnline();
    return std::find(lista.begin(), lista.end(), id) != lista.end();
}

// Drops the display object on the configuration connection, then closes the
// gap it may leave on the left.
void soltarObjeto(QRVLDisplay* objeto) {
    ConexaoDeDisplays::compartilhada().usar([objeto](Display*) { QRVLLiberarDisplay(objeto); });
    encostarNaOrigem();
}

}  // namespace

Atomico<std::int64_t>& DisplayVirtual::remocoesEmCurso() {
    static Atomico<std::int64_t> v{0};
    return v;
}

Atomico<std::int64_t>& DisplayVirtual::ultimaRemocaoNs() {
    static Atomico<std::int64_t> v{0};
    return v;
}

DisplayVirtual::DisplayVirtual(QRVLDisplay* objeto, std::uint32_t id, std::int64_t l,
                               std::int64_t a, double hz, std::uint32_t serial, std::int64_t ms)
    : objeto_(objeto),
      displayID_(id),
      pixelsL_(l),
      pixelsA_(a),
      hz_(hz),
      serial_(serial),
      msCriacao_(ms) {}

DisplayVirtual::~DisplayVirtual() {
    // Still set only when `liberar` never took the object. This path does not wait for the display
    // to leave the list and leaves the two removal records untouched.
    if (objeto_)
        soltarObjeto(objeto_);
}

std::variant<std::shared_ptr<DisplayVirtual>, ErroDisplay> DisplayVirtual::criar(
    const std::string& nome, std::uint32_t serial, std::int64_t pixelsL, std::int64_t pixelsA,
    double hz, std::optional<Milimetros> milimetros) {
    const std::int64_t t0 = agoraNs();
    // Integer division drops an odd pixel: 1921 becomes 1920, and 1 becomes 0, which the check
    // below refuses.
    const std::int64_t l = (pixelsL / 2) * 2;
    const std::int64_t a = (pixelsA / 2) * 2;
    // Sides that do not fit the descriptor's fields fail the attempt.
    if (l < 2 || a < 2 || l > 8192 || a > 8192)
        return ErroDisplay{"descritor recusado"};
    // For example, 2200 pixels give 2200 / 220 * 25.4 = 254 mm.
    const Milimetros mm = milimetros.value_or(
        Milimetros{static_cast<double>(l) / 220.0 * 25.4, static_cast<double>(a) / 220.0 * 25.4});
    return ConexaoDeDisplays::compartilhada().usar(
        [&](Display* x) -> std::variant<std::shared_ptr<DisplayVirtual>, ErroDisplay> {
            if (!x || !QRVLVirtualDisplayDisponivel(x))
                return ErroDisplay{"API de display virtual ausente neste computador"};
            QRVLDescritor* descritor = QRVLCriarDescritor(
                x, nome.c_str(), 41424, 23554, serial, static_cast<std::uint32_t>(l),
                static_cast<std::uint32_t>(a), nullptr, mm.largura, mm.altura);
            if (!descritor)
                return ErroDisplay{"descritor recusado"};
            QRVLDisplay* objeto = QRVLCriarDisplay(descritor);
            // Freed before the result is looked at, so both outcomes are covered.
            QRVLLiberarDescritor(descritor);
            if (!objeto)
                return ErroDisplay{"CGVirtualDisplay(descriptor:) devolveu nil"};
            // Until the constructor at the end takes `objeto`, nothing owns it, so each failing
            // step from here on has to free it itself.
            if (!QRVLAplicarModos(objeto, static_cast<std::uint32_t>(l),
                                  static_cast<std::uint32_t>(a), hz)) {
                QRVLLiberarDisplay(objeto);
                return ErroDisplay{"applySettings recusado"};
            }
            const std::uint32_t id = QRVLDisplayID(objeto);
            if (id == 0) {
                QRVLLiberarDisplay(objeto);
                return ErroDisplay{"displayID 0 depois do applySettings"};
            }
            // The constructor is private, which rules out make_shared. The time counts from before
            // `usar`, so any wait for the connection is included.
            return std::shared_ptr<DisplayVirtual>(
                new DisplayVirtual(objeto, id, l, a, hz, serial, (agoraNs() - t0) / 1'000'000));
        });
}

asio::awaitable<std::optional<DisplayVirtual::Remocao>> DisplayVirtual::liberar() {
    QRVLDisplay* objeto = nullptr;
    {
        // Of two concurrent calls only one gets the object; the other finds null and returns
        // nothing. The lock is gone before the first suspension.
        std::lock_guard lock(trava_);
        std::swap(objeto, objeto_);
    }
    if (!objeto)
        co_return std::nullopt;
    remocoesEmCurso().alterar([](std::int64_t& n) { ++n; });
    const std::int64_t t0 = agoraNs();
    const std::int64_t prazo = t0 + 2'000'000'000;
    // The 2 s deadline was set before this call, so the time it takes counts against it.
    soltarObjeto(objeto);
    bool removido = false;
    for (;;) {
        if (!listado(displayID_)) {
            ultimaRemocaoNs().gravar(agoraNs());
            removido = true;
            break;
        }
        // Past the deadline the list is read one last time, as the display may have left since the
        // check above. The end time is recorded even if it is still listed.
        if (agoraNs() >= prazo) {
            ultimaRemocaoNs().gravar(agoraNs());
            removido = !listado(displayID_);
            break;
        }
        // `displayID_` is read again after each resume, so the caller must keep this object alive
        // until the coroutine ends.
        co_await dormir(0.05);
    }
    remocoesEmCurso().alterar([](std::int64_t& n) { --n; });
    co_return Remocao{removido, (agoraNs() - t0) / 1'000'000};
}

}  // namespace quorveline
