/*
 * Turns four timestamps of an exchange into a clock offset and a round trip, and keeps the newest
 * samples under a lock. `atual` trusts the quickest recent exchange, since an uneven path can
 * shift the offset by up to half the round trip.
 */
#include "QuorvelineScreen/host/relogio_remoto.h"

#include <limits>

namespace quorveline {

namespace {

bool cabe(__int128 v) {
    return v >= std::numeric_limits<std::int64_t>::min() &&
           v <= std::numeric_limits<std::int64_t>::max();
}

}  // namespace

bool RelogioRemoto::registrar(std::int64_t t1, std::int64_t t2, std::int64_t t3, std::int64_t t4) {
    // A peer's times can sit anywhere in 64 bits; the differences cannot
    // overflow in 128.
    const __int128 a = t1, b = t2, c = t3, d = t4;
    // With times 100, 1060, 1070 and 130 the offset is (960 + 940) / 2 = 950, and the round trip
    // below is 30 - 10 = 20.
    const __int128 theta = ((b - a) + (c - d)) / 2;
    const __int128 delta = (d - a) - (c - b);
    if (delta < 0 || !cabe(theta) || !cabe(delta))
        return false;
    std::lock_guard lock(trava_);
    amostras_.push_back({t1, static_cast<std::int64_t>(theta), static_cast<std::int64_t>(delta)});
    while (amostras_.size() > maxAmostras)
        amostras_.pop_front();
    return true;
}

std::optional<RelogioRemoto::Estimativa> RelogioRemoto::atual() const {
    std::lock_guard lock(trava_);
    if (amostras_.empty())
        return std::nullopt;
    // With 20 samples kept, the search starts at index 4.
    const std::size_t inicio = amostras_.size() > janela ? amostras_.size() - janela : 0;
    const Amostra* melhor = &amostras_[inicio];
    // The strict comparison keeps the older sample on a tie.
    for (std::size_t i = inicio + 1; i < amostras_.size(); ++i)
        if (amostras_[i].delta < melhor->delta)
            melhor = &amostras_[i];
    return Estimativa{melhor->theta, melhor->delta};
}

std::size_t RelogioRemoto::quantidade() const {
    std::lock_guard lock(trava_);
    return amostras_.size();
}

}  // namespace quorveline
