// A still screen in the self-test: the synthetic source going still on a page
// of text, the PSNR by bands of rows, and the verdict on the frames that show
// the page.
#include <gtest/gtest.h>

#include <algorithm>

#include "QuorvelineCore/screen/screen_records.h"
#include "QuorvelineScreen/sondas/fonte_sintetica.h"
#include "QuorvelineScreen/sondas/veredito_da_tela_parada.h"

namespace quorveline {
namespace {

TEST(FonteSinteticaParada, MostraAPaginaUmaVezEDepoisNadaNovo) {
    FonteSintetica fonte(320, 180, 60, true);
    fonte.ficarParadaApos(3);
    std::vector<std::pair<std::int64_t, std::vector<std::uint8_t>>> entregues;
    fonte.definirEntrega(
        [&](CaixaDeImagem img, std::int64_t t) { entregues.emplace_back(t, img.valor->y); });
    for (std::int64_t t = 10; t <= 80; t += 10)
        fonte.passo(t);
    ASSERT_EQ(entregues.size(), 4u);
    ImagemNV12 pagina(320, 180);
    desenharPaginaDeTexto(pagina);
    EXPECT_EQ(entregues[3].first, 40);
    EXPECT_EQ(entregues[3].second, pagina.y);
    // Text: mostly page, some ink, nothing else.
    const auto tinta = std::count(pagina.y.begin(), pagina.y.end(), 30);
    const auto papel = std::count(pagina.y.begin(), pagina.y.end(), 235);
    EXPECT_EQ(tinta + papel, static_cast<std::ptrdiff_t>(pagina.y.size()));
    EXPECT_GT(tinta, static_cast<std::ptrdiff_t>(pagina.y.size() / 25));
    // Every time at or after the page's shows the page; before it, nothing.
    EXPECT_FALSE(fonte.imagemParada(39));
    for (const std::int64_t t : {40, 41, 1'000'000})
        EXPECT_EQ(fonte.imagemParada(t), pagina.y) << t;
    // The pattern's pictures are kept as before, handed out once.
    EXPECT_TRUE(fonte.original(30));
    EXPECT_FALSE(fonte.original(40));
}

TEST(FonteSinteticaParada, PaginaCabeEmQualquerTamanho) {
    for (const auto& [l, a] :
         {std::pair<std::int64_t, std::int64_t>{16, 16}, {34, 46}, {1920, 1080}}) {
        ImagemNV12 img(l, a);
        desenharPaginaDeTexto(img);
        EXPECT_EQ(img.y.size(), static_cast<std::size_t>(l * a));
    }
}

TEST(PsnrPorFaixas, UmaFaixaBorradaApareceNaPiorFaixa) {
    constexpr std::int64_t l = 64, a = 64;
    std::vector<std::uint8_t> original(l * a);
    for (std::size_t i = 0; i < original.size(); ++i)
        original[i] = static_cast<std::uint8_t>((i * 37) % 251);
    EXPECT_EQ(medirPsnrPorFaixas(original, original, l, a).total, 99);
    EXPECT_EQ(medirPsnrPorFaixas(original, original, l, a).piorFaixa, 99);
    // Rows 16..31 off by 20, the rest exact: one band of four is bad.
    auto borrada = original;
    for (std::int64_t i = 16 * l; i < 32 * l; ++i)
        borrada[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(original[static_cast<std::size_t>(i)] ^ 20);
    const auto m = medirPsnrPorFaixas(borrada, original, l, a);
    EXPECT_LT(m.piorFaixa, m.total - 5);
    // A short plane measures nothing.
    EXPECT_EQ(medirPsnrPorFaixas(std::span(original).first(100), original, l, a).total, 0);
}

TEST(VereditoDaTelaParada, PrimeiroQuadroDaAPaginaEORefrescoNaoPodeSerPior) {
    using Q = VereditoDaTelaParada::Quadro;
    constexpr std::uint16_t p = 0;
    constexpr std::uint16_t refresco = ScreenFrameFlag::key | ScreenFrameFlag::refresh;
    const auto q = [](std::uint32_t id, std::uint16_t flags, double total, double faixa) {
        return Q{id, flags, 1000, {total, faixa}};
    };
    struct Caso {
        const char* nome;
        std::vector<Q> quadros;
        std::vector<std::string> falhasComecam;
    };
    const std::vector<Caso> casos{
        {"refresco melhor", {q(30, p, 45, 40), q(31, refresco, 60, 55)}, {}},
        {"refresco meio dB abaixo", {q(30, p, 45, 40), q(31, refresco, 44.5, 39.5)}, {}},
        {"refresco borrado",
         {q(30, p, 45, 40), q(31, refresco, 23, 19.5)},
         {"quadro #31", "quadro #31"}},
        {"faixa borrada num total bom",
         {q(30, p, 45, 40), q(31, refresco, 45, 30)},
         {"quadro #31 flags=3 bytes=1000 psnr=45.00 dB pior_faixa=30.00 dB com uma faixa"}},
        {"pior depois do refresco",
         {q(30, p, 45, 40), q(31, refresco, 50, 45), q(32, p, 44, 40)},
         {"quadro #32"}},
        {"sem refresco", {q(30, p, 45, 40), q(31, p, 46, 41)}, {"sem o quadro de refresco"}},
        // Both past what can be seen: the figures no longer rank them.
        {"ambos sem diferença visível", {q(30, p, 76.9, 70), q(31, refresco, 72.4, 50.2)}, {}},
        {"abaixo do que se vê",
         {q(30, p, 76.9, 70), q(31, refresco, 49.4, 49.4)},
         {"quadro #31", "quadro #31"}},
        {"key sem a marca de refresco",
         {q(30, p, 45, 40), q(31, ScreenFrameFlag::key, 46, 41)},
         {"sem o quadro de refresco"}},
        // The page's first picture was dropped: the refresh is the first.
        {"só o refresco", {q(31, refresco, 50, 45)}, {}},
        {"nada", {}, {"nenhum quadro mostrou a imagem parada"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        VereditoDaTelaParada v;
        for (const auto& x : c.quadros)
            v.registrar(x);
        const auto falhas = v.falhas();
        ASSERT_EQ(falhas.size(), c.falhasComecam.size()) << ::testing::PrintToString(falhas);
        for (std::size_t i = 0; i < falhas.size(); ++i)
            EXPECT_EQ(falhas[i].rfind(c.falhasComecam[i], 0), 0u) << falhas[i];
        EXPECT_EQ(v.registrados(), static_cast<std::int64_t>(c.quadros.size()));
    }
}

}  // namespace
}  // namespace quorveline
