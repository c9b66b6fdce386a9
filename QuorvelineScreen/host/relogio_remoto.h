#pragma once

#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace quorveline {

// Estimates the tablet's clock minus ours from PING/PONG exchanges; every
// time is in nanoseconds, ours on the engine clock.
class RelogioRemoto {
  public:
    struct Amostra {
        std::int64_t t1;
        std::int64_t theta;
        std::int64_t delta;
        friend bool operator==(const Amostra&, const Amostra&) = default;
    };
    struct Estimativa {
        std::int64_t theta;
        std::int64_t deltaMin;
        friend bool operator==(const Estimativa&, const Estimativa&) = default;
    };

    static constexpr std::size_t maxAmostras = 64;
    static constexpr std::size_t janela = 16;

    // t1 our PING send time, t2/t3 the tablet's receive and send times, t4
    // the PONG's arrival. Answers whether the sample was kept: a negative
    // round trip, or one whose values do not fit 64 bits, is dropped.
    bool registrar(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4);

    // The sample with the smallest round trip among the last 16 (the older on
    // a tie); none before the first sample.
    std::optional<Estimativa> atual() const;
    std::size_t quantidade() const;

  private:
    mutable std::mutex trava_;
    std::deque<Amostra> amostras_;
};

}  // namespace quorveline
