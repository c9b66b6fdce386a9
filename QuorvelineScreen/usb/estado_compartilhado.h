#pragma once

// The one piece of the cable link touched from other threads: the user's
// policy (written by the application) and the origin of each loopback port in
// use (written by the relays, read by the screen host). One lock, held only
// for a copy.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "QuorvelineScreen/usb/usb_link_types.h"

namespace quorveline {

class EstadoCompartilhado {
  public:
    UsbPolicy politica() const {
        std::lock_guard lock(trava_);
        return politica_;
    }
    void definirPolitica(UsbPolicy politica) {
        std::lock_guard lock(trava_);
        politica_ = std::move(politica);
    }
    void registrar(std::uint16_t porta, const UsbOrigin& origem) {
        std::lock_guard lock(trava_);
        origens_[porta] = origem;
    }
    void desregistrar(std::uint16_t porta) {
        std::lock_guard lock(trava_);
        origens_.erase(porta);
    }
    std::optional<UsbOrigin> origem(std::uint16_t porta) const {
        std::lock_guard lock(trava_);
        const auto it = origens_.find(porta);
        if (it == origens_.end())
            return std::nullopt;
        return it->second;
    }
    std::map<std::uint16_t, UsbOrigin> origens() const {
        std::lock_guard lock(trava_);
        return origens_;
    }

  private:
    mutable std::mutex trava_;
    UsbPolicy politica_;
    std::map<std::uint16_t, UsbOrigin> origens_;
};

}  // namespace quorveline
