/*
 * Checks from outside what RegistroDoArrasto remembers: drag starts, launches that admit one offer
 * without a question, refusals, and the file counts of transfers. The fixture tests move a manual
 * clock by hand, so time limits are tested without sleeping, and the state one step leaves behind
 * feeds the later steps of the same test. The rules on versions, sides and destinations need no
 * registry. The last test makes the calls from several threads and then counts what survived.
 */
#include "QuorvelineCore/edge/registro_do_arrasto.h"

#include <thread>

#include <gtest/gtest.h>

namespace quorveline {
namespace {

using namespace std::chrono_literals;
using Reg = RegistroDoArrasto;

DragStartPayload inicio(const std::string& dragId) {
    return DragStartPayload(dragId, "a.txt", 1, std::nullopt, std::nullopt, DragScreen{70, 150},
                            std::nullopt, std::nullopt);
}

// The registry reads the same clock object that the tests advance. Members are initialized in
// declaration order, so relogio must stay above registro.
struct Registro : ::testing::Test {
    std::shared_ptr<ManualClock> relogio = std::make_shared<ManualClock>();
    Reg registro{relogio};
};

TEST_F(Registro, StartsAreReplacedByDragIdAndBoundedToSixteen) {
    registro.iniciou(inicio("d"), "A");
    registro.iniciou(inicio("d"), "B");
    EXPECT_FALSE(registro.inicio("d", "A"));
    EXPECT_TRUE(registro.inicio("d", "B"));
    // With d still held, x0 to x15 make 17 starts against a bound of 16, so d drops out and x0
    // becomes the oldest one kept.
    for (int i = 0; i < 16; ++i)
        registro.iniciou(inicio("x" + std::to_string(i)), "A");
    EXPECT_FALSE(registro.inicio("d", "B")) << "the 17th start pushed out the oldest";
    EXPECT_TRUE(registro.inicio("x0", "A"));
    // A cancel from another device must leave the start in place; the same call from A, which
    // started x0, removes it.
    registro.cancelou("x0", "B");
    EXPECT_TRUE(registro.inicio("x0", "A"));
    registro.cancelou("x0", "A");
    EXPECT_FALSE(registro.inicio("x0", "A"));

    // Refusals have their own bound of 64: r0 to r64 are 65 entries, so just r0 is pushed out.
    for (int i = 0; i < 65; ++i)
        registro.recusou("r" + std::to_string(i));
    EXPECT_FALSE(registro.recusado("r0"));
    EXPECT_TRUE(registro.recusado("r1"));
    EXPECT_TRUE(registro.recusado("r64"));
}

TEST_F(Registro, ALaunchAdmitsOneMatchingOfferWithinFifteenSeconds) {
    const auto drag = std::optional<TransferPurpose>(TransferPurpose::drag);
    registro.lancou("A", "d", 3);
    relogio->advance(14'900ms);
    // Four files exceed the three launched, and B is not the launched device. Neither miss may use
    // up the launch, or the match below would fail.
    EXPECT_FALSE(registro.aceitaSemPerguntar("A", drag, "d", 4));
    EXPECT_FALSE(registro.aceitaSemPerguntar("B", drag, "d", 3));
    EXPECT_TRUE(registro.aceitaSemPerguntar("A", drag, "d", 3));
    EXPECT_FALSE(registro.aceitaSemPerguntar("A", drag, "d", 3)) << "the launch was used up";

    registro.lancou("A", "e", 3);
    // The limit is exclusive: exactly 15 s after its launch an offer is no longer admitted, while
    // 14.9 s was still in time above.
    relogio->advance(15s);
    EXPECT_FALSE(registro.aceitaSemPerguntar("A", drag, "e", 3));

    registro.lancou("A", "f", 10);
    // A refusal revokes the launch of the same drag, even for an offer of 1 file where 10 were
    // allowed.
    registro.recusou("f");
    EXPECT_FALSE(registro.aceitaSemPerguntar("A", drag, "f", 1));

    registro.lancou("A", "g", 10);
    const struct {
        std::optional<TransferPurpose> purpose;
        std::optional<std::string> dragId;
        std::int64_t arquivos;
    } recusadas[] = {{std::nullopt, "g", 1},
                     {TransferPurpose::clipboard, "g", 1},
                     {drag, std::nullopt, 1},
                     {drag, "g", 0},
                     {drag, "g", 11}};
    // Each row breaks one condition: the purpose, the drag id, or a count outside 1 to 10. The
    // launch must survive all five, since the offer of exactly 10 files after the loop still needs
    // it.
    for (const auto& c : recusadas)
        EXPECT_FALSE(registro.aceitaSemPerguntar("A", c.purpose, c.dragId, c.arquivos));
    EXPECT_TRUE(registro.aceitaSemPerguntar("A", drag, "g", 10));
}

TEST_F(Registro, IncomingTransfersCountTheirFiles) {
    registro.iniciou(inicio("d"), "A");
    // An accepted offer of 0 files counts as 1, so the first write already completes it at 1 of 1.
    registro.ofertaAceita("t0", "d", "A", 0);
    const auto so = registro.arquivoGravou("t0");
    ASSERT_TRUE(so);
    EXPECT_EQ(*so, (Reg::Progresso{"A", "d", 1, 1}));
    EXPECT_TRUE(so->fim());
    EXPECT_TRUE(so->sozinho());
    EXPECT_FALSE(registro.arquivoGravou("t0"));
    EXPECT_FALSE(registro.inicio("d", "A")) << "the last file forgets the start";

    registro.ofertaAceita("t3", "e", "A", 3);
    for (int i = 1; i <= 3; ++i)
        EXPECT_EQ(registro.arquivoGravou("t3")->gravados, i);
    EXPECT_FALSE(registro.arquivoGravou("t3"));

    registro.ofertaAceita("t4", "f", "A", 4);
    registro.arquivoGravou("t4");
    // The failure reports how far the transfer got, 1 of 4, and drops it, so a second failure
    // finds nothing.
    EXPECT_EQ(registro.chegadaFalhou("t4"), (Reg::Progresso{"A", "f", 1, 4}));
    EXPECT_FALSE(registro.chegadaFalhou("t4"));

    registro.envioOferecido("s1", "g", "B");
    registro.ofertaAceita("t5", "h", "A", 2);
    // Clears both directions, the outgoing s1 and the incoming t5, yet the registry stays usable,
    // as s2 shows.
    registro.esquecerTransferencias();
    EXPECT_FALSE(registro.envioTerminou("s1"));
    EXPECT_FALSE(registro.arquivoGravou("t5"));
    registro.envioOferecido("s2", "g", "B");
    EXPECT_EQ(registro.envioTerminou("s2"), (Reg::Envio{"B", "g"}));
}

TEST(RegistroDoArrastoRegras, VersionsSidesAndDestinations) {
    // Version parts compare as numbers: 1.10 passes like 1.3, though as text it would sort below
    // it. The 20-digit major does not fit in 64 bits and has to give false, not an exception.
    const struct {
        Platform plataforma;
        std::optional<std::string> versao;
        bool fala;
    } versoes[] = {{Platform::windows, "1.3", true},
                   {Platform::windows, "1.2.9", false},
                   {Platform::windows, "1.3.0-beta", true},
                   {Platform::windows, "x1.4", false},
                   {Platform::windows, std::nullopt, false},
                   {Platform::macos, "9.0", false},
                   {Platform::windows, "1.10", true},
                   {Platform::windows, "99999999999999999999.0", false}};
    for (const auto& v : versoes)
        EXPECT_EQ(Reg::pcFalaArrasto(v.plataforma, v.versao), v.fala) << v.versao.value_or("-");

    const std::vector<Capability> bordas{Capability::drag, Capability::dragEdges};
    EXPECT_EQ(Reg::ladosDaSaida(bordas, Platform::android),
              (std::vector<DragSide>{DragSide::left, DragSide::right}));
    EXPECT_EQ(Reg::ladosDaSaida(bordas, Platform::windows).size(), 4u);
    EXPECT_TRUE(Reg::aceitaLado(DragSide::top, bordas));
    EXPECT_FALSE(Reg::aceitaLado(DragSide::top, {Capability::drag}));
    EXPECT_EQ(Reg::recusaDoInicio(Platform::ios), DragRefuseReason::disabled);
    EXPECT_EQ(Reg::recusaDoInicio(Platform::macos), std::nullopt);

    EXPECT_EQ(Reg::destino({"x", "y"}, "y"), "y");
    EXPECT_EQ(Reg::destino({"x", "y"}, "z"), "x");
    EXPECT_EQ(Reg::destino({}, "z"), std::nullopt);
}

TEST(RegistroDoArrastoConcorrencia, EightThreadsKeepTheBounds) {
    auto relogio = std::make_shared<ManualClock>();
    Reg registro(relogio);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            const std::string de = "dev" + std::to_string(t);
            for (int i = 0; i < 10'000; ++i) {
                // Each id belongs to one thread and one case, so a transfer finished in case 4
                // never shares its id with a start from case 0 and cannot make the registry forget
                // it.
                const std::string id = de + "-" + std::to_string(i);
                switch (i % 5) {
                    case 0:
                        registro.iniciou(inicio(id), de);
                        break;
                    case 1:
                        registro.lancou(de, id, 2);
                        break;
                    case 2:
                        registro.recusou(id);
                        break;
                    case 3:
                        registro.aceitaSemPerguntar(de, TransferPurpose::drag, id, 1);
                        break;
                    case 4:
                        registro.ofertaAceita(id, id, de, 1);
                        registro.arquivoGravou(id);
                        break;
                }
            }
        });
    }
    for (auto& th : threads)
        th.join();
    int inicios = 0;
    int recusados = 0;
    for (int t = 0; t < 8; ++t) {
        // Which entries survive depends on scheduling, so every id used by case 0 is probed. Eight
        // threads with 2,000 starts each make 16,000, of which 16 must remain; the loop from 2
        // does the same for the refusals.
        for (int i = 0; i < 10'000; i += 5)
            inicios += registro
                           .inicio("dev" + std::to_string(t) + "-" + std::to_string(i),
                                   "dev" + std::to_string(t))
                           .has_value();
        for (int i = 2; i < 10'000; i += 5)
            recusados += registro.recusado("dev" + std::to_string(t) + "-" + std::to_string(i));
    }
    EXPECT_EQ(inicios, 16);
    EXPECT_EQ(recusados, 64);
}

}  // namespace
}  // namespace quorveline
