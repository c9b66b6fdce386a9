/*
 * Offers the edge rules as stateless functions, and as a struct that remembers one drag. A
 * BordasDoArrasto is built at the finger's starting point, each movement goes through ler, and the
 * launch questions follow. Those questions are const and learn no new edges, so their answer
 * depends on the positions already passed to ver or ler.
 */
#pragma once

// How a touch screen tells that a finger dragging a file heads for one of its
// edges, how strongly that edge glows and when the file is launched. All in
// millimetres on the touch screen: x from its left edge, y from its top edge
// (growing downward). Plain values and pure functions for the device side.

#include <optional>
#include <set>
#include <vector>

#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

// One reading mixes two points: lado is chosen from the finger, while the distance, strength and
// position come from the centre.
struct LeituraDaBorda {
    DragSide lado = DragSide::left;
    double distanciaMm = 0;
    // Stays 0 for an edge that does not count yet, however close the centre is.
    double forca = 0;  // 0…1
    double y = 0.5;    // 0…1 along the edge
    friend bool operator==(const LeituraDaBorda&, const LeituraDaBorda&) = default;
};

namespace RegraDoArrasto {

inline constexpr double percursoAntesDaBordaMm = 5;
// Distance at which the strength reaches 0.
inline constexpr double bordaLongeMm = 40;
inline constexpr double lancaAndandoMm = 6;
inline constexpr double lancaSoltandoMm = 12;
// Half the width of the neutral band around the middle between opposite edges.
inline constexpr double histereseDoMeioMm = 5;
// How much nearer an adjacent edge must be before it replaces the current one.
inline constexpr double histereseDoCantoMm = 4;
inline constexpr double paradaDentroMm = 50;
inline constexpr double margemDaEntradaMm = 4;
inline constexpr double larguraDaFotoMm = 28;
inline constexpr double silencio = 5;
inline constexpr double intervaloDoEnvioS = 0.016;

double distanciaDaBorda(DragSide lado, double xMm, double yMm, double larguraMm, double alturaMm);
double distanciaDaBorda(DragSide lado, double xMm, double larguraMm);
bool bordaVale(bool jaValia, double dedoMm, double avancoMm, double percursoMm);
DragSide ladoInicial(double xMm, double yMm, double larguraMm, double alturaMm,
                     const std::vector<DragSide>& permitidos);
DragSide lado(DragSide atual, double xMm, double yMm, double larguraMm, double alturaMm,
              const std::vector<DragSide>& permitidos);
DragSide ladoInicial(double xMm, double larguraMm);
DragSide lado(DragSide atual, double xMm, double larguraMm);
double forca(double distanciaMm);
double posicaoAoLongo(DragSide lado, double x, double y, double largura, double altura);
bool lancaAndando(double distanciaDoCentroMm, double rumoMmS);
bool lancaAoSoltar(double distanciaDoDedoMm, bool cancelado);
double rumo(DragSide lado, double vx, double vy);
double ajusteNaBorda(DragSide lado, double ajusteMm);
double posicaoDaEntrada(double posicao, double meio, double comprimento, double margem);
bool enviaBorda(double forca, std::optional<double> ultimaForcaEnviada, double desdeOUltimo);

}  // namespace RegraDoArrasto

struct BordasDoArrasto {
    // The start point is the reference for progress, so it must stay fixed for the whole drag.
    double x0Mm = 0;
    double y0Mm = 0;
    double larguraMm = 0;
    double alturaMm = 0;
    double percursoNasLateraisMm = 0;
    double percursoEmCimaEEmbaixoMm = 0;
    // Edges that count for this drag; ver inserts and does not remove, so moving away again loses
    // nothing.
    std::set<DragSide> valem;

    BordasDoArrasto(double x0Mm, double y0Mm, double larguraMm, double alturaMm,
                    double percursoNasLateraisMm, double percursoEmCimaEEmbaixoMm);
    static BordasDoArrasto iPhone(double dedoXMm, double dedoYMm, double larguraMm, double alturaMm,
                                  bool naAbaEnviar);

    void ver(double xMm, double yMm);
    bool vale(DragSide lado) const { return valem.contains(lado); }
    // Keeps the order of `permitidos`, and returns it whole when none of its edges counts.
    std::vector<DragSide> candidatas(const std::vector<DragSide>& permitidos) const;
    DragSide ladoInicial(const std::vector<DragSide>& permitidos) const;
    LeituraDaBorda ler(DragSide atual, const std::vector<DragSide>& permitidos, double dedoXMm,
                       double dedoYMm, double centroXMm, double centroYMm);
    bool lancaAndando(const LeituraDaBorda& leitura, double rumoMmS) const;
    bool lancaAoSoltar(DragSide lado, double dedoXMm, double dedoYMm, bool cancelado) const;

    friend bool operator==(const BordasDoArrasto&, const BordasDoArrasto&) = default;
};

}  // namespace quorveline
