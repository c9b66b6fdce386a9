#pragma once

// The outer wall of each edge of the screen set: which screen's side faces
// outward there, its line and, when no other screen touches it, its whole
// extent. Works on plain frames in a y-up space (the caller flips the
// desktop's y-down coordinates once). The extra display's virtual screen
// never forms a wall but still covers the part of a real side it touches.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

struct Quadro {
    double x = 0;
    double y = 0;
    double largura = 0;
    double altura = 0;

    double minX() const { return x; }
    double maxX() const { return x + largura; }
    double minY() const { return y; }
    double maxY() const { return y + altura; }
    friend bool operator==(const Quadro&, const Quadro&) = default;
};

struct Trecho {
    double de = 0;
    double ate = 0;
    friend bool operator==(const Trecho&, const Trecho&) = default;
};

struct ParedeDeFora {
    DragSide lado = DragSide::left;
    int tela = 0;
    double linha = 0;
    std::optional<Trecho> faixa;

    static std::vector<ParedeDeFora> todas(const std::vector<Quadro>& telas, int preferida,
                                           const std::set<int>& virtuais);
    static std::optional<ParedeDeFora> de(DragSide lado, const std::vector<Quadro>& telas,
                                          int preferida, const std::set<int>& virtuais);
    static std::vector<Trecho> trechosLivres(DragSide lado, int da,
                                             const std::vector<Quadro>& telas);
    static bool livreInteira(DragSide lado, int da, const std::vector<Quadro>& telas);

    friend bool operator==(const ParedeDeFora&, const ParedeDeFora&) = default;
};

// A screen's frame in points and the physical size its display reports
// (0 or less where it reports none).
struct TelaMedida {
    Quadro quadro;
    double larguraMm = 0;
    double alturaMm = 0;
};

// The size in mm of the screen behind each wall: a dimension the display does
// not report is its size in points / 5, and each is held to [1, 2000] mm. The
// first wall named for a side wins.
std::map<DragSide, DragScreen> paredesEmMm(const std::vector<ParedeDeFora>& paredes,
                                           const std::vector<TelaMedida>& telas);

// One screen as the diagnostic line names it.
struct TelaDoResumo {
    std::string nome;
    Quadro quadro;
    bool integrada = false;
    bool virtual_ = false;
};

// "telas: ... | paredes: ...", numbers truncated toward zero. Each wall's
// `tela` indexes `telas`.
std::string resumoDasParedes(const std::vector<TelaDoResumo>& telas,
                             const std::vector<ParedeDeFora>& paredes);

}  // namespace quorveline
