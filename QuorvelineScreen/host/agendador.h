#pragma once

// The engine's wall-clock time and one-shot deadlines. Every deadline of the
// host, the virtual monitor and the consent prompt goes through an Agendador
// so that tests can swap the clock.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "QuorvelineScreen/host/screen_types.h"
#include "QuorvelineScreen/util/atomico.h"

namespace quorveline {

// A scheduled block; the holder cancels it by setting `cancelado`. Final and
// repeatable; a block already running is not interrupted. A scheduler that
// keeps the block until its deadline lets go of it on cancelling instead:
// what the block holds (a session waiting for consent, with its screen) is
// not kept for the rest of a deadline that no longer comes.
class Agendamento {
  public:
    Atomico<bool> cancelado{false};
    void cancelar();
    // Set once by the scheduler, before it hands the token out: how to drop
    // the block now. Runs at most once, on the cancelling thread.
    void aoCancelar(std::function<void()> soltar);

  private:
    std::mutex trava_;
    std::function<void()> soltar_;
};

class Agendador {
  public:
    using Bloco = std::function<void()>;
    virtual ~Agendador() = default;
    virtual Instante agora() const = 0;
    // Runs `bloco` once after `depois` seconds (negative counts as zero)
    // unless the returned token was cancelled first.
    virtual std::shared_ptr<Agendamento> agendar(double depois, Bloco bloco) = 0;
};

// Records its deadlines and never runs them; its clock stands still.
class AgendadorFalso final : public Agendador {
  public:
    struct Pendente {
        Instante quando;
        std::int64_t ordem;
        std::shared_ptr<Agendamento> a;
        Bloco bloco;
    };

    explicit AgendadorFalso(Instante inicio) : instante_(inicio) {}
    Instante agora() const override;
    std::shared_ptr<Agendamento> agendar(double depois, Bloco bloco) override;
    std::vector<Pendente> pendentes() const;

  private:
    mutable std::mutex trava_;
    Instante instante_;
    std::vector<Pendente> pendentes_;
    std::int64_t ordem_ = 0;
};

// A manual clock for tests: `avancar` moves time forward and runs, on the
// caller's thread and outside its lock, every due block in deadline order
// (equal deadlines in the order they were scheduled), including blocks that
// due blocks schedule within the same span.
class AgendadorManual final : public Agendador {
  public:
    explicit AgendadorManual(Instante inicio) : instante_(inicio) {}
    Instante agora() const override;
    std::shared_ptr<Agendamento> agendar(double depois, Bloco bloco) override;
    void avancar(double segundos);
    // Blocks not yet run and not cancelled.
    std::size_t pendentes() const;

  private:
    struct Pendente {
        Instante quando;
        std::int64_t ordem;
        std::shared_ptr<Agendamento> a;
        Bloco bloco;
    };
    mutable std::mutex trava_;
    Instante instante_;
    std::vector<Pendente> pendentes_;
    std::int64_t ordem_ = 0;
};

// Converts seconds to the clock's duration, clamping negatives to zero.
std::chrono::nanoseconds duracaoDe(double segundos);
// `t` plus `segundos` (negatives count as zero).
Instante mais(Instante t, double segundos);

}  // namespace quorveline
