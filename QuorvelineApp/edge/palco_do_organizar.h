#pragma once

// The arrangement window's stage as numbers: a drawn computer screen in the
// middle, one drop zone beside each of its edges, a tray below for devices
// without an edge, and where each device figure, bar and stroke goes. Stage
// coordinates: origin at the top-left corner, y grows downwards, units are
// device-independent pixels; the stage is 660 tall, taller by a row of the
// tray for each row past the first. Pure values, no drawing.

#include <optional>
#include <string_view>
#include <vector>

#include "QuorvelineCore/protocol/edge_vocabulary.h"
#include "QuorvelineCore/protocol/platform.h"

namespace quorveline {

struct PontoDoPalco {
    double x = 0;
    double y = 0;
    friend bool operator==(const PontoDoPalco&, const PontoDoPalco&) = default;
};

struct RetanguloDoPalco {
    double x = 0;
    double y = 0;
    double largura = 0;
    double altura = 0;

    double maxX() const { return x + largura; }
    double maxY() const { return y + altura; }
    bool contem(PontoDoPalco p) const {
        return p.x >= x && p.x <= maxX() && p.y >= y && p.y <= maxY();
    }
    friend bool operator==(const RetanguloDoPalco&, const RetanguloDoPalco&) = default;
};

enum class TipoDoAparelho { celular, tablet, mac, pc };

// The figure's size: the body, and under a computer's body its base (a
// notebook's bar, or a desktop's neck and foot).
struct MedidasDaFigura {
    double largura = 0;
    double alturaDoCorpo = 0;
    double alturaTotal = 0;
    double raio = 0;
    double ladoDoLogo = 0;
    friend bool operator==(const MedidasDaFigura&, const MedidasDaFigura&) = default;
};

MedidasDaFigura medidasDa(TipoDoAparelho tipo);

// Computers by platform; a phone or tablet by its screen's shorter side (100 mm
// and up is a tablet) or, without a known screen, by "tab" or "pad" in its name.
TipoDoAparelho tipoDoAparelhoDe(Platform plataforma, std::string_view nome,
                                const std::optional<DragScreen>& tela);

// How the tray lays out its figures: in as many columns as its width takes,
// 150 apart while they all fit so, closer when that makes one row of them, in
// rows past that. Figures stay whole and at their size; each name's label is
// as wide as its column leaves.
struct BandejaDoPalco {
    int colunas = 1;
    int linhas = 1;
    double passo = 150;
    double larguraDoRotulo = 140;
    friend bool operator==(const BandejaDoPalco&, const BandejaDoPalco&) = default;
};

struct PalcoDoOrganizar {
    // The stage's height with one row in the tray.
    static constexpr double altura = 660;
    // Figures in the tray are at least this far apart (the widest figure and a
    // gap), and each further row of them this far below the one above.
    static constexpr double passoMinimoNaBandeja = 112;
    static constexpr double passoEntreLinhas = 130;
    static constexpr double linhaDaBandeja = 508;
    // A press becomes a carry past this distance.
    static constexpr double limiarDoArrasto = 3;

    // An edge of the screen, or the tray (no side).
    struct Zona {
        std::optional<DragSide> lado;
        static Zona borda(DragSide l) { return {l}; }
        static Zona bandeja() { return {}; }
        bool ehBandeja() const { return !lado.has_value(); }
        friend bool operator==(const Zona&, const Zona&) = default;
    };

    double largura = 0;
    bool computadorEhNotebook = false;

    double centro() const { return largura / 2; }

    // No zone over the screen itself; the rest above the tray line is cut in
    // four by the screen's diagonals (a point on a diagonal is left or right).
    std::optional<Zona> zona(PontoDoPalco p) const;
    RetanguloDoPalco tela() const;
    // The coloured stroke inside one edge of the screen.
    RetanguloDoPalco traco(DragSide lado) const;
    // The bar beside the screen that marks where along the edge the device
    // sits; `posicao` −0.5…0.5, clamped, and a value that is not finite is 0.
    RetanguloDoPalco barra(DragSide lado, double posicao) const;
    RetanguloDoPalco zonaDeSoltar(DragSide lado) const;
    // The stand or notebook base under the screen, top to bottom; the last
    // piece has its bottom corners rounded.
    std::vector<RetanguloDoPalco> base() const;
    // The line that separates the tray (its width may be 0).
    RetanguloDoPalco linhaDaBandejaDesenhada() const;

    // Top-left corner of a device figure.
    PontoDoPalco figuraNaBorda(DragSide lado, TipoDoAparelho tipo,
                               std::optional<double> posicao) const;
    BandejaDoPalco bandeja(int quantos) const;
    PontoDoPalco figuraNaBandeja(TipoDoAparelho tipo, int indice, int quantos) const;
    // The stage's height with `quantos` devices in the tray.
    double alturaCom(int quantos) const;
    static PontoDoPalco figuraLevada(TipoDoAparelho tipo, PontoDoPalco ponteiro);
    // Offset of the 140-wide name label from the figure's corner; it grows away
    // from the screen for a figure on the left or right edge.
    static PontoDoPalco rotulo(TipoDoAparelho tipo, std::optional<DragSide> lado, bool levado);
    static constexpr double larguraDoRotulo = 140;
    // Where along the edge a drop point lies; not clamped.
    double posicaoAoLongo(DragSide lado, PontoDoPalco p) const;

    friend bool operator==(const PalcoDoOrganizar&, const PalcoDoOrganizar&) = default;
};

// What releasing a carried device does.
enum class Soltura { nada, colocar, recusar, tirar };

// `tinhaBorda`: the device sat at an edge; `computadorSemEscolha`: a computer
// the arrangement remembers whose place the user never chose; `aceita`: the
// device may take the zone's edge.
Soltura decidirSoltura(const std::optional<PalcoDoOrganizar::Zona>& zona, bool tinhaBorda,
                       bool computadorSemEscolha, bool aceita);

}  // namespace quorveline
