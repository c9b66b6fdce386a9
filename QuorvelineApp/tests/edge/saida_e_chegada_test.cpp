/*
 * Checks both directions of a drag between devices: what is worked out when files leave through a
 * screen edge, and what is decided when another device's drag arrives. On the way out come the
 * exit position, the strip test, the log summary and the start message with its thumbnails. On the
 * way in come the refusal reason, the entry point and whether an offer is taken unasked. The
 * arrival checks read a ModeloDoArrasto that must already have seen the start, and for an offer
 * also the launch. Times are passed in, so no test waits.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "QuorvelineApp/edge/chegada_do_arrasto.h"
#include "QuorvelineApp/edge/saida_do_arrasto.h"
#include "support/temp_dir.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using enum DragSide;
namespace fs = std::filesystem;

ArranjoDasBordas foneNaEsquerda(double posicao) {
    return ArranjoDasBordas({{left, "fone"}}, {{"fone", posicao}}, {"fone"},
                            {{"mac", ArranjoDasBordas::Computador{}}},
                            ArranjoDasBordas::Paredes::nenhuma());
}

TEST(SaidaDoArrasto, ExitPositionCountsFromTheTopAndFromTheDevicesPlace) {
    const ArranjoDasBordas arranjo = foneNaEsquerda(0.25);
    const DragScreen mm{300, 200};
    // pos counts from the bottom on side edges while the result counts from the top, so 1000 of
    // 1000 gives 0. On the top edge it runs from the left: 400 / 1600 = 0.25. A screen of size 0
    // gives the middle, 0.5, whatever pos is.
    const struct {
        DragSide lado;
        double pos;
        const char* aparelho;
        DragScreen tela;
        double y;
    } casos[] = {
        {left, 500, "fone", mm, 0.25},  // the middle, less the phone's place
        {left, 500, "mac", mm, 0.5},    // a computer takes the plain fraction
        {right, 1000, "outro", mm, 0},  // the top of a side edge
        {right, 0, "outro", mm, 1},     // its bottom
        {right, -50, "outro", mm, 1},   // held to the edge
        {top, 400, "outro", mm, 0.25},  // from the left end
        {top, 400, "outro", {0, 0}, 0.5},
    };
    for (const auto& c : casos)
        EXPECT_DOUBLE_EQ(
            SaidaDoArrasto::yDaSaida(c.lado, c.pos, 1600, 1000, c.tela, arranjo, c.aparelho), c.y)
            << c.aparelho << " " << c.pos;
}

TEST(SaidaDoArrasto, ReleaseMissesTheStripsOnlyBeyondTheirTwoPointMargin) {
    // With the margin the first strip begins at y 1048, so 1048.5 still hits and 1047 misses. The
    // second ends at 2 + 2 = 4, so 3.5 hits.
    const std::vector<Quadro> faixas{{0, 1050, 1600, 30}, {1600, 0, 1280, 2}};
    EXPECT_FALSE(SaidaDoArrasto::soltouForaDasFaixas(800, 1060, faixas));
    EXPECT_FALSE(SaidaDoArrasto::soltouForaDasFaixas(800, 1048.5, faixas));
    EXPECT_FALSE(SaidaDoArrasto::soltouForaDasFaixas(2000, 3.5, faixas));
    EXPECT_TRUE(SaidaDoArrasto::soltouForaDasFaixas(800, 1047, faixas));
    EXPECT_TRUE(SaidaDoArrasto::soltouForaDasFaixas(800, 500, faixas));
    // With no strips at all, each release counts as a miss.
    EXPECT_TRUE(SaidaDoArrasto::soltouForaDasFaixas(800, 1060, {}));
}

TEST(SaidaDoArrasto, SummaryOfAStart) {
    // Millimetres are rounded for the text, 302.4 to 302 and 70.5 to 71. A start without a count
    // is reported as one file, and the stack is mentioned only when there is one.
    const DragStartPayload tres("d", "a.png", 1, std::nullopt, "AAAA", {302.4, 196.4}, 3,
                                std::vector<std::string>{"QQ==", "Qg=="});
    EXPECT_EQ(SaidaDoArrasto::resumo(tres),
              "3 arquivo(s), com miniatura, 2 na pilha, tela de 302×196 mm");
    const DragStartPayload um("d", "a.txt", 1, std::nullopt, std::nullopt, {70.5, 150},
                              std::nullopt, std::nullopt);
    EXPECT_EQ(SaidaDoArrasto::resumo(um), "1 arquivo(s), sem miniatura, tela de 71×150 mm");
}

TEST(MiniaturaDoArrasto, StartDescribesTheFirstReadableFileAndAStackThatStopsAtAGap) {
    testing::TempDir dir;
    // The Python code uses double quotes throughout because the shell command wraps it in single
    // quotes. It needs Pillow; without it the ASSERT below ends the test before any image is read.
    const std::string programa =
        "from PIL import Image\n"
        "for n in (\"a\", \"b\", \"c\"):\n"
        "    Image.new(\"RGB\", (640, 480), (9, 99, 199)).save(\"" +
        dir.path().string() + "/\" + n + \".png\")\n";
    ASSERT_EQ(std::system(("/usr/bin/python3 -c '" + programa + "'").c_str()), 0);
    for (const char* n : {"a.txt", "b.txt"})
        std::ofstream(dir.path() / n) << "texto";
    const DragScreen tela{302, 196};
    const auto de = [&](std::initializer_list<const char*> nomes) {
        std::vector<fs::path> urls;
        for (const char* n : nomes)
            urls.push_back(dir.path() / n);
        return MiniaturaDoArrasto::inicio("drag-1", urls, tela);
    };

    // A text file in front has no thumbnail of its own, but that does not stop the stack, which
    // covers the files after the first: b.png and c.png.
    auto texto = de({"a.txt", "b.png", "c.png"});
    ASSERT_TRUE(texto);
    EXPECT_EQ(texto->name(), "a.txt");
    EXPECT_EQ(texto->size(), 5);
    EXPECT_FALSE(texto->thumbnail());
    EXPECT_EQ(texto->count(), 3);
    ASSERT_TRUE(texto->stack());
    EXPECT_EQ(texto->stack()->size(), 2u);
    for (const auto& s : *texto->stack())
        EXPECT_LE(s.size(), maxDragStackThumbnailBase64);

    // The stack ends at the first file without a picture. Here that is the second file, so c.png
    // is not reached and there is no stack at all, rather than an empty one.
    auto lacuna = de({"a.png", "b.txt", "c.png"});
    ASSERT_TRUE(lacuna);
    EXPECT_TRUE(lacuna->thumbnail());
    EXPECT_EQ(lacuna->mimeType(), "image/png");
    EXPECT_FALSE(lacuna->stack());

    auto so = de({"a.png"});
    EXPECT_FALSE(so->count());
    EXPECT_FALSE(so->stack());
    // The missing file still counts towards the total and also breaks the stack. Only when no file
    // can be read is there no start.
    auto comAusente = de({"a.png", "sumiu.png"});
    EXPECT_EQ(comAusente->count(), 2);
    EXPECT_EQ(comAusente->name(), "a.png");
    EXPECT_FALSE(comAusente->stack());
    EXPECT_FALSE(de({"sumiu.png"}));
    EXPECT_FALSE(MiniaturaDoArrasto::pilha({std::nullopt, std::string("x")}));
}

TEST(ChegadaDoArrasto, StartsAreRefusedWhenSwitchedOffOrAnotherDeviceIsDragging) {
    ModeloDoArrasto m;
    const DragStartPayload p("d1", "f", 1, std::nullopt, std::nullopt, {70, 150}, std::nullopt,
                             std::nullopt);
    m.iniciou(p, "outro", 10s);
    // The other device is also dragging at this moment, so this shows that disabled is reported
    // ahead of busy.
    EXPECT_EQ(ChegadaDoArrasto::motivoDaRecusa(m, {"fone"}, "fone", 11s),
              DragRefuseReason::disabled);
    // A start blocks other devices for less than 5 s: at 14.9 s it is 4.9 s old and blocks, at 15
    // s it no longer does. The device that is dragging is never blocked by its own start.
    EXPECT_EQ(ChegadaDoArrasto::motivoDaRecusa(m, {}, "fone", 14'900ms), DragRefuseReason::busy);
    EXPECT_EQ(ChegadaDoArrasto::motivoDaRecusa(m, {}, "outro", 11s), std::nullopt);
    EXPECT_EQ(ChegadaDoArrasto::motivoDaRecusa(m, {}, "fone", 15s), std::nullopt);
}

TEST(ChegadaDoArrasto, FilesEnterThroughTheOppositeWallClearOfTheCorners) {
    const ArranjoDasBordas nada;
    const DragScreen fone{70, 150};
    const DragScreen mac{300, 200};
    using Entrada = ChegadaDoArrasto::Entrada;
    // Leaving the phone's right edge enters our left wall, counted from below.
    EXPECT_EQ(ChegadaDoArrasto::entrada(nada, "fone", right, 0.5, fone, 1600, 1000, mac),
              (Entrada{left, 0, 500, +1}));
    // 0.0 is the top, y 1000 counted from below, and is held 20 away from the corner: 980. The
    // last value is the direction inwards, -1 from the right and top walls and +1 from the left
    // and bottom.
    EXPECT_EQ(ChegadaDoArrasto::entrada(nada, "fone", left, 0.0, {70, 200}, 1600, 1000, mac),
              (Entrada{right, 1600, 980, -1}));
    EXPECT_EQ(ChegadaDoArrasto::entrada(nada, "fone", bottom, 1.0, {300, 150}, 1600, 1000, mac),
              (Entrada{top, 1580, 1000, -1}));
    // A wall 30 long has no room for 20 at both ends, and the entry lands in its middle, 15.
    EXPECT_EQ(ChegadaDoArrasto::entrada(nada, "fone", top, 0.5, fone, 30, 10, mac),
              (Entrada{bottom, 15, 0, +1}));
}

TEST(ChegadaDoArrasto, AnOfferIsTakenUnaskedOnlyWithinFifteenSecondsOfItsOwnLaunch) {
    const auto lancado = [](ModeloDoArrasto& m) {
        m.iniciou(
            DragStartPayload("d1", "f", 1, std::nullopt, std::nullopt, {70, 150}, 2, std::nullopt),
            "fone", 0s);
        m.lancou("d1", "fone", 1s);
    };
    // Only the number of files matters here, so resize fills the offer with default entries.
    const auto oferta = [](std::string de, std::size_t arquivos,
                           std::optional<TransferPurpose> proposito = TransferPurpose::drag) {
        TransferCoordinator::IncomingOffer o;
        o.transferId = "t1";
        o.fromDeviceId = std::move(de);
        o.files.resize(arquivos);
        o.purpose = proposito;
        o.dragId = "d1";
        return o;
    };
    // The launch is at 1 s, so 15.9 s is 14.9 s later and passes, while 16 s is exactly 15 and
    // fails. A time before the launch fails too. The start announced 2 files: fewer are accepted,
    // but neither none nor more.
    const struct {
        const char* caso;
        TransferCoordinator::IncomingOffer oferta;
        ModeloDoArrasto::Instante agora;
        std::set<std::string> desligados;
        bool aceita;
    } casos[] = {
        {"a tempo", oferta("fone", 2), 15'900ms, {}, true},
        {"aos 15 s", oferta("fone", 2), 16s, {}, false},
        {"outro aparelho", oferta("outro", 2), 2s, {}, false},
        {"mais que o anunciado", oferta("fone", 3), 2s, {}, false},
        {"nenhum arquivo", oferta("fone", 0), 2s, {}, false},
        {"desligado", oferta("fone", 1), 2s, {"fone"}, false},
        {"sem propósito", oferta("fone", 1, std::nullopt), 2s, {}, false},
        {"relógio para trás", oferta("fone", 1), 500ms, {}, false},
    };
    for (const auto& c : casos) {
        // A fresh model for each case, because an accepted offer ties its transfer id to the drag
        // and would make the next one fail.
        ModeloDoArrasto m;
        lancado(m);
        EXPECT_EQ(ChegadaDoArrasto::aceitaOferta(m, c.oferta, c.desligados, c.agora), c.aceita)
            << c.caso;
        EXPECT_EQ(m.ehDoArrasto("t1"), c.aceita) << c.caso;
    }
    ModeloDoArrasto vinculado;
    lancado(vinculado);
    EXPECT_TRUE(ChegadaDoArrasto::aceitaOferta(vinculado, oferta("fone", 1), {}, 2s));
    EXPECT_FALSE(ChegadaDoArrasto::aceitaOferta(vinculado, oferta("fone", 1), {}, 2s));  // once
}

// Both the drag id and the device must match the last exit; with no exit recorded, no refusal
// counts.
TEST(ChegadaDoArrasto, ARefusalCountsOnlyFromTheDeviceTheLastDragLeftTo) {
    const std::optional<UltimaSaida> ultima = UltimaSaida{"d9", "fone", left, 300};
    EXPECT_TRUE(ChegadaDoArrasto::recusaVale(ultima, "d9", "fone"));
    EXPECT_FALSE(ChegadaDoArrasto::recusaVale(ultima, "d9", "intruso"));
    EXPECT_FALSE(ChegadaDoArrasto::recusaVale(ultima, "d8", "fone"));
    EXPECT_FALSE(ChegadaDoArrasto::recusaVale(std::nullopt, "d9", "fone"));
}

}  // namespace
}  // namespace quorveline
