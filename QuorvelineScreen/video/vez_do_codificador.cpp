/*
 * Estimates when the encoder will be free from the times at which it starts and finishes pictures.
 * The encoder's calls update the count, start time and smoothed duration under trava_, and
 * inicio() reads them under the same lock. terminou() and encerrou() also raise an eventfd that
 * wakes a waiting capture.
 */
#include "QuorvelineScreen/video/vez_do_codificador.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace quorveline {

VezDoCodificador::VezDoCodificador() : aviso_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

VezDoCodificador::~VezDoCodificador() {
    if (aviso_ >= 0)
        ::close(aviso_);
}

void VezDoCodificador::entrou(std::int64_t t) {
    std::lock_guard l(trava_);
    // Taken up at once by an idle encoder.
    if (emVoo_++ == 0)
        desde_ = t;
}

void VezDoCodificador::comecou(std::int64_t t) {
    std::lock_guard l(trava_);
    desde_ = t;
}

void VezDoCodificador::terminou(std::int64_t t) {
    {
        std::lock_guard l(trava_);
        const std::int64_t d = std::max<std::int64_t>(0, t - desde_);
        // A first encode of 8 ms sets mean 8 and deviation 4; a second of 16 ms has error 8,
        // giving 8 + 1 = 9 and 4 + 1 = 5.
        if (!medido_) {
            media_ = d;
            desvio_ = d / 2;
            medido_ = true;
        } else {
            const std::int64_t erro = d - media_;
            media_ += erro / 8;
            desvio_ += (std::abs(erro) - desvio_) / 4;
        }
        emVoo_ = std::max(0, emVoo_ - 1);
        // The one waiting is taken up now.
        desde_ = t;
    }
    const std::uint64_t um = 1;
    if (aviso_ >= 0)
        (void)!::write(aviso_, &um, sizeof um);
}

void VezDoCodificador::encerrou() {
    {
        std::lock_guard l(trava_);
        encerrado_ = true;
    }
    const std::uint64_t um = 1;
    if (aviso_ >= 0)
        (void)!::write(aviso_, &um, sizeof um);
}

std::optional<std::int64_t> VezDoCodificador::inicio(std::int64_t agora,
                                                     std::int64_t captura) const {
    std::lock_guard l(trava_);
    if (encerrado_ || emVoo_ == 0)
        return agora;
    if (!medido_)
        return std::nullopt;
    // Two pictures at mean 9 and deviation 5 end 2 * (9 + 10) = 38 ms after desde_; a 6 ms capture
    // begins at 32.
    const std::int64_t fim = desde_ + static_cast<std::int64_t>(emVoo_) * (media_ + 2 * desvio_);
    if (fim <= agora)
        return std::nullopt;
    return std::max(agora, fim - captura);
}

void VezDoCodificador::consumirAviso() {
    std::uint64_t n = 0;
    // Resets the eventfd's counter, so several signals are consumed at once.
    if (aviso_ >= 0)
        (void)!::read(aviso_, &n, sizeof n);
}

}  // namespace quorveline
