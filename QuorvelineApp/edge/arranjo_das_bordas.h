#pragma once

// Which device sits at which edge of our screen set and where along it, the
// computers we exchange placements with (their offset along our wall in mm,
// the revision of that placement, their own screen size), the choice of the
// device that receives a drag at an edge, and the stored form kept under
// "arrasto.arranjo". A plain value: the app model owns one and replaces it
// whole on every change.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "QuorvelineCore/protocol/drag_arrange_messages.h"
#include "QuorvelineCore/protocol/edge_vocabulary.h"

namespace quorveline {

class Defaults;

struct ArranjoDasBordas {
    static constexpr std::string_view chave = "arrasto.arranjo";
    static constexpr std::int32_t revMaxima = 2147483647;

    struct Alvo {
        std::string id;
        bool bordas4 = false;
        bool computador = false;
        friend bool operator==(const Alvo&, const Alvo&) = default;
    };

    struct Computador {
        std::int32_t rev = 0;
        double offsetMm = 0;
        std::optional<DragScreen> telaMm;
        friend bool operator==(const Computador&, const Computador&) = default;
    };

    struct Espelho {
        std::string para;
        DragArrangePayload carga;
        friend bool operator==(const Espelho&, const Espelho&) = default;
    };

    // The size in mm of the screen that forms each edge's wall.
    struct Paredes {
        std::map<DragSide, DragScreen> telas;
        static Paredes nenhuma() { return {}; }
        friend bool operator==(const Paredes&, const Paredes&) = default;
    };

    struct EstadoDoComputador {
        std::optional<DragSide> borda;
        double posicao = 0;
        double offsetMm = 0;
        bool escolhido = false;
        friend bool operator==(const EstadoDoComputador&, const EstadoDoComputador&) = default;
    };

    struct Recebido {
        bool aplicado = false;
        std::vector<Espelho> espelhos;
        static Recebido ignorado() { return {}; }
        friend bool operator==(const Recebido&, const Recebido&) = default;
    };

    struct Retrato {
        std::map<DragSide, std::string> lugares;
        std::map<std::string, double> posicoes;
        std::set<std::string> escolhidos;
        std::map<std::string, double> offsetsMm;
        friend bool operator==(const Retrato&, const Retrato&) = default;
    };

    std::map<DragSide, std::string> lugares;
    std::map<std::string, double> posicoes;
    std::set<std::string> escolhidos;
    std::map<std::string, Computador> computadores;

    ArranjoDasBordas() = default;
    // Builds a consistent value: no empty ids, one edge per device, positions
    // only for placed devices (phones in hundredths, at least 0.06 off the
    // middle; computers derived from their offset), placed computers chosen.
    ArranjoDasBordas(std::map<DragSide, std::string> lugares,
                     std::map<std::string, double> posicoes, std::set<std::string> escolhidos,
                     std::map<std::string, Computador> computadores, const Paredes& paredes);

    // The first edge, in the order left, right, top, bottom, holding the device.
    std::optional<DragSide> ladoDe(const std::string& id) const;

    std::optional<std::string> destino(DragSide lado, const std::vector<Alvo>& alvos,
                                       const std::optional<std::string>& ultimo) const;
    bool segura(const std::string& id, const std::vector<Alvo>& alvos) const;
    bool ehComputador(const std::string& id, const std::vector<Alvo>& alvos) const;
    int semBordaContagem(const std::vector<Alvo>& alvos) const;
    bool lembrar(const std::string& computador);
    // A device launched a drag that left its screen through `side`: a phone
    // nobody placed learns it sits at our opposite edge.
    void chegou(const std::string& de, DragSide side, const std::vector<Alvo>& alvos);
    void mover(const std::string& id, DragSide lado);
    ArranjoDasBordas so(const std::set<std::string>& com) const;
    Retrato retrato() const;
    std::vector<Espelho> desfazer(const Retrato& para, const std::set<DragSide>& bordasPintadas,
                                  const Paredes& paredes);

    // ---- computers along a wall ----
    static double normalizarComputador(double posicao, double ladoMm,
                                       std::optional<double> ladoDoParMm, bool ima);
    void parede(const Paredes& paredes);
    void refazerPosicao(const std::string& id, const Paredes& paredes);
    double posicao(const std::string& id, DragSide lado) const;
    std::optional<Espelho> mensagem(const std::string& para, const Paredes& paredes) const;
    std::map<std::string, EstadoDoComputador> estadoDosComputadores() const;
    std::vector<Espelho> espelhosDaDecisao(const std::map<std::string, EstadoDoComputador>& antes,
                                           const Paredes& paredes);
    std::vector<Espelho> mudouACor(DragSide lado, const Paredes& paredes);
    Recebido aplicarEspelho(const std::string& de, const DragArrangePayload& carga,
                            const std::string& eu, const std::vector<Alvo>& alvos,
                            const Paredes& paredes);

    // ---- stored form ----
    // Compact JSON with sorted keys; "{}" when a number cannot be written.
    std::string json() const;
    // Lenient member by member; no value only when the text is no JSON object.
    static std::optional<ArranjoDasBordas> deJson(std::string_view texto, const Paredes& paredes);
    static ArranjoDasBordas ler(const Defaults& defaults, const Paredes& paredes);
    void gravar(Defaults& defaults) const;

    friend bool operator==(const ArranjoDasBordas&, const ArranjoDasBordas&) = default;
};

// Hundredths, halves away from zero, never negative zero.
double emCentesimos(double valor);
// The length of a screen along an edge: its width for top and bottom.
double comprimentoAoLongo(DragSide lado, const DragScreen& tela);

}  // namespace quorveline
