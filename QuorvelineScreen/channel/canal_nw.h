#pragma once

#include <cstdint>
#include <memory>

#include "QuorvelineScreen/channel/canal_de_tela.h"
#include "QuorvelineScreen/channel/engine_clock.h"

namespace quorveline {

struct ScreenChannelOffer;

// The screen channel over the TLS connection the control server handed over.
// It runs on the offer's strand and creates none: reads (at most 256 KiB each,
// the leftover first), the frame decoder, write completions and close attempts
// all happen there. One write is on the wire at a time; the others wait in
// order. The channel logs nothing.
class CanalNW final : public CanalDeTela {
  public:
    // Nothing is read or written until iniciar().
    static std::shared_ptr<CanalNW> create(
        const ScreenChannelOffer& offer,
        std::shared_ptr<const EngineClock> clock = MonotonicEngineClock::shared());
    // Closes the connection when nobody called fechar; a close already under
    // way still lets out what was sent before it, within its deadline.
    // Reports nothing more either way.
    ~CanalNW() override;

    CanalNW(const CanalNW&) = delete;
    CanalNW& operator=(const CanalNW&) = delete;

    using CanalDeTela::enviar;
    void iniciar(AoReceber aoReceber, AoTerminar aoTerminar) override;
    void enviar(Bytes frame, AoEscrever aoEscrever = nullptr) override;
    std::int64_t bytesEmTransito() const override;
    std::int64_t ultimaLeitura() const override;
    void fechar(double prazo) override;

    // Largest read.
    static constexpr std::size_t maxRead = 262'144;
    // How often a close re-checks the bytes in flight.
    static constexpr std::int64_t closePollNanos = 20'000'000;

    struct State;

  private:
    explicit CanalNW(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace quorveline
