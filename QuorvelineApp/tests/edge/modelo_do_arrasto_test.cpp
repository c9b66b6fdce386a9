/*
 * Calls ModeloDoArrasto directly to fix the rules of its state, without messages or a stage. An
 * arrival is keyed by device and drag id; it is started, launched, linked to a transfer and filled
 * with saved paths until terminou hands it over. Refused ids and the single outgoing drag live in
 * the same model. Time is passed in, mostly from a ManualClock, so limits are checked one step
 * before and exactly at the moment they apply. The last test covers which platforms count as
 * computers.
 */
#include "QuorvelineApp/edge/modelo_do_arrasto.h"

#include <gtest/gtest.h>

#include "QuorvelineCore/common/clock.h"

namespace quorveline {
namespace {

using namespace std::chrono_literals;

// Leaving out quantos sends a start without a file count, which the model reads as one file.
DragStartPayload inicio(const std::string& dragId, std::optional<std::string> miniatura = {},
                        std::optional<std::int64_t> quantos = {}) {
    return DragStartPayload(dragId, "foto.jpg", 10, std::nullopt, std::move(miniatura),
                            DragScreen{70, 150}, quantos, std::nullopt);
}

// Sorts its own copy, so a comparison does not depend on the order in which the model returns
// replaced keys.
std::vector<ChaveDaChegada> ordenadas(std::vector<ChaveDaChegada> chaves) {
    std::ranges::sort(chaves);
    return chaves;
}

// Each arrival kind at its last kept age and at the age where it goes.
TEST(ModeloDoArrasto, ForgetsOnTheMonotonicClockAtExactlyTheirAge) {
    const struct {
        const char* estado;
        std::chrono::milliseconds fica;
        std::chrono::milliseconds sai;
    } casos[] = {
        {"iniciada", 119'900ms, 120'000ms},
        {"lancada", 14'900ms, 15'000ms},
        {"vinculada", 1'799'900ms, 1'800'000ms},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.estado);
        // Clock and model are new for each age, so the run that drops the arrival does not inherit
        // anything from the run that keeps it.
        for (const auto idade : {caso.fica, caso.sai}) {
            ManualClock relogio;
            ModeloDoArrasto m;
            m.iniciou(inicio("d1"), "tel", relogio.uptime());
            if (std::string(caso.estado) != "iniciada") {
                relogio.advance(30s);  // launched later than the start: the launch counts
                m.lancou("d1", "tel", relogio.uptime());
            }
            if (std::string(caso.estado) == "vinculada") {
                // Linking takes no time argument, so this row still counts from the launch. Were
                // the start counted, the arrival would be 30 s older and gone at the age where it
                // must stay.
                ASSERT_TRUE(m.vincular("t1", {"tel", "d1"}, 2));
            }
            // A wall clock stepped back an hour changes nothing.
            relogio.setNow(relogio.now() - 1h);
            relogio.advance(idade);
            const auto largadas = m.esquecerVelhos(relogio.uptime());
            if (idade == caso.fica) {
                EXPECT_TRUE(largadas.empty());
                EXPECT_EQ(m.chegadas.size(), 1u);
            } else {
                // The dropped keys are returned as well as erased, so the caller can clear what it
                // shows for them.
                EXPECT_EQ(largadas, (std::vector<ChaveDaChegada>{{"tel", "d1"}}));
                EXPECT_TRUE(m.chegadas.empty());
            }
        }
    }
}

TEST(ModeloDoArrasto, RefusalsLiveSixtySecondsAndAStartClearsThem) {
    ManualClock relogio;
    ModeloDoArrasto m;
    m.recusou("r1", relogio.uptime());
    m.recusou("r2", relogio.uptime());
    relogio.advance(59'900ms);
    m.esquecerVelhos(relogio.uptime());
    EXPECT_EQ(m.recusados.size(), 2u);
    // r2 is 59.9 s old and would still be kept; the start removes it early. r1 is left to reach
    // its 60 s below.
    m.iniciou(inicio("r2"), "tel", relogio.uptime());
    EXPECT_FALSE(m.recusados.contains("r2"));
    relogio.advance(100ms);
    m.esquecerVelhos(relogio.uptime());
    EXPECT_TRUE(m.recusados.empty());
}

TEST(ModeloDoArrasto, StartsReplaceOnlyTheSameDevicesUnlaunchedArrival) {
    ManualClock relogio;
    ModeloDoArrasto m;
    const auto t = relogio.uptime();
    m.iniciou(inicio("a"), "tel", t);
    // Replaces "a", which was never launched. Launching "b" then protects it from the next start.
    m.iniciou(inicio("b"), "tel", t);
    m.lancou("b", "tel", t);
    // Another device picking the same dragId keeps both arrivals apart.
    EXPECT_TRUE(m.iniciou(inicio("b"), "tablet", t).empty());
    EXPECT_EQ(m.chegadas.size(), 2u);
    EXPECT_TRUE(m.chegadas.at({"tel", "b"}).lancadoEm);

    // "a" is already gone and "b" is launched, so this start has nothing to replace.
    const auto trocadas = m.iniciou(inicio("c"), "tel", t);
    EXPECT_TRUE(trocadas.empty()) << "the launched arrival stays";
    EXPECT_EQ(ordenadas(m.iniciou(inicio("d"), "tel", t)),
              (std::vector<ChaveDaChegada>{{"tel", "c"}}));

    // Same drag id, other device: the cancel finds nothing, because the device is part of the key.
    EXPECT_FALSE(m.cancelou("d", "tablet"));
    EXPECT_FALSE(m.cancelou("b", "tel")) << "launched arrivals cannot be cancelled";
    EXPECT_TRUE(m.cancelou("d", "tel"));
    EXPECT_FALSE(m.chegadas.contains({"tel", "d"}));
}

TEST(ModeloDoArrasto, StartKeepsItsThumbnailCountAndScreen) {
    ModeloDoArrasto m;
    m.iniciou(inicio("a", "AAEC", 3), "tel", {});
    // Text that is not valid base64 costs the arrival its thumbnail and nothing else.
    m.iniciou(inicio("b", "não*base64"), "tablet", {});
    const auto& a = m.chegadas.at({"tel", "a"});
    EXPECT_EQ(a.miniatura, (Bytes{0, 1, 2}));
    EXPECT_EQ(a.quantos, 3);
    EXPECT_EQ(a.tela, (DragScreen{70, 150}));
    // The start announced 3 files, but this count belongs to the offer and stays at 1 until one is
    // linked.
    EXPECT_EQ(a.arquivosDaOferta, 1);
    EXPECT_FALSE(m.chegadas.at({"tablet", "b"}).miniatura);
    EXPECT_EQ(m.chegadas.at({"tablet", "b"}).quantos, 1);
}

TEST(ModeloDoArrasto, BusyOnlyForAnotherDevicesLiveUnlaunchedArrival) {
    ManualClock relogio;
    ModeloDoArrasto m;
    m.iniciou(inicio("a"), "tel", relogio.uptime());
    EXPECT_TRUE(m.ocupado("tablet", relogio.uptime()));
    // A device is not blocked by its own drag, since its next start replaces the old one.
    EXPECT_FALSE(m.ocupado("tel", relogio.uptime()));
    relogio.advance(4'900ms);
    EXPECT_TRUE(m.ocupado("tablet", relogio.uptime()));
    // 4.9 s after the last sign of life the drag still blocks others; at 5 s it no longer does.
    relogio.advance(100ms);
    EXPECT_FALSE(m.ocupado("tablet", relogio.uptime()));
    // A signal renews the 5 s, so a drag that had gone quiet blocks others again.
    EXPECT_TRUE(m.sinal("a", "tel", relogio.uptime()));
    EXPECT_TRUE(m.ocupado("tablet", relogio.uptime()));
    m.lancou("a", "tel", relogio.uptime());
    EXPECT_FALSE(m.ocupado("tablet", relogio.uptime()));
}

// A yes from podeMandarEdge also starts the next 16 ms, so asking is not free of effect: ask just
// before sending.
TEST(ModeloDoArrasto, EdgeMessagesAtMostEverySixteenMilliseconds) {
    ManualClock relogio;
    ModeloDoArrasto m;
    EXPECT_FALSE(m.podeMandarEdge(relogio.uptime()));
    m.saida = ModeloDoArrasto::Saida{};
    m.saida->dragId = "s1";
    EXPECT_FALSE(m.podeMandarEdge(relogio.uptime())) << "before the start went out";
    m.saida->iniciado = true;
    EXPECT_TRUE(m.podeMandarEdge(relogio.uptime()));
    relogio.advance(10ms);
    EXPECT_FALSE(m.podeMandarEdge(relogio.uptime()));
    relogio.advance(6ms);
    // 16 ms after the last yes. The refused question at 10 ms did not restart the interval, or
    // this would be 6 ms and still too early.
    EXPECT_TRUE(m.podeMandarEdge(relogio.uptime()));
    relogio.setNow(relogio.now() - std::chrono::hours(1));
    relogio.advance(15ms);
    // 15 ms of uptime have passed, one too few, and the wall clock set back an hour has no say.
    EXPECT_FALSE(m.podeMandarEdge(relogio.uptime()));
    // A refusal for another drag id leaves this departure running.
    m.saidaRecusada("outro");
    relogio.advance(20ms);
    EXPECT_TRUE(m.podeMandarEdge(relogio.uptime()));
    m.saidaRecusada("s1");
    relogio.advance(20ms);
    // 20 ms is long enough, so it is the refusal of s1 that keeps edges from going out.
    EXPECT_FALSE(m.podeMandarEdge(relogio.uptime()));
}

TEST(ModeloDoArrasto, LinkedArrivalLandsOnceOnTheFileThatCompletesIt) {
    ManualClock relogio;
    ModeloDoArrasto m;
    m.iniciou(inicio("a", {}, 3), "tel", relogio.uptime());
    EXPECT_FALSE(m.vincular("t1", {"tel", "a"}, 3)) << "not launched yet";
    m.lancou("a", "tel", relogio.uptime());
    // Lists launches that still wait for an offer, with the device, launch time and announced
    // count. Linking takes the entry out.
    EXPECT_EQ(m.lancamentos().at({"tel", "a"}),
              (AceiteDoArrasto::Lancamento{"tel", relogio.uptime(), 3}));
    EXPECT_TRUE(m.vincular("t1", {"tel", "a"}, 3));
    EXPECT_FALSE(m.vincular("t2", {"tel", "a"}, 3)) << "already linked";
    EXPECT_TRUE(m.lancamentos().empty());
    EXPECT_TRUE(m.ehDoArrasto("t1"));
    EXPECT_FALSE(m.ehDoArrasto("t2"));

    EXPECT_FALSE(m.gravou("t1", "/r/1"));
    EXPECT_FALSE(m.gravou("t1", "/r/2"));
    // gravou returns the arrival just for the file that reaches the offered count, here 3 of 3, so
    // the caller can land on any value returned.
    const auto completa = m.gravou("t1", "/r/3");
    ASSERT_TRUE(completa);
    EXPECT_TRUE(completa->pousou);
    EXPECT_EQ(completa->gravados, (std::vector<std::string>{"/r/1", "/r/2", "/r/3"}));
    // A file past the count is stored, which makes the 4 paths below, but does not cause a second
    // landing.
    EXPECT_FALSE(m.gravou("t1", "/r/4"));
    EXPECT_FALSE(m.gravou("t9", "/r/5"));

    const auto fim = m.terminou("t1");
    ASSERT_TRUE(fim);
    EXPECT_EQ(fim->gravados.size(), 4u);
    // The first terminou took the arrival out, so a repeated end finds nothing.
    EXPECT_FALSE(m.terminou("t1"));
}

TEST(ModeloDoArrasto, AnOfferOfNoFilesCountsAsOneAndAnUnsavedTransferEndsEmpty) {
    ModeloDoArrasto m;
    m.iniciou(inicio("a"), "tel", {});
    m.lancou("a", "tel", {});
    // A count of 0 is raised to 1. The arrival then needs a saved file before it can land.
    ASSERT_TRUE(m.vincular("t1", {"tel", "a"}, 0));
    EXPECT_EQ(m.chegadas.at({"tel", "a"}).arquivosDaOferta, 1);
    const auto fim = m.terminou("t1");
    ASSERT_TRUE(fim);
    EXPECT_TRUE(fim->gravados.empty());
    // The arrival still comes back, with no paths and pousou false, so the caller can tell an
    // empty end from a landing.
    EXPECT_FALSE(fim->pousou);
}

TEST(AceiteDoArrasto, OnlyMacAndWindowsAreComputers) {
    EXPECT_TRUE(AceiteDoArrasto::ehComputador(Platform::macos));
    EXPECT_TRUE(AceiteDoArrasto::ehComputador(Platform::windows));
    for (const auto p : {Platform::ios, Platform::android, Platform::unknown})
        EXPECT_FALSE(AceiteDoArrasto::ehComputador(p));
}

}  // namespace
}  // namespace quorveline
