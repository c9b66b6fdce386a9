#pragma once

// The pure parts of a drag leaving towards a device: the start message with
// its thumbnails, where along the device's edge the files leave, the log's
// summary of a start, and whether a drag released at a point missed the top
// and bottom strips.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "QuorvelineApp/edge/arranjo_das_bordas.h"
#include "QuorvelineApp/edge/parede_de_fora.h"
#include "QuorvelineCore/protocol/drag_messages.h"

namespace quorveline {

namespace MiniaturaDoArrasto {

inline constexpr int ladoDaMiniatura = 240;
inline constexpr std::size_t tetoDaMiniatura = 49152;
inline constexpr int ladoDaPilha = 160;
inline constexpr std::size_t tetoDaPilha = 16384;
inline constexpr std::size_t maximoNaPilha = 2;

// The start of a drag of these files: name, size and type of the first
// readable one, its thumbnail, and with two or more files their count and the
// thumbnails of the next two. Absent when no file is readable.
std::optional<DragStartPayload> inicio(const std::string& dragId,
                                       const std::vector<std::filesystem::path>& arquivos,
                                       const DragScreen& tela);

// The stack thumbnails up to the first missing one; absent when none.
std::optional<std::vector<std::string>> pilha(
    const std::vector<std::optional<std::string>>& candidatas);

}  // namespace MiniaturaDoArrasto

namespace SaidaDoArrasto {

// Where along the device's side (0…1) a drag leaves at `posPt` along our edge
// (from the screen's left end, or from its lower end on the side edges), on
// a screen of `larguraPt` × `alturaPt` points and `telaMm`. A computer of the
// arrangement gets the plain fraction; a device placed along the side gets it
// from its own place.
double yDaSaida(DragSide lado, double posPt, double larguraPt, double alturaPt,
                const DragScreen& telaMm, const ArranjoDasBordas& arranjo,
                const std::string& deviceId);

// True when (x, y) lies outside every visible top or bottom strip, each
// grown by 2 points on every side.
bool soltouForaDasFaixas(double x, double y, const std::vector<Quadro>& faixasEmCimaEEmbaixo);

// One log line: "3 arquivo(s), com miniatura, 2 na pilha, tela de 302×196 mm".
std::string resumo(const DragStartPayload& inicio);

}  // namespace SaidaDoArrasto
}  // namespace quorveline
