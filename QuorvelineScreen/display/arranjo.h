#pragma once

#include <cstdint>

#include <asio/awaitable.hpp>

#include "QuorvelineScreen/display/regras_do_display.h"

namespace quorveline {

class DisplayVirtual;

// Puts a virtual display against the outer edge of the others on a side,
// top-aligned with the main display. On X11 both `permanente` choices apply
// to the running session; the side is remembered by the caller.
class Arranjo {
  public:
    static asio::awaitable<bool> aplicar(const DisplayVirtual& display, ScreenPlacement posicao,
                                         bool permanente);
};

}  // namespace quorveline
