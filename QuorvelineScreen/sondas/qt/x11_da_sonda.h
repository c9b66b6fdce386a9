#pragma once

// What the probes ask of the X server directly, on a connection of their own:
// the extensions that stand for the permissions (XTEST to post input,
// MIT-SHM to capture), the pointer, the modes of the RandR outputs and the
// screen saver.

#include <cstdint>
#include <optional>
#include <string>

#include "QuorvelineScreen/util/geometria.h"

namespace quorveline::SondasDeTela {

// Whether $DISPLAY can be opened at all.
bool servidorXPresente();
// Posting pointer input needs XTEST; capturing a display needs MIT-SHM.
bool xtestPresente();
bool mitShmPresente();

// The pointer's position on the root window; none without a server.
std::optional<Ponto> lerCursor();
void moverCursor(Ponto p);

// The refresh rate of the output's current mode, "%.3f"; "nil" without one.
std::string hzDoModo(std::uint32_t id);
// The output's name ("DUMMY1"), as Qt names its screen; empty when unknown.
std::string nomeDaSaida(std::uint32_t id);
// Pixels of the current mode per unit of the output's width on the root
// window (1 unless a transform scales it); none when the output is not lit.
std::optional<double> pixelsPorPonto(std::uint32_t id);
// "display id=%u vendor=0x%04X product=0x%04X serial=0x%08X modo=<modo>" for
// each lit output, in the order of displaysOnline().
void listarDisplays();
// Why a virtual display should not be made now (the screen saver is on), or
// none.
std::optional<std::string> motivoParaNaoCriar();

}  // namespace quorveline::SondasDeTela
