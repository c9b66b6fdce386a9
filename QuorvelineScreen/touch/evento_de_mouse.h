#pragma once

#include <cstdint>

#include "QuorvelineScreen/util/geometria.h"

namespace quorveline {

// One pointer event for the desktop, in global coordinates. The phases keep
// the tablet's gesture structure even where a backend has no field for them.
struct EventoDeMouse {
    enum class Botao { esquerdo, direito, meio };
    enum class Tipo { descer, subir, arrastar, mover, rolar };

    Tipo tipo = Tipo::mover;
    Botao botao = Botao::esquerdo;
    Ponto ponto;
    std::int64_t cliques = 0;
    std::int32_t rolagemY = 0;
    std::int32_t rolagemX = 0;
    // 0 none, 1 began, 2 changed, 4 ended.
    std::int64_t faseRolagem = 0;
    // 0 none, 1 begin, 2 continue, 3 end.
    std::int64_t faseMomento = 0;
    friend bool operator==(const EventoDeMouse&, const EventoDeMouse&) = default;
};

class DestinoDeEventosDeMouse {
  public:
    virtual ~DestinoDeEventosDeMouse() = default;
    virtual void postar(const EventoDeMouse& evento) = 0;
};

// Where a session's touches land: its display's global bounds and the width
// in pixels of the content inside the stream (0 when unknown).
struct MapaDeToque {
    Retangulo limites;
    double larguraDoConteudo = 0;
};

}  // namespace quorveline
