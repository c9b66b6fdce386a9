#pragma once

// The X server's displays as the virtual display code sees them: a display
// is a RandR output that is lit (listed by XRRGetMonitors), named by the
// output's XID. Every call goes through one shared connection to $DISPLAY,
// serialised by its lock; without an X server the lists are empty and the
// actions fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineScreen/display/regras_do_display.h"

namespace quorveline {

std::vector<std::uint32_t> displaysOnline();
// The first lit output carrying our vendor, product and this serial.
std::optional<std::uint32_t> displayOnline(std::uint32_t serial);
// "WxH@1.0" of the output's current mode (one pixel per point on X11); "nil"
// when it has none.
std::string textoModoAtual(std::uint32_t id);
// The primary output, or the first lit one; 0 when none is lit.
std::uint32_t displayPrincipal();
// The output's rectangle on the root window; all zero when it is not lit.
// 0 asks for the main display.
Retangulo limitesDoDisplay(std::uint32_t id);
// Whether a spare output can become a virtual display.
bool virtualDisplayDisponivel();

// Moves a lit output to `destino`. X root coordinates cannot be negative:
// when the destination is left of 0 (or above), every other output shifts
// right (or down) by as much and the output sits at 0. The screen grows or
// shrinks to fit. False when the server refused.
bool moverDisplay(std::uint32_t id, Ponto destino);
// Shifts the lit outputs so the leftmost starts at x 0 and the topmost at y 0,
// and fits the screen to them; after a display left a gap.
void encostarNaOrigem();

}  // namespace quorveline
