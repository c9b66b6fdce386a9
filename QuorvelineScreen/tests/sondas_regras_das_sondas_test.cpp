// The probes' pure rules: the target grid and how the probe's taps reach it
// through the real injector, the verdicts and the texts of their lines.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>

#include "QuorvelineScreen/display/regras_do_display.h"
#include "QuorvelineScreen/sondas/escuta_de_teste.h"
#include "QuorvelineScreen/sondas/regras_das_sondas.h"
#include "QuorvelineScreen/touch/injetor_de_eventos.h"

namespace quorveline::SondasDeTela {
namespace {

// Checks the arithmetic and the wording the probes rely on, without a real display. The target
// grid gives points, eventoDaSonda turns them into wire events, the real injector maps those back
// to mouse events, and this recording destination keeps them for ContagemDoToque to count. The
// injector works on an io_context, so events are read only after it has run dry. The remaining
// tests call the verdict, scale, text and fingerprint functions directly with values on both sides
// of each limit.
class DestinoDaSonda final : public DestinoDeEventosDeMouse {
  public:
    void postar(const EventoDeMouse& e) override { eventos.push_back(e); }
    // In posting order; read once io.run() has returned.
    std::vector<EventoDeMouse> eventos;
};

TEST(SondaRegras, GradeDeAlvosNoMeioDeCadaCelula) {
    // Ten by ten cells of 192 × 120. A target is the middle 40 % of its cell, 76.8 × 48, so it
    // starts 30 % in: 57.6 and 36.
    const GradeDeAlvos grade(1920, 1200);
    const Retangulo alvo0 = grade.alvo(0);
    EXPECT_DOUBLE_EQ(alvo0.x, 57.6);
    EXPECT_DOUBLE_EQ(alvo0.y, 36);
    EXPECT_DOUBLE_EQ(alvo0.largura, 76.8);
    EXPECT_DOUBLE_EQ(alvo0.altura, 48);
    EXPECT_EQ(grade.centro(0), (Ponto{96, 60}));
    EXPECT_EQ(grade.centro(9), (Ponto{1824, 60}));
    // Targets are numbered row by row: 55 is row 5, column 5, so 5 × 192 + 96 = 1056 and 5 × 120 +
    // 60 = 660.
    EXPECT_EQ(grade.centro(55), (Ponto{1056, 660}));
    EXPECT_EQ(grade.alvoEm({96, 60}), 0);
    EXPECT_EQ(grade.alvoEm({1824, 1140}), 99);
    // The outer 30 % of a cell belongs to no target.
    EXPECT_EQ(grade.alvoEm({10, 10}), std::nullopt);
    // Just left of the edge at 57.6, while y is well inside the target.
    EXPECT_EQ(grade.alvoEm({57.5, 60}), std::nullopt);
}

// Every target's centre, sent as the probe sends it to a display right of
// another, lands inside that same target once the injector has mapped it,
// as one press and one release; the scroll arrives as positive pixels (wheel
// up, a positive delta for a Qt view).
TEST(SondaRegras, ToquesDaSondaCaemNoAlvoCerto) {
    asio::io_context io;
    auto destino = std::make_shared<DestinoDaSonda>();
    auto injetor = std::make_shared<InjetorDeEventos>(io.get_executor(), destino, 0.01);
    // The origin is not zero on purpose: a mapping that forgot to add it would send the taps to
    // the left-hand display.
    const Retangulo limites{1920, 0, 1920, 1200};
    const MapaDeToque mapa{limites, 1920};
    const GradeDeAlvos grade(1920, 1200);
    for (int i = 0; i < GradeDeAlvos::total; ++i) {
        const Ponto c = grade.centro(i);
        // From the grid's own coordinates to global ones: target 0, at (96, 60), is tapped at
        // (2016, 60).
        const Ponto g{limites.x + c.x, limites.y + c.y};
        for (const auto gesto : {GestoDaSonda::mover, GestoDaSonda::descer, GestoDaSonda::soltar})
            injetor->injetar(eventoDaSonda(gesto, g, limites), mapa);
    }
    for (int k = 0; k < 5; ++k)
        injetor->injetar(eventoDaSonda(GestoDaSonda::rolar, {2000, 600}, limites), mapa);
    // Closes the scroll gesture, so nothing is left open in the injector.
    injetor->injetar(eventoDaSonda(GestoDaSonda::fimDaRolagem, {2000, 600}, limites), mapa);
    // Runs what the injector queued and returns when no work is left; the recorded events are
    // complete only from here on.
    io.run();

    ContagemDoToque contagem;
    std::int64_t subidas = 0;
    for (const auto& e : destino->eventos) {
        if (e.tipo == EventoDeMouse::Tipo::descer) {
            // The origin comes off again, because the grid knows only coordinates local to its
            // display.
            const auto alvo = grade.alvoEm({e.ponto.x - limites.x, e.ponto.y - limites.y});
            if (alvo)
                ++contagem.cliques[static_cast<std::size_t>(*alvo)];
            else
                ++contagem.fora;
            // Taps in quick succession on different targets must remain single clicks and not
            // merge into double clicks.
            EXPECT_EQ(e.cliques, 1);
        } else if (e.tipo == EventoDeMouse::Tipo::subir) {
            ++subidas;
        } else if (e.tipo == EventoDeMouse::Tipo::rolar) {
            contagem.rolagemY += e.rolagemY;
        }
    }
    EXPECT_EQ(contagem.acertos(), 100);
    EXPECT_EQ(contagem.fora, 0);
    EXPECT_EQ(subidas, 100);
    // 160 × (1920 points ÷ 1920 pixels) × 0.125 = 20 pixels per scroll.
    EXPECT_DOUBLE_EQ(contagem.rolagemY, 100.0);
}

TEST(SondaRegras, CoordenadasDoToqueArredondamELimitam) {
    EXPECT_EQ(coordenadaDoToque(1920, 1920, 1920), 0);
    // The right edge, 1920 + 1920, is the end of the 16-bit range; points beyond it or before the
    // origin are clamped and do not wrap.
    EXPECT_EQ(coordenadaDoToque(3840, 1920, 1920), 65535);
    EXPECT_EQ(coordenadaDoToque(5000, 1920, 1920), 65535);
    EXPECT_EQ(coordenadaDoToque(-5, 0, 1920), 0);
    EXPECT_EQ(coordenadaDoToque(960, 0, 1920), 32768);  // 32767.5 rounds away from zero
    // A side of zero length gives 0, so there is no division by zero.
    EXPECT_EQ(coordenadaDoToque(1, 0, 0), 0);
    const auto rolar = eventoDaSonda(GestoDaSonda::rolar, {0, 0}, {0, 0, 10, 10});
    EXPECT_EQ(rolar.action, ScreenInputAction::scroll);
    EXPECT_EQ(rolar.button, ScreenInputButton::none);
    EXPECT_EQ(rolar.flags, ScreenInputFlag::twoFingers);
    // The same 160 that the injector test above turns into 20 pixels per scroll.
    EXPECT_EQ(rolar.dy, 160);
    // The end of a scroll differs from its steps by the button: left here, none while scrolling.
    EXPECT_EQ(eventoDaSonda(GestoDaSonda::fimDaRolagem, {0, 0}, {0, 0, 10, 10}).button,
              ScreenInputButton::left);
}

TEST(SondaRegras, VeredictoDoToque) {
    // A result that passes; each case below spoils one field of a copy, so a failure can have only
    // that cause.
    ContagemDoToque boa;
    boa.cliques.fill(1);
    boa.arrastos = 10;
    boa.rolagemY = 100;
    boa.fases = 0;
    EXPECT_TRUE(boa.passou());
    EXPECT_EQ(boa.linha(),
              "sonda toque acertos=100/100 fora=0 arrastos=10 rolagem_y=100.0 fases=0");
    struct Caso {
        const char* nome;
        // A plain function pointer is enough, since the lambdas capture nothing.
        void (*estragar)(ContagemDoToque&);
    };
    const Caso casos[] = {
        {"um alvo com dois cliques", [](ContagemDoToque& c) { c.cliques[7] = 2; }},
        {"um alvo sem clique", [](ContagemDoToque& c) { c.cliques[99] = 0; }},
        {"um clique fora", [](ContagemDoToque& c) { c.fora = 1; }},
        {"nove arrastos", [](ContagemDoToque& c) { c.arrastos = 9; }},
        {"sem rolagem", [](ContagemDoToque& c) { c.rolagemY = 0; }},
        {"rolagem ao contrario", [](ContagemDoToque& c) { c.rolagemY = -100; }},
    };
    for (const auto& caso : casos) {
        ContagemDoToque c = boa;
        caso.estragar(c);
        EXPECT_FALSE(c.passou()) << caso.nome;
    }
    // Phases are reported but not judged, and ten drags is a minimum, so 20 pass where 9 did not.
    ContagemDoToque comFases = boa;
    comFases.fases = 3;
    comFases.arrastos = 20;
    EXPECT_TRUE(comFases.passou());
}

TEST(SondaRegras, EscalaUmNoX11) {
    EXPECT_EQ(palavraDaEscala(1.0, 1.0, 1920, 1920), "1x");
    // The second factor is judged against the ratio of the two widths: 1280 / 1920 is right for a
    // display 1280 wide out of 1920. In the last case 0.5 fails because 1920 / 1920 asks for 1.
    EXPECT_EQ(palavraDaEscala(1.0, 1280.0 / 1920.0, 1280, 1920), "1x");
    EXPECT_EQ(palavraDaEscala(2.0, 1.0, 1920, 1920), "nao-1x");
    EXPECT_EQ(palavraDaEscala(1.0, 0.5, 1920, 1920), "nao-1x");
    EXPECT_EQ(problemaDeEscala(1.0), std::nullopt);
    EXPECT_EQ(problemaDeEscala(2.0), "escala 2.0 em vez de 1.0");
    EXPECT_EQ(problemaDeEscala(1.5), "escala 1.5 em vez de 1.0");
}

TEST(SondaRegras, TextosDasLinhas) {
    EXPECT_EQ(textoDoRetangulo({1512, 0, 960, 600}), "(1512.0, 0.0, 960.0, 600.0)");
    EXPECT_EQ(textoDoPonto({96.5, 0.1}), "(96.5, 0.1)");
    // Enough digits to read the same double back, unlike the one-decimal texts of the other lines.
    EXPECT_EQ(numeroCurto(221.67272727272726), "221.67272727272726");
    // Rounded, not cut: 99.96 becomes 100.0.
    EXPECT_EQ(umaCasa(99.96), "100.0");
    EXPECT_EQ(serialDaSonda(), serialDoDisplay("sonda-0000"));
}

TEST(SondaRegras, FingerprintEmHex) {
    // Two hex digits a byte, so 64 digits make the 32 bytes of the fingerprint.
    const std::string hex(64, 'a');
    ASSERT_TRUE(lerFingerprintHex(hex));
    EXPECT_EQ(lerFingerprintHex(hex)->size(), 32u);
    // Capital letters are accepted too, and the first pair of digits is the first byte.
    EXPECT_EQ(lerFingerprintHex("0F" + std::string(62, '0'))->front(), 0x0F);
    EXPECT_FALSE(lerFingerprintHex(std::string(63, 'a')));
    // The length is right here, so only the digit check can refuse it.
    EXPECT_FALSE(lerFingerprintHex(std::string(62, 'a') + "zz"));
}

}  // namespace
}  // namespace quorveline::SondasDeTela
