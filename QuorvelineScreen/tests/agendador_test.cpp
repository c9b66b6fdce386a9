// Deadlines on the manual and the real scheduler, and the remote clock.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "QuorvelineScreen/host/agendador.h"
#include "QuorvelineScreen/host/agendador_real.h"
#include "QuorvelineScreen/host/relogio_remoto.h"

namespace quorveline {
namespace {

const Instante inicio{std::chrono::seconds{1'700'000'000}};

TEST(AgendadorManual, RunsDueBlocksInDeadlineOrderAndSkipsCancelled) {
    AgendadorManual ag(inicio);
    std::vector<std::string> ran;
    ag.agendar(5, [&] { ran.push_back("b5"); });
    ag.agendar(-3, [&] { ran.push_back("a0"); });  // like 0
    auto cancelled = ag.agendar(2, [&] { ran.push_back("x"); });
    ag.agendar(5, [&] { ran.push_back("c5"); });  // same deadline: scheduled later runs later
    ag.agendar(2, [&] {
        ran.push_back("d2");
        // A block scheduled by a due block within the span also runs.
        ag.agendar(1, [&] { ran.push_back("e3"); });
    });
    ag.agendar(10, [&] { ran.push_back("late"); });
    cancelled->cancelar();
    ag.avancar(5);
    EXPECT_EQ(ran, (std::vector<std::string>{"a0", "d2", "e3", "b5", "c5"}));
    EXPECT_EQ(ag.agora(), inicio + std::chrono::seconds{5});
    EXPECT_EQ(ag.pendentes(), 1u);
}

TEST(AgendadorFalso, RecordsAndNeverRuns) {
    AgendadorFalso ag(inicio);
    bool ran = false;
    ag.agendar(-1, [&] { ran = true; });
    ag.agendar(60, [&] { ran = true; });
    const auto p = ag.pendentes();
    ASSERT_EQ(p.size(), 2u);
    EXPECT_EQ(p[0].ordem, 1);
    EXPECT_EQ(p[0].quando, inicio);
    EXPECT_EQ(p[1].quando, inicio + std::chrono::seconds{60});
    EXPECT_FALSE(ran);
    EXPECT_EQ(ag.agora(), inicio);
}

TEST(AgendadorReal, RunsOnItsStrandUnlessCancelledAndLetsACancelledBlockGoAtOnce) {
    asio::io_context io;
    AgendadorReal ag(io.get_executor());
    std::atomic<int> ran{0};
    ag.agendar(-3, [&] { ran += 1; });
    auto cancelled = ag.agendar(0.01, [&] { ran += 100; });
    cancelled->cancelar();
    ag.agendar(0.02, [&] { ran += 10; });
    // What a block holds goes when it is cancelled, not an hour later at its
    // deadline: the run then ends as soon as the others ran.
    auto held = std::make_shared<int>(0);
    std::weak_ptr<int> watch = held;
    auto later = ag.agendar(3600, [&ran, held = std::move(held)] { ran += 1000; });
    later->cancelar();
    later->cancelar();
    io.run_for(std::chrono::seconds(30));
    EXPECT_TRUE(io.stopped()) << "a cancelled deadline kept the run going";
    EXPECT_TRUE(watch.expired()) << "a cancelled block is still held";
    EXPECT_EQ(ran.load(), 11);
}

TEST(RelogioRemoto, KeepsTheSmallestRoundTripOfTheLastSixteen) {
    RelogioRemoto relogio;
    EXPECT_EQ(relogio.atual(), std::nullopt);
    // 20 samples: the oldest four have delta 5, the rest 9 with rising theta.
    for (int i = 0; i < 20; ++i) {
        const std::int64_t delta = i < 4 ? 5 : 9;
        const std::int64_t t1 = 1000 * i;
        // theta = 100 + i, turnaround 1: t2 = t1 + theta + d/2 ...
        const std::int64_t t2 = t1 + 100 + i + delta / 2;
        const std::int64_t t3 = t2 + 1;
        const std::int64_t t4 = t1 + delta + 1;
        ASSERT_TRUE(relogio.registrar(t1, t2, t3, t4));
    }
    const auto atual = relogio.atual();
    ASSERT_TRUE(atual);
    EXPECT_EQ(atual->deltaMin, 9);
    // The oldest of the last 16 is sample 4.
    EXPECT_EQ(atual->theta, 103);  // ((108) + (4109 - 4010)) / 2, truncated
}

TEST(RelogioRemoto, DropsImpossibleAndOverflowingSamplesAndKeeps64) {
    RelogioRemoto relogio;
    // The tablet's turnaround exceeds the round trip.
    EXPECT_FALSE(relogio.registrar(0, 10, 100, 50));
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    constexpr auto min = std::numeric_limits<std::int64_t>::min();
    EXPECT_FALSE(relogio.registrar(min, max, max, max));
    EXPECT_FALSE(relogio.registrar(max, min, min, max));
    EXPECT_EQ(relogio.quantidade(), 0u);
    for (int i = 0; i < 70; ++i)
        ASSERT_TRUE(relogio.registrar(i, i + 5, i + 6, i + 10));
    EXPECT_EQ(relogio.quantidade(), 64u);
    // Equal deltas: the older sample wins.
    RelogioRemoto tie;
    tie.registrar(0, 50, 50, 10);
    tie.registrar(100, 170, 170, 110);
    EXPECT_EQ(tie.atual(), (RelogioRemoto::Estimativa{45, 10}));
}

}  // namespace
}  // namespace quorveline
