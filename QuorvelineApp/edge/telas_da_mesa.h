#pragma once

// The desktop's screens as the display server reports them, turned into the
// outer walls of the screen set, their sizes in millimetres and the
// diagnostic line. The server's frames grow downwards; they are flipped once
// here, about the primary screen's bottom edge, into the y-up space the walls
// are computed in.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QuorvelineApp/edge/parede_de_fora.h"

namespace quorveline {

struct TelaDaMesa {
    std::string nome;
    Quadro quadro;  // desktop pixels, y growing downwards
    double larguraMm = 0;
    double alturaMm = 0;
    // The display number (the RandR output id); 0 for a monitor without an output.
    std::uint32_t numero = 0;
    bool integrada = false;
    bool virtual_ = false;
    bool primaria = false;
    friend bool operator==(const TelaDaMesa&, const TelaDaMesa&) = default;
};

struct ParedesMedidas {
    std::vector<ParedeDeFora> paredes;
    std::map<DragSide, DragScreen> emMm;
    std::string resumo;
    friend bool operator==(const ParedesMedidas&, const ParedesMedidas&) = default;
};

// The screen drags are shown on by preference: the first built-in one, else the first.
int telaPreferida(const std::vector<TelaDaMesa>& telas);
// The frames in the y-up space: y from the primary screen's bottom edge.
std::vector<Quadro> quadrosParaCima(const std::vector<TelaDaMesa>& telas);
ParedesMedidas medirParedes(const std::vector<TelaDaMesa>& telas);

// A connector name of a panel built into the computer.
bool conectorIntegrado(const std::string& nome);

}  // namespace quorveline
