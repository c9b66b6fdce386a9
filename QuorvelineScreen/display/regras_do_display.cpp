/*
 * Works out a virtual display's serial, pixel size, name, storage key and position without asking
 * the X server anything. Nothing is kept between calls, so they can run in any order. Only the
 * size rule refuses its input here, by throwing.
 */
#include "QuorvelineScreen/display/regras_do_display.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "QuorvelineScreen/host/eventos.h"
#include "QuorvelineScreen/host/tela_contratos.h"

namespace quorveline {

namespace {

bool ladoValido(std::int64_t lado) {
    return lado >= menorLadoEmPixels && lado <= maiorLadoEmPixels;
}

[[noreturn]] void recusar(std::int64_t largura, std::int64_t altura) {
    throw FalhaDeTela::display("tamanho fora da faixa: " + std::to_string(largura) + "x" +
                               std::to_string(altura));
}

}  // namespace

std::uint32_t serialDoDisplay(std::string_view deviceId) {
    std::uint32_t h = 2166136261u;
    for (const char c : deviceId) {
        // The cast keeps a byte above 0x7F from being sign-extended where char is signed, which
        // would change the hash.
        h ^= static_cast<std::uint8_t>(c);
        h *= 16777619u;
    }
    return h <= 1 ? 1 : h;
}

std::uint32_t serialAlternativo(std::uint32_t serial) {
    // Flipping the bit of 1 would give 0, hence 2. The pairing is not symmetric: 1 gives 2, but 2
    // gives 3.
    return serial == 1 ? 2 : serial ^ 1u;
}

PixelsDoDisplay pixelsDoDisplay(std::int64_t largura, std::int64_t altura) {
    // Checked before any conversion: a tablet's hello only promises positive sides.
    if (!ladoValido(largura) || !ladoValido(altura))
        recusar(largura, altura);
    const double w = static_cast<double>(largura);
    const double h = static_cast<double>(altura);
    const double f = 1920.0 / w;
    const double g = 1080.0 / h;
    // The larger factor wins, so both minimums hold: 1280x800 has 1.5 and 1.35 and becomes
    // 1920x1200.
    double s = 1;
    if (f >= 1)
        s = std::max(f, g);
    else if (g >= 1)
        s = g;
    double lw = w;
    double lh = h;
    if (s != 1) {
        lw = std::ceil(s * w);
        lh = std::ceil(s * h);
    }
    // A narrow stream passes the first check and fails here: 100x1000 scales by 19.2 to a height
    // of 19200.
    if (lw > static_cast<double>(maiorLadoEmPixels) || lh > static_cast<double>(maiorLadoEmPixels))
        recusar(largura, altura);
    // Rounds down to even, after the ceil: 1366x768 scales to 1921x1080 and ends as 1920x1080.
    const auto par = [](double v) { return (static_cast<std::int64_t>(v) / 2) * 2; };
    return {par(lw), par(lh)};
}

std::string nomeDoDisplay(std::string_view modelo) {
    std::string texto = textoDoAparelho(modelo);
    // Cut at 64 characters, never inside a UTF-8 sequence.
    std::size_t caracteres = 0;
    std::size_t corte = texto.size();
    for (std::size_t i = 0; i < texto.size(); ++i) {
        // Counts only bytes that start a character, so the cut falls where the 65th begins.
        if ((static_cast<unsigned char>(texto[i]) & 0xC0) != 0x80) {
            if (caracteres == 64) {
                corte = i;
                break;
            }
            ++caracteres;
        }
    }
    texto.resize(corte);
    return "Quorveline Screen \u2013 " + texto;
}

std::string chaveDoArranjo(std::uint32_t serial) {
    char texto[32];
    std::snprintf(texto, sizeof texto, "screen.arranjo.0x%08X", serial);
    return texto;
}

Ponto origem(ScreenPlacement posicao, double largura, const Retangulo& principal,
             std::span<const Retangulo> outras) {
    std::vector<Retangulo> todos(outras.begin(), outras.end());
    if (todos.empty())
        todos.push_back(principal);
    Ponto p;
    p.y = principal.y;
    if (posicao == ScreenPlacement::right) {
        // With displays spanning 0 to 3840, right gives 3840; left, for a width of 1280, gives
        // -1280.
        p.x = todos.front().maxX();
        for (const auto& r : todos)
            p.x = std::max(p.x, r.maxX());
    } else {
        p.x = todos.front().x;
        for (const auto& r : todos)
            p.x = std::min(p.x, r.x);
        p.x -= largura;
    }
    return p;
}

}  // namespace quorveline
