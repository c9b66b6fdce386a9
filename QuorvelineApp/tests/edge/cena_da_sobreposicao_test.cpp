/*
 * Drives the overlay scene with explicit times and compares what it would show with worked-out
 * values. Calls such as acende, clarao, lanca, pousa and aviso change the layers; visual computes
 * a layer's look at a given time, while avancar applies due fades and removals. proximoPrazo gives
 * the next time avancar has work, and animando says whether something is moving. Positions are in
 * points with y growing upwards, and sizes given in millimetres are multiplied by the test
 * screen's 5 points per mm.
 */
#include "QuorvelineApp/edge/cena_da_sobreposicao.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quorveline {
namespace {

using enum DragSide;
using Cena = CenaDaSobreposicao;

// A 1000 × 500 point screen of 200 × 100 mm: 5 points per mm; the visible
// area ends 30 points below the top.
Cena::Geometria geometriaDeTeste() {
    return {TelaDoArrasto::medir(1000, 500, 200, 100), 0, 470};
}

TEST(CurvaDeTempoTest, SolvesTheCurveForEveryPointOnIt) {
    // valor takes elapsed time as a fraction and returns progress, so it must first solve the
    // curve's x for the parameter. Inputs outside 0 to 1 are held to the ends: -3 gives 0 and 7
    // gives 1.
    for (const CurvaDeTempo curva :
         {Cena::curvaDoVoo, Cena::curvaDaEntrada, CurvaDeTempo::saidaSuave(),
          CurvaDeTempo{0.9, 0.1, 0.1, 0.9}}) {
        EXPECT_DOUBLE_EQ(curva.valor(0), 0);
        EXPECT_NEAR(curva.valor(1), 1, 1e-6);
        EXPECT_NEAR(curva.valor(-3), 0, 1e-9);
        EXPECT_NEAR(curva.valor(7), 1, 1e-6);
    }
    // Points of the flight curve computed from its parametric form.
    const auto eixo = [](double a, double b, double s) {
        return 3 * (1 - s) * (1 - s) * s * a + 3 * (1 - s) * s * s * b + s * s * s;
    };
    // For each parameter s, the x coordinate goes in and the y coordinate must come out, with
    // control points at x 0.5 and 0.2, y 0 and 1.
    for (double s = 0.05; s < 1; s += 0.1)
        EXPECT_NEAR(Cena::curvaDoVoo.valor(eixo(0.5, 0.2, s)), eixo(0, 1, s), 1e-5) << s;
    EXPECT_DOUBLE_EQ(CurvaDeTempo::linear().valor(0.37), 0.37);
}

TEST(TrilhaTest, KeyValuesAtTheirKeyTimesThenTheModelValue) {
    const Trilha t = Trilha::chaves({0, 0.95, 0.5, 0}, {0, 0.15, 0.45, 1}, 10, 1);
    EXPECT_DOUBLE_EQ(t.em(10, 7), 0);
    EXPECT_NEAR(t.em(10.15, 7), 0.95, 1e-9);
    // 10.3 is halfway between the keys at 10.15 and 10.45, so the value is (0.95 + 0.5) / 2 =
    // 0.725.
    EXPECT_NEAR(t.em(10.3, 7), 0.725, 1e-9);
    EXPECT_NEAR(t.em(10.45, 7), 0.5, 1e-9);
    EXPECT_TRUE(t.ativa(10.99));
    // The end is exclusive: at 10 + 1 the track stops and the caller's own value, 7, shows.
    EXPECT_FALSE(t.ativa(11));
    EXPECT_DOUBLE_EQ(t.em(11, 7), 7);
    EXPECT_DOUBLE_EQ(Trilha{}.em(3, 7), 7);
}

TEST(PilhaDoArrastoTest, LaysCardsBackToFrontAndTheBadge) {
    const PilhaDoArrasto doze(12, 100, 80);
    ASSERT_EQ(doze.quantas, 3u);
    EXPECT_EQ(doze.cartas[0].indice, 2);
    EXPECT_NEAR(doze.cartas[0].x, 46, 1e-9);
    EXPECT_NEAR(doze.cartas[0].y, 34.5, 1e-9);
    EXPECT_NEAR(doze.cartas[1].x, 54.5, 1e-9);
    EXPECT_NEAR(doze.cartas[1].y, 37, 1e-9);
    EXPECT_NEAR(doze.cartas[1].rotacao, 4 * M_PI / 180, 1e-12);
    EXPECT_EQ(doze.cartas[2], (PilhaDoArrasto::Carta{0, 50, 40, 0}));
    ASSERT_TRUE(doze.selo);
    // The badge centre lies a fifth of its diameter inside the corner: 100 - 0.2 × 20 = 96 and 80
    // - 0.2 × 20 = 76.
    EXPECT_EQ(*doze.selo, (PilhaDoArrasto::Selo{96, 76, 20, "12"}));
    EXPECT_EQ(PilhaDoArrasto(5, 300, 300).selo->diametro, 36);
    // A total of 0 is treated as 1, and a single item has no badge.
    for (const std::int64_t total : {0, 1}) {
        const PilhaDoArrasto uma(total, 100, 80);
        EXPECT_EQ(uma.total, 1);
        EXPECT_EQ(uma.quantas, 1u);
        EXPECT_EQ(uma.cartas[0], (PilhaDoArrasto::Carta{0, 50, 40, 0}));
        EXPECT_FALSE(uma.selo);
    }
    const PilhaDoArrasto duas(2, 100, 80);
    EXPECT_EQ(duas.quantas, 2u);
    EXPECT_EQ(duas.cartas[0].indice, 1);
}

TEST(TelaDoArrastoTest, MeasuresMissingAndAbsurdSizes) {
    // With no usable physical size, 5 points per mm are assumed: 1512 / 5 = 302.4. Given sizes are
    // held to 1 to 2000 mm.
    EXPECT_EQ(TelaDoArrasto::medir(1512, 982, 0, -1).milimetros, (DragScreen{302.4, 196.4}));
    EXPECT_EQ(TelaDoArrasto::medir(1512, 982, 2500, 0.5).milimetros, (DragScreen{2000, 1}));
    const TelaDoArrasto t = TelaDoArrasto::medir(1000, 500, 200, 100);
    // The last field points inwards along the axis that leaves the wall, so it is -1 at right and
    // at top, where y is highest.
    EXPECT_EQ(t.entrada(left, 40), (ChegadaDoArrasto::Entrada{left, 0, 40, +1}));
    EXPECT_EQ(t.entrada(right, 40), (ChegadaDoArrasto::Entrada{right, 1000, 40, -1}));
    EXPECT_EQ(t.entrada(top, 40), (ChegadaDoArrasto::Entrada{top, 40, 500, -1}));
    EXPECT_EQ(t.entrada(bottom, 40), (ChegadaDoArrasto::Entrada{bottom, 40, 0, +1}));
}

TEST(CenaDaSobreposicaoTest, GlowKeepsItsColourWhileLitAndGoesDarkAfterFiveSeconds) {
    Cena cena(geometriaDeTeste());
    const TelaDoArrasto& tela = cena.geometria().tela;
    cena.acende(tela.entrada(left, 100), 1, CorDaBorda::red, 0);
    EXPECT_TRUE(cena.visivel());
    EXPECT_DOUBLE_EQ(cena.opacidadeDoBrilho(0), 0.9);
    EXPECT_EQ(cena.brilho().largura, 46 * 5);
    cena.acende(tela.entrada(left, 120), 0.5, CorDaBorda::blue, 1);
    // A lit glow moves and dims with the new call but keeps red, since repainting waits until it
    // is dark; pintura stays at 1 for the same reason.
    EXPECT_EQ(cena.brilho().corPintada, CorDaBorda::red);
    EXPECT_EQ(cena.brilho().pintura, 1u);
    EXPECT_DOUBLE_EQ(cena.brilho().y, 120);
    EXPECT_DOUBLE_EQ(cena.opacidadeDoBrilho(1), 0.45);
    EXPECT_FALSE(cena.animando(1));

    // Five seconds after the last lighting it fades in 0.25 s.
    EXPECT_DOUBLE_EQ(cena.proximoPrazo(), 6);
    // Advancing late does not shift the fade: it still starts at the deadline 6, so at 6.1 it is
    // 0.1 / 0.25 through, leaving 0.45 × 0.6 = 0.27.
    cena.avancar(6.1);
    EXPECT_FALSE(cena.aceso());
    EXPECT_NEAR(cena.opacidadeDoBrilho(6.1), 0.45 * (1 - 0.1 / 0.25), 1e-9);
    EXPECT_TRUE(cena.animando(6.1));
    EXPECT_FALSE(cena.animando(6.25));
    EXPECT_DOUBLE_EQ(cena.proximoPrazo(), 6.5);  // shown 5.5 s after the last lighting
    cena.avancar(6.5);
    EXPECT_FALSE(cena.visivel());
    EXPECT_EQ(cena.proximoPrazo(), Cena::nunca);

    // Dark, the next colour is painted; a lying glow for the top side.
    cena.acende(tela.entrada(top, 300), 2, CorDaBorda::blue, 7);
    EXPECT_EQ(cena.brilho().corPintada, CorDaBorda::blue);
    EXPECT_TRUE(cena.brilho().deitado);
    EXPECT_EQ(cena.brilho().largura, 110 * 5);
    EXPECT_DOUBLE_EQ(cena.opacidadeDoBrilho(7), 0.9);
    for (const double forca : {-1.0, std::nan("")}) {
        cena.acende(tela.entrada(top, 300), forca, CorDaBorda::blue, 7);
        EXPECT_DOUBLE_EQ(cena.opacidadeDoBrilho(7), 0);
    }
}

TEST(CenaDaSobreposicaoTest, FlashTakesTheLitColourAndGoesAwayAfterASecond) {
    Cena cena(geometriaDeTeste());
    cena.acende(cena.geometria().tela.entrada(right, 200), 1, CorDaBorda::green, 0);
    cena.clarao(right, 210, CorDaBorda::pink, 0.5);
    // The flash puts the glow out and takes its green; the pink passed in is ignored because the
    // glow was lit.
    EXPECT_FALSE(cena.aceso());
    ASSERT_EQ(cena.camadas().size(), 1u);
    const Cena::Camada& luz = cena.camadas()[0];
    EXPECT_EQ(luz.tipo, Cena::Tipo::luz);
    EXPECT_EQ(luz.cor, CorDaBorda::green);
    EXPECT_EQ(luz.largura, 1300);
    EXPECT_DOUBLE_EQ(luz.x, 1000);
    EXPECT_DOUBLE_EQ(luz.y, 210);
    double maior = 0;
    for (double t = 0.5; t <= 1.4; t += 0.0002)
        maior = std::max(maior, cena.visual(luz, t).opacidade);
    EXPECT_NEAR(maior, 0.95, 0.002);
    EXPECT_DOUBLE_EQ(cena.visual(luz, 0.5).escala, 0.35);
    EXPECT_DOUBLE_EQ(cena.visual(luz, 1.4).opacidade, 0);
    cena.avancar(1.5);
    EXPECT_TRUE(cena.camadas().empty());
    // The flash keeps the panel shown one second, then the glow's own time.
    EXPECT_TRUE(cena.visivel());
    cena.avancar(5.5);
    EXPECT_FALSE(cena.visivel());
}

TEST(CenaDaSobreposicaoTest, FlyInWidthAndDurationFollowSizeAndSpeed) {
    // Widths are held to 18 to 60 mm, so 10 mm gives 90 points and 100 mm gives 300. For 30 mm at
    // 150 mm/s, 2 × (15 + 50) / 150 = 0.867 is cut to 0.85; at 400 it is 0.325. The 10 mm case
    // uses the widened 9 + 50, and its 0.295 is raised to 0.32. NaN counts as the narrowest.
    struct Caso {
        double larguraMm;
        double velocidade;
        double larguraPt;
        double duracao;
    };
    // 2 × (half in mm + 50) / max(speed, 80), held to [0.32, 0.85].
    for (const Caso& caso :
         {Caso{30, 150, 150, 0.85}, Caso{30, 400, 150, 0.325}, Caso{10, 400, 90, 0.32},
          Caso{100, 400, 300, 0.4}, Caso{30, 20, 150, 0.85}, Caso{std::nan(""), 1e9, 90, 0.32}}) {
        Cena cena(geometriaDeTeste());
        cena.lanca("d", cena.geometria().tela.entrada(left, 250), caso.larguraMm, caso.velocidade,
                   CorDaBorda::white, 0);
        const Cena::Camada* carta = cena.foto("d");
        ASSERT_TRUE(carta);
        EXPECT_DOUBLE_EQ(carta->largura, caso.larguraPt) << caso.larguraMm;
        EXPECT_NEAR(carta->tx.duracao, caso.duracao, 1e-9)
            << caso.larguraMm << " " << caso.velocidade;
    }
    Cena cena(geometriaDeTeste());
    cena.lanca("d", cena.geometria().tela.entrada(left, 250), 30, 150, CorDaBorda::white, 0);
    const Cena::Camada& carta = *cena.foto("d");
    // It starts just outside the wall, turned, and ends 50 mm inside.
    const Cena::Visual antes = cena.visual(carta, 0);
    // Half the 150-point width is 75, and the end at 250 is 50 mm × 5.
    EXPECT_DOUBLE_EQ(antes.x, -75);
    EXPECT_DOUBLE_EQ(antes.y, 250);
    EXPECT_DOUBLE_EQ(antes.rotacao, -0.18);
    EXPECT_DOUBLE_EQ(antes.escala, 0.92);
    const Cena::Visual depois = cena.visual(carta, 0.85);
    EXPECT_DOUBLE_EQ(depois.x, 250);
    EXPECT_DOUBLE_EQ(depois.rotacao, 0);
    // A flash at the entry point comes with it.
    EXPECT_EQ(cena.camadas().back().tipo, Cena::Tipo::luz);
    EXPECT_DOUBLE_EQ(cena.camadas().back().x, 0);

    // From the top the card enters downwards, turned the other way.
    Cena deCima(geometriaDeTeste());
    deCima.lanca("d", deCima.geometria().tela.entrada(top, 400), 30, 150, CorDaBorda::white, 0);
    const Cena::Visual inicio = deCima.visual(*deCima.foto("d"), 0);
    EXPECT_DOUBLE_EQ(inicio.y, 500 + 75);
    EXPECT_DOUBLE_EQ(inicio.rotacao, 0.18);
    EXPECT_DOUBLE_EQ(deCima.foto("d")->y, 250);
}

TEST(CenaDaSobreposicaoTest, LandingWaitsForTheFlyInAndTakesTheSlotsInTurn) {
    Cena cena(geometriaDeTeste());
    std::vector<std::tuple<std::vector<std::string>, double, double>> avisos;
    cena.aoPousar = [&](const std::vector<std::string>& a, double x, double y) {
        avisos.emplace_back(a, x, y);
    };
    cena.inicio("d", {std::make_pair(200, 100), false, 0, 1});
    cena.lanca("d", cena.geometria().tela.entrada(left, 250), 30, 150, CorDaBorda::white, 0);
    // The card is still flying until 0.85, so this landing is only noted and carried out when
    // avancar reaches that time.
    cena.pousa("d", {"/r/a.png"}, 0.1);
    EXPECT_TRUE(avisos.empty());
    EXPECT_DOUBLE_EQ(cena.proximoPrazo(), 0.85);
    cena.avancar(0.85);
    ASSERT_EQ(avisos.size(), 1u);
    // 64 points wide, half as tall: the notice hangs 8 points under it.
    EXPECT_EQ(avisos[0],
              std::make_tuple(std::vector<std::string>{"/r/a.png"}, 930.0, 410.0 - 16 - 8));
    // A landed card is no longer found by its id, though its layer stays on screen until 3.5 s
    // plus a 0.6 s fade have passed.
    EXPECT_FALSE(cena.foto("d"));
    EXPECT_FALSE(cena.temDesenho("d"));
    const Cena::Camada& pousada = cena.camadas().front();
    EXPECT_DOUBLE_EQ(pousada.escala, 64.0 / 150);
    EXPECT_DOUBLE_EQ(cena.visual(pousada, 0.85 + 0.55).x, 930);
    EXPECT_DOUBLE_EQ(pousada.sumirEm, 0.85 + 3.5);
    cena.avancar(0.85 + 3.5 + 0.6);
    EXPECT_TRUE(cena.camadas().empty());

    // Never launched: a 64-point card fades in at the slot. The seventh
    // landing takes the first slot again.
    for (int n = 1; n <= 6; ++n)
        cena.pousa("x" + std::to_string(n), {"/r/b"}, 10);
    // Six slots exist, and avisos[0] came from d in the first, so x1 takes the second, 96 points
    // lower, and x6 comes back to the first. These square cards are 64 tall, hence 32 instead of
    // 16. No flight is pending, so each notice comes at once.
    ASSERT_EQ(avisos.size(), 7u);
    EXPECT_DOUBLE_EQ(std::get<2>(avisos[1]), 410 - 96 - 32 - 8);
    EXPECT_DOUBLE_EQ(std::get<2>(avisos[6]), 410 - 32 - 8);  // the first slot again
    const Cena::Camada& nova = cena.camadas().back();
    EXPECT_DOUBLE_EQ(nova.largura, 64);
    EXPECT_DOUBLE_EQ(cena.visual(nova, 10).opacidade, 0);
    EXPECT_DOUBLE_EQ(cena.visual(nova, 10.55).opacidade, 1);
}

TEST(CenaDaSobreposicaoTest, EmptyLandingAndDiscardRemoveTheCardWithoutANotice) {
    Cena cena(geometriaDeTeste());
    int avisos = 0;
    cena.aoPousar = [&](const auto&, double, double) { ++avisos; };
    // Both endings take effect at 0.2 s, in mid-flight, unlike a landing with files, which waits.
    for (const bool vazio : {true, false}) {
        cena.inicio("d", {});
        cena.lanca("d", cena.geometria().tela.entrada(bottom, 250), 30, 150, CorDaBorda::white, 0);
        if (vazio)
            cena.pousa("d", {}, 0.2);
        else
            cena.descarta("d", 0.2);
        EXPECT_FALSE(cena.foto("d"));
        EXPECT_FALSE(cena.temDesenho("d"));
        cena.avancar(30);
        EXPECT_TRUE(cena.camadas().empty());
    }
    cena.descarta("ninguem", 31);
    EXPECT_EQ(avisos, 0);

    // An unlanded card fades 10 s after its launch.
    cena.lanca("e", cena.geometria().tela.entrada(bottom, 250), 30, 150, CorDaBorda::white, 40);
    cena.avancar(49.9);
    EXPECT_TRUE(cena.foto("e"));
    cena.avancar(50);
    EXPECT_FALSE(cena.foto("e"));
    EXPECT_DOUBLE_EQ(cena.camadas().front().removerEm, 50.6);
}

TEST(CenaDaSobreposicaoTest, StackBadgeStaysReadableWhenTheCardShrinks) {
    Cena cena(geometriaDeTeste());
    cena.inicio("d", {std::nullopt, true, 0, 5});
    cena.lanca("d", cena.geometria().tela.entrada(left, 250), 60, 150, CorDaBorda::white, 0);
    const Cena::Camada& carta = *cena.foto("d");
    ASSERT_TRUE(carta.pilha);
    EXPECT_EQ(carta.pilha->quantas, 3u);
    EXPECT_EQ(carta.pilha->selo->texto, "5");
    EXPECT_DOUBLE_EQ(carta.pilha->selo->diametro, 36);
    cena.pousa("d", {"/a", "/b"}, 2);
    // 300 points shrink to 64: s = 0.2133; the badge grows to 22 / s = 103.1.
    const double s = 64.0 / 300;
    const Cena::Camada& pousada = cena.camadas().front();
    // The badge is drawn inside the shrinking card, so its own scale must undo s: 103.1 / 36 =
    // 2.86, and 36 × 2.86 × 0.2133 = 22 points on screen.
    EXPECT_NEAR(pousada.seloEscala * 36 * s, 22, 1e-9);
    EXPECT_NEAR(pousada.seloX, 300 - 0.2 * 22 / s, 1e-9);
    EXPECT_DOUBLE_EQ(cena.visual(pousada, 2).seloEscala, 1);
}

TEST(CenaDaSobreposicaoTest, LabelSitsInsideTheScreenAndASecondReplacesTheFirst) {
    Cena cena(geometriaDeTeste());
    cena.aviso("Até 10 itens por vez", 100.2, 15.5, left, 0, 0);
    ASSERT_EQ(cena.camadas().size(), 1u);
    const Cena::Camada& rotulo = cena.camadas()[0];
    // The text measure is rounded up and padded: 101 + 24 = 125 and 16 + 12 = 28.
    EXPECT_DOUBLE_EQ(rotulo.largura, 125);
    EXPECT_DOUBLE_EQ(rotulo.altura, 28);
    EXPECT_DOUBLE_EQ(rotulo.x - rotulo.largura / 2, 16);
    // Centred on position 0 the label would hang 14 points below the screen, so it is held 8
    // points from the end.
    EXPECT_DOUBLE_EQ(rotulo.y - rotulo.altura / 2, 8);
    cena.aviso("outro", 100, 16, top, 990, 1);
    ASSERT_EQ(cena.camadas().size(), 1u);
    const Cena::Camada& segundo = cena.camadas()[0];
    EXPECT_EQ(segundo.texto, "outro");
    EXPECT_DOUBLE_EQ(segundo.x + segundo.largura / 2, 1000 - 8);
    // The distance is taken from the visible top at 470, not from the screen's 500.
    EXPECT_DOUBLE_EQ(segundo.y + segundo.altura / 2, 470 - 16);
    EXPECT_EQ(cena.rotuloDoAviso(), segundo.id);
    cena.avancar(3.5);
    // The label is shown for 2.5 s from its start at 1, then faded over 0.5 s; rotuloDoAviso is
    // empty as soon as the fade starts.
    EXPECT_FALSE(cena.rotuloDoAviso());
    EXPECT_DOUBLE_EQ(cena.visual(cena.camadas()[0], 3.5).opacidade, 1);
    EXPECT_DOUBLE_EQ(cena.visual(cena.camadas()[0], 3.75).opacidade, 0.5);
    cena.avancar(4.2);
    EXPECT_TRUE(cena.camadas().empty());
}

TEST(CenaDaSobreposicaoTest, TicksOnlyWhileSomethingMoves) {
    Cena cena(geometriaDeTeste());
    EXPECT_FALSE(cena.animando(0));
    EXPECT_EQ(cena.proximoPrazo(), Cena::nunca);
    cena.lanca("d", cena.geometria().tela.entrada(left, 250), 30, 400, CorDaBorda::white, 0);
    EXPECT_TRUE(cena.animando(0.1));
    // The flash runs 0.9 s, longer than the 0.325 s flight.
    EXPECT_TRUE(cena.animando(0.8));
    cena.avancar(0.95);
    // The flash has finished and the card rests at its end point, so no frames are needed, though
    // both layers still exist.
    EXPECT_FALSE(cena.animando(0.95));
    // Still shown: the card waits for its files; nothing to tick until then.
    EXPECT_TRUE(cena.visivel());
    EXPECT_DOUBLE_EQ(cena.proximoPrazo(), 1.0);  // the flash's removal
    cena.avancar(1.0);
    EXPECT_DOUBLE_EQ(cena.proximoPrazo(), 10);  // the card's timeout
    cena.avancar(11);
    EXPECT_FALSE(cena.visivel());
    cena.avancar(12);
    EXPECT_TRUE(cena.camadas().empty());
    EXPECT_EQ(cena.proximoPrazo(), Cena::nunca);
    EXPECT_FALSE(cena.animando(12));
}

}  // namespace
}  // namespace quorveline
