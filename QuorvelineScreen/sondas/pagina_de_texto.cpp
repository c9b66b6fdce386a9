#include "QuorvelineScreen/sondas/pagina_de_texto.h"

#include <algorithm>

namespace quorveline {

void desenharPaginaDeTexto(ImagemNV12& imagem) {
    constexpr std::int64_t alturaDaLinha = 20;
    constexpr std::int64_t larguraDaLetra = 9;
    constexpr std::int64_t margem = 12;
    const std::int64_t largura = imagem.largura;
    const std::int64_t altura = imagem.altura;
    std::fill(imagem.uv.begin(), imagem.uv.end(), std::uint8_t{128});
    std::fill(imagem.y.begin(), imagem.y.end(), std::uint8_t{235});
    for (std::int64_t topo = margem; topo + alturaDaLinha <= altura - margem;
         topo += alturaDaLinha) {
        const std::int64_t linha = topo / alturaDaLinha;
        // Lines end at different places, as paragraphs do.
        const auto hLinha = static_cast<std::uint32_t>(linha * 2654435761u);
        const std::int64_t fim = largura - margem - static_cast<std::int64_t>(hLinha % 97) * 4;
        for (std::int64_t x0 = margem; x0 + larguraDaLetra <= fim; x0 += larguraDaLetra) {
            const auto h =
                static_cast<std::uint32_t>((x0 / larguraDaLetra) * 7919 + linha * 104729) *
                2654435761u;
            // About one cell in seven is the space between words.
            if ((h >> 29) == 0)
                continue;
            // A glyph of one-pixel strokes on a 7x12 cell: up to three
            // columns and three rows of ink picked by the hash.
            for (std::int64_t dy = 0; dy < 12; ++dy) {
                std::uint8_t* p = imagem.y.data() + (topo + 4 + dy) * largura + x0;
                for (std::int64_t dx = 0; dx < 7; ++dx) {
                    const bool coluna =
                        (dx == 0 && (h & 1)) || (dx == 3 && (h & 2)) || (dx == 6 && (h & 4));
                    const bool linhaDeTinta =
                        (dy == 0 && (h & 8)) || (dy == 5 && (h & 16)) || (dy == 11 && (h & 32));
                    const bool diagonal = (h & 64) && dx == dy / 2;
                    if (coluna || linhaDeTinta || diagonal)
                        p[dx] = 30;
                }
            }
        }
    }
}

}  // namespace quorveline
