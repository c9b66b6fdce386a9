/*
 * Turns seconds into clock durations and keeps one-shot blocks in memory for two clocks, one that
 * stands still and one that a caller moves. Both `agendar` methods compute the deadline from their
 * own `instante_`, number the entry with `ordem_` and return its token. Cancelling such a token
 * just marks it: neither scheduler here registers a release through `aoCancelar`, so the entry and
 * whatever its block holds stay in `pendentes_` until `avancar` reaches the deadline or the
 * scheduler is destroyed.
 */
#include "QuorvelineScreen/host/agendador.h"

#include <algorithm>
#include <cmath>

namespace quorveline {

std::chrono::nanoseconds duracaoDe(double segundos) {
    // Written as a negation so that NaN, which fails every comparison, also ends up as zero.
    if (!(segundos > 0))
        return std::chrono::nanoseconds{0};
    // About 290 years: no deadline of the engine comes near it.
    const double capped = std::min(segundos, 9.0e9);
    // At the cap the product is 9.0e18, which still fits the 64-bit limit of about 9.22e18; 0.25
    // gives 250,000,000.
    return std::chrono::nanoseconds{static_cast<std::int64_t>(capped * 1e9)};
}

Instante mais(Instante t, double segundos) {
    return t + std::chrono::duration_cast<Instante::duration>(duracaoDe(segundos));
}

void Agendamento::cancelar() {
    // Marked before the release runs, so a block whose deadline comes meanwhile already sees the
    // cancellation.
    cancelado.gravar(true);
    std::function<void()> soltar;
    {
        std::lock_guard lock(trava_);
        // Taken out under the lock but called outside it, so a release that comes back to this
        // token cannot deadlock.
        soltar = std::move(soltar_);
        // A moved-from std::function has an unspecified value; the explicit reset is what makes a
        // second cancel find nothing to run.
        soltar_ = nullptr;
    }
    if (soltar)
        soltar();
}

// Does not look at `cancelado`: a release stored after the cancel would wait for another one.
void Agendamento::aoCancelar(std::function<void()> soltar) {
    std::lock_guard lock(trava_);
    soltar_ = std::move(soltar);
}

Instante AgendadorFalso::agora() const {
    std::lock_guard lock(trava_);
    return instante_;
}

std::shared_ptr<Agendamento> AgendadorFalso::agendar(double depois, Bloco bloco) {
    std::lock_guard lock(trava_);
    auto a = std::make_shared<Agendamento>();
    ++ordem_;
    pendentes_.push_back(
        {instante_ + std::chrono::duration_cast<Instante::duration>(duracaoDe(depois)), ordem_, a,
         std::move(bloco)});
    return a;
}

std::vector<AgendadorFalso::Pendente> AgendadorFalso::pendentes() const {
    std::lock_guard lock(trava_);
    return pendentes_;
}

Instante AgendadorManual::agora() const {
    std::lock_guard lock(trava_);
    return instante_;
}

std::shared_ptr<Agendamento> AgendadorManual::agendar(double depois, Bloco bloco) {
    std::lock_guard lock(trava_);
    auto a = std::make_shared<Agendamento>();
    ++ordem_;
    pendentes_.push_back(
        {instante_ + std::chrono::duration_cast<Instante::duration>(duracaoDe(depois)), ordem_, a,
         std::move(bloco)});
    return a;
}

// The target is fixed once, from the clock at entry. From 0, `avancar(10)` with a block due at 3
// that schedules another 4 seconds later runs them at 3 and 7, then leaves the clock at 10.
void AgendadorManual::avancar(double segundos) {
    Instante alvo;
    {
        std::lock_guard lock(trava_);
        alvo = instante_ + std::chrono::duration_cast<Instante::duration>(duracaoDe(segundos));
    }
    for (;;) {
        Pendente proximo;
        {
            std::lock_guard lock(trava_);
            // Searched afresh on each round, because the block that just ran may have added an
            // earlier deadline.
            auto it = std::min_element(
                pendentes_.begin(), pendentes_.end(), [](const Pendente& a, const Pendente& b) {
                    return a.quando != b.quando ? a.quando < b.quando : a.ordem < b.ordem;
                });
            if (it == pendentes_.end() || it->quando > alvo) {
                instante_ = alvo;
                return;
            }
            proximo = std::move(*it);
            // Removed before it runs and with the lock released afterwards, so the block may call
            // `agendar` or `agora` on this same scheduler.
            pendentes_.erase(it);
            // The clock reads the block's deadline while it runs.
            instante_ = std::max(instante_, proximo.quando);
        }
        // A cancelled entry is consumed here without running, though the clock has still stopped
        // at its deadline.
        if (!proximo.a->cancelado.ler())
            proximo.bloco();
    }
}

std::size_t AgendadorManual::pendentes() const {
    std::lock_guard lock(trava_);
    return static_cast<std::size_t>(
        std::count_if(pendentes_.begin(), pendentes_.end(),
                      [](const Pendente& p) { return !p.a->cancelado.ler(); }));
}

}  // namespace quorveline
