/*
 * Turns the arrangement window's width, base shape and device kinds into coordinates, and turns
 * pointer positions back into edges, positions along them and drop outcomes. Drawing and hit
 * testing share the fixed screen geometry below, measured from the horizontal centre, so only the
 * width moves things sideways. A drop typically goes from zona to posicaoAoLongo and
 * decidirSoltura, while figuraNaBorda and barra map a stored position back to the stage. Nothing
 * here keeps state between calls.
 */
#include "QuorvelineApp/edge/palco_do_organizar.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace quorveline {

namespace {

// The screen: 280 × 176 centred at (c, 240).
constexpr double kTelaY = 152;
// These values are tied by hand: the halves must match 280 and 176, and the top is 240 − 88 = 152.
// Literals further down depend on them too, such as 328, the screen's bottom (152 + 176).
constexpr double kMeiaLargura = 140;
constexpr double kMeiaAltura = 88;
constexpr double kMeioY = 240;
constexpr double kLargura = 280;
constexpr double kAltura = 176;

// The finite test comes first because clamp would return NaN unchanged and spoil every coordinate
// computed from it.
double limitada(double posicao) {
    if (!std::isfinite(posicao))
        return 0;
    return std::clamp(posicao, -0.5, 0.5);
}

// Only the name is lowered, so the fragment must be passed in lower case. The unsigned char
// parameter matters: tolower is undefined for negative values, which bytes of accented text can
// be.
bool contemSemCaixa(std::string_view nome, std::string_view trecho) {
    std::string baixo(nome);
    std::ranges::transform(baixo, baixo.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return baixo.find(trecho) != std::string::npos;
}

}  // namespace

// A computer's total height exceeds its body by the base: 68 − 62 = 6 for mac and 76 − 64 = 12 for
// pc. Phones and tablets have equal heights.
MedidasDaFigura medidasDa(TipoDoAparelho tipo) {
    switch (tipo) {
        case TipoDoAparelho::celular:
            return {46, 88, 88, 11, 22};
        case TipoDoAparelho::tablet:
            return {72, 98, 98, 10, 26};
        case TipoDoAparelho::mac:
            return {100, 62, 68, 6, 24};
        case TipoDoAparelho::pc:
            return {100, 64, 76, 5, 24};
    }
    // Reached only by a value outside the enum; it falls back to the phone's measures.
    return {46, 88, 88, 11, 22};
}

// The name is consulted only when the screen is unknown. Taking the shorter side makes orientation
// irrelevant: 70 × 150 mm and 150 × 70 mm are both phones.
TipoDoAparelho tipoDoAparelhoDe(Platform plataforma, std::string_view nome,
                                const std::optional<DragScreen>& tela) {
    if (plataforma == Platform::macos)
        return TipoDoAparelho::mac;
    if (plataforma == Platform::windows)
        return TipoDoAparelho::pc;
    if (tela)
        return std::min(tela->widthMm, tela->heightMm) >= 100 ? TipoDoAparelho::tablet
                                                              : TipoDoAparelho::celular;
    return contemSemCaixa(nome, "tab") || contemSemCaixa(nome, "pad") ? TipoDoAparelho::tablet
                                                                      : TipoDoAparelho::celular;
}

// The tray is tested first and spans the full width. Above it, offsets are scaled by the screen's
// half sizes before comparison, which makes the dividing lines its diagonals. With dx = 160 and dy
// = 90, 1.02 is below 1.14, so the zone is right; with dx = 140 and dy = 100, 1.14 is above 1, so
// it is bottom.
std::optional<PalcoDoOrganizar::Zona> PalcoDoOrganizar::zona(PontoDoPalco p) const {
    if (p.y >= linhaDaBandeja)
        return Zona::bandeja();
    const double dx = p.x - centro();
    const double dy = p.y - kMeioY;
    if (std::abs(dy) <= kMeiaAltura && std::abs(dx) <= kMeiaLargura)
        return std::nullopt;
    if (std::abs(dy) / kMeiaAltura <= std::abs(dx) / kMeiaLargura)
        return Zona::borda(dx >= 0 ? DragSide::right : DragSide::left);
    return Zona::borda(dy < 0 ? DragSide::top : DragSide::bottom);
}

RetanguloDoPalco PalcoDoOrganizar::tela() const {
    return {centro() - kMeiaLargura, kTelaY, kLargura, kAltura};
}

// Strokes lie within the screen's rectangle and stop 12 short of each corner.
RetanguloDoPalco PalcoDoOrganizar::traco(DragSide lado) const {
    const RetanguloDoPalco s = tela();
    switch (lado) {
        case DragSide::top:
            return {s.x + 12, s.y, kLargura - 24, 2.5};
        case DragSide::bottom:
            return {s.x + 12, s.maxY() - 2.5, kLargura - 24, 2.5};
        case DragSide::left:
            return {s.x, s.y + 12, 2.5, kAltura - 24};
        case DragSide::right:
            return {s.maxX() - 2.5, s.y + 12, 2.5, kAltura - 24};
    }
    return {};
}

RetanguloDoPalco PalcoDoOrganizar::barra(DragSide lado, double posicao) const {
    const double p = limitada(posicao);
    const double c = centro();
    switch (lado) {
        case DragSide::top:
            return {c + p * kLargura - 40, 149, 80, 3};
        case DragSide::bottom:
            return {c + p * kLargura - 40, computadorEhNotebook ? 338.0 : 348.0, 80, 3};
        case DragSide::left:
            return {c - 143, std::round(p * kAltura + kMeioY - 34), 3, 68};
        case DragSide::right:
            return {c + 140, std::round(p * kAltura + kMeioY - 34), 3, 68};
    }
    return {};
}

// Each rectangle is 112 deep and starts 8 away from the screen or its base. zona does not use
// these rectangles, so a release outside them can still count for an edge.
RetanguloDoPalco PalcoDoOrganizar::zonaDeSoltar(DragSide lado) const {
    const double c = centro();
    switch (lado) {
        case DragSide::top:
            return {c - 140, 32, 280, 112};
        case DragSide::bottom:
            return {c - 140, computadorEhNotebook ? 346.0 : 356.0, 280, 112};
        case DragSide::left:
            return {c - 260, 152, 112, 176};
        case DragSide::right:
            return {c + 148, 152, 112, 176};
    }
    return {};
}

// Pieces start at the screen's bottom, 328, and end at 338 for a notebook or 348 for a stand. The
// bottom offsets in barra, zonaDeSoltar and figuraNaBorda assume those two ends.
std::vector<RetanguloDoPalco> PalcoDoOrganizar::base() const {
    const double c = centro();
    if (computadorEhNotebook)
        return {{c - 162, 328, 324, 10}};
    return {{c - 18, 328, 36, 14}, {c - 64, 342, 128, 6}};
}

RetanguloDoPalco PalcoDoOrganizar::linhaDaBandejaDesenhada() const {
    return {18, linhaDaBandeja, std::max(largura - 36, 0.0), 1};
}

// Leaves 26 between the figure and the screen, or its base at the bottom. On the sides the figure
// is centred on the position: a phone at 0 has its top at 240 − 44 = 196. A missing position means
// the middle.
PontoDoPalco PalcoDoOrganizar::figuraNaBorda(DragSide lado, TipoDoAparelho tipo,
                                             std::optional<double> posicao) const {
    const MedidasDaFigura m = medidasDa(tipo);
    const double p = limitada(posicao.value_or(0));
    const double c = centro();
    switch (lado) {
        case DragSide::left:
            return {c - (m.largura + 166), std::round(p * kAltura + kMeioY - m.alturaTotal / 2)};
        case DragSide::right:
            return {c + 166, std::round(p * kAltura + kMeioY - m.alturaTotal / 2)};
        case DragSide::top:
            return {c + p * kLargura - m.largura / 2, std::round(126 - m.alturaTotal)};
        case DragSide::bottom:
            return {c + p * kLargura - m.largura / 2, computadorEhNotebook ? 364.0 : 374.0};
    }
    return {};
}

BandejaDoPalco PalcoDoOrganizar::bandeja(int quantos) const {
    // The tray's width between its line's ends.
    const double util = std::max(largura - 36, passoMinimoNaBandeja);
    // At a width of 720 the usable 684 takes 6 columns. Seven devices then need 2 rows of at most
    // 4, while five fit one row. The ceiling divisions give 0 for no devices, so both counts are
    // raised to 1.
    const int cabem = std::max(1, int(util / passoMinimoNaBandeja));
    BandejaDoPalco b;
    b.linhas = std::max(1, (quantos + cabem - 1) / cabem);
    // The rows share the devices evenly, the first ones full.
    b.colunas = std::max(1, (quantos + b.linhas - 1) / b.linhas);
    // Columns spread to at most 150. Five at width 720 stand 136.8 apart, and their labels shrink
    // to 128.8 to keep a gap of 8.
    b.passo = std::min(150.0, util / b.colunas);
    b.larguraDoRotulo = std::min(larguraDoRotulo, b.passo - 8);
    return b;
}

// Expects indice from 0 to quantos − 1, filled row by row. With seven phones at width 720, index 4
// opens a second row of three: x = 360 − 150 − 23 = 187 and y = 590 − 44 − 8 + 130 = 668.
PontoDoPalco PalcoDoOrganizar::figuraNaBandeja(TipoDoAparelho tipo, int indice, int quantos) const {
    const MedidasDaFigura m = medidasDa(tipo);
    const BandejaDoPalco b = bandeja(quantos);
    const int linha = indice / b.colunas;
    const int coluna = indice % b.colunas;
    // The last row, when shorter, is centred as the others are.
    const int nestaLinha = std::min(b.colunas, quantos - linha * b.colunas);
    const double x = centro() + (coluna - (nestaLinha - 1) / 2.0) * b.passo - m.largura / 2;
    return {x, std::round(590 - m.alturaTotal / 2 - 8 + linha * passoEntreLinhas)};
}

double PalcoDoOrganizar::alturaCom(int quantos) const {
    return altura + (bandeja(quantos).linhas - 1) * passoEntreLinhas;
}

// Centres the carried figure on the pointer, wherever it was grabbed.
PontoDoPalco PalcoDoOrganizar::figuraLevada(TipoDoAparelho tipo, PontoDoPalco ponteiro) {
    const MedidasDaFigura m = medidasDa(tipo);
    return {ponteiro.x - m.largura / 2, std::round(ponteiro.y - m.alturaTotal / 2)};
}

// Starts from a centred label, −47 for a phone, then limits how far it reaches towards the screen
// to 20 past the figure: −20 on the right edge, 46 − 120 = −74 on the left. A 100-wide computer is
// already at −20 either way. At the top edge the label goes above the figure; a carried figure
// ignores its edge.
PontoDoPalco PalcoDoOrganizar::rotulo(TipoDoAparelho tipo, std::optional<DragSide> lado,
                                      bool levado) {
    const MedidasDaFigura m = medidasDa(tipo);
    double x = (m.largura - larguraDoRotulo) / 2;
    if (!levado && lado == DragSide::right)
        x = std::max(x, -20.0);
    else if (!levado && lado == DragSide::left)
        x = std::min(x, m.largura - 120);
    const double y = !levado && lado == DragSide::top ? -22 : m.alturaTotal + 6;
    return {x, y};
}

// Inverts the placement used by barra and figuraNaBorda: a point 70 right of the centre on a
// horizontal edge gives 70 / 280 = 0.25.
double PalcoDoOrganizar::posicaoAoLongo(DragSide lado, PontoDoPalco p) const {
    return horizontal(lado) ? (p.x - centro()) / kLargura : (p.y - kMeioY) / kAltura;
}

// Over the screen nothing happens. The tray ignores aceita and acts only if there is an edge to
// leave or a computer's place is still unchosen; otherwise a drop there changes nothing.
Soltura decidirSoltura(const std::optional<PalcoDoOrganizar::Zona>& zona, bool tinhaBorda,
                       bool computadorSemEscolha, bool aceita) {
    if (!zona)
        return Soltura::nada;
    if (zona->ehBandeja())
        return tinhaBorda || computadorSemEscolha ? Soltura::tirar : Soltura::nada;
    return aceita ? Soltura::colocar : Soltura::recusar;
}

}  // namespace quorveline
