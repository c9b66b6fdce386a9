/*
 * Holds the probes' rules that need neither Qt nor X: output text, scale checks, the target grid,
 * gesture events and the touch verdict. The grid serves both sides of the touch probe, giving the
 * sender its aiming points and the view its hit test. Keep both on this one geometry, or correct
 * clicks will be counted as misses.
 */
#include "QuorvelineScreen/sondas/regras_das_sondas.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "QuorvelineScreen/display/regras_do_display.h"

namespace quorveline::SondasDeTela {

// Creation and the later presence check both use this serial, so the probe finds the display it
// made.
std::uint32_t serialDaSonda() {
    return serialDoDisplay(deviceIdDaSonda);
}

void emitir(const std::string& texto) {
    std::fwrite(texto.data(), 1, texto.size(), stdout);
    std::fputc('\n', stdout);
    // Flushed per line, so a program reading through a pipe sees each step as it happens.
    std::fflush(stdout);
}

std::string numeroCurto(double v) {
    char texto[64];
    const auto r = std::to_chars(texto, texto + sizeof texto, v);
    std::string s(texto, r.ptr);
    // Adds ".0" to whole numbers only: 1920 becomes "1920.0", while 0.5, 1e+20, inf and nan stay
    // as they are.
    if (s.find_first_of(".einfa") == std::string::npos)
        s += ".0";
    return s;
}

std::string textoDoRetangulo(const Retangulo& r) {
    return "(" + numeroCurto(r.x) + ", " + numeroCurto(r.y) + ", " + numeroCurto(r.largura) + ", " +
           numeroCurto(r.altura) + ")";
}

std::string textoDoPonto(const Ponto& p) {
    return "(" + numeroCurto(p.x) + ", " + numeroCurto(p.y) + ")";
}

std::string umaCasa(double v) {
    char texto[64];
    std::snprintf(texto, sizeof texto, "%.1f", v);
    return texto;
}

// The content scale is expected to be stream width over display width: 1920 over 1920 is 1, and
// 1280 over 2560 is 0.5. A display width of zero or less can never give "1x".
std::string palavraDaEscala(double escala, double conteudo, std::int64_t larguraDoFluxo,
                            std::int64_t pixelsDoDisplay) {
    const bool escalaCerta = std::fabs(escala - escalaEsperada) < 0.001;
    const bool conteudoCerto =
        pixelsDoDisplay > 0 &&
        std::fabs(conteudo - static_cast<double>(larguraDoFluxo) /
                                 static_cast<double>(pixelsDoDisplay)) < 0.01;
    return escalaCerta && conteudoCerto ? "1x" : "nao-1x";
}

std::optional<std::string> problemaDeEscala(double pixelsPorPonto) {
    if (std::fabs(pixelsPorPonto - escalaEsperada) > 0.001)
        return "escala " + numeroCurto(pixelsPorPonto) + " em vez de 1.0";
    return std::nullopt;
}

// Targets are numbered row by row and fill the middle 40% of their cell, with a 30% margin on each
// side. In a 1920x1200 window target 55 starts at (1017.6, 636) and measures 76.8x48.
Retangulo GradeDeAlvos::alvo(int i) const {
    const double cw = largura_ / colunas;
    const double ch = altura_ / linhas;
    const int coluna = i % colunas;
    const int linha = i / colunas;
    return {cw * coluna + 0.3 * cw, ch * linha + 0.3 * ch, 0.4 * cw, 0.4 * ch};
}

Ponto GradeDeAlvos::centro(int i) const {
    const Retangulo r = alvo(i);
    return {r.x + r.largura / 2, r.y + r.altura / 2};
}

// A point in the margin between targets gives none, which the view counts as outside.
std::optional<int> GradeDeAlvos::alvoEm(Ponto p) const {
    for (int i = 0; i < total; ++i)
        if (alvo(i).contem(p.x, p.y))
            return i;
    return std::nullopt;
}

// Maps a position to 0..65535 across the display: 96 on a 1920-wide display at origin 0 is
// 3276.75, rounded to 3277. Points beyond the edges are clamped before the cast, and a size that
// is not positive gives 0.
std::uint16_t coordenadaDoToque(double v, double origem, double tamanho) {
    if (!(tamanho > 0))
        return 0;
    const double bruto = std::round((v - origem) / tamanho * 65535.0);
    return static_cast<std::uint16_t>(std::clamp(bruto, 0.0, 65535.0));
}

ScreenInputEvent eventoDaSonda(GestoDaSonda gesto, Ponto p, const Retangulo& limites) {
    ScreenInputEvent e;
    e.version = ScreenInputEvent::currentVersion;
    e.button = ScreenInputButton::left;
    e.x = coordenadaDoToque(p.x, limites.x, limites.largura);
    e.y = coordenadaDoToque(p.y, limites.y, limites.altura);
    switch (gesto) {
        case GestoDaSonda::mover:
            e.action = ScreenInputAction::move;
            break;
        case GestoDaSonda::descer:
            e.action = ScreenInputAction::down;
            break;
        case GestoDaSonda::soltar:
            e.action = ScreenInputAction::up;
            break;
        case GestoDaSonda::arrastar:
            e.action = ScreenInputAction::drag;
            break;
        // Scrolling replaces the default left button with none and marks the two-finger gesture.
        case GestoDaSonda::rolar:
            e.action = ScreenInputAction::scroll;
            e.button = ScreenInputButton::none;
            e.flags = ScreenInputFlag::twoFingers;
            e.dy = 160;
            break;
        case GestoDaSonda::fimDaRolagem:
            e.action = ScreenInputAction::scrollEnd;
            break;
    }
    return e;
}

int ContagemDoToque::acertos() const {
    // Counts targets clicked exactly once, so a double count is as wrong as a miss.
    return static_cast<int>(std::count(cliques.begin(), cliques.end(), 1));
}

// The phase count is printed but plays no part in the verdict. The scroll total must be positive,
// so scrolling the wrong way fails.
bool ContagemDoToque::passou() const {
    return acertos() == GradeDeAlvos::total && fora == 0 && arrastos >= 10 && rolagemY > 0;
}

std::string ContagemDoToque::linha() const {
    return "sonda toque acertos=" + std::to_string(acertos()) +
           "/100 fora=" + std::to_string(fora) + " arrastos=" + std::to_string(arrastos) +
           " rolagem_y=" + umaCasa(rolagemY) + " fases=" + std::to_string(fases);
}

}  // namespace quorveline::SondasDeTela
