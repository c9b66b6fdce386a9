// Touch records to pointer events, on a recording destination.
#include <gtest/gtest.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <vector>

#include "QuorvelineScreen/touch/injetor_de_eventos.h"

namespace quorveline {
namespace {

using T = EventoDeMouse::Tipo;
using B = EventoDeMouse::Botao;

// Feeds touch records through the injector and checks the mouse events that come out: their
// points, order, click counts and scroll phases. The bench builds a record from point coordinates,
// injects it together with the map and runs the io_context until it is idle, so a record's events
// are in the recording destination before the next record goes in. The clock stands still until a
// test adds to it, which makes click timing exact. The held button, the click count and the scroll
// remainder carry over from one record to the next, so the order of sends within a test matters.
class DestinoGravado final : public DestinoDeEventosDeMouse {
  public:
    void postar(const EventoDeMouse& e) override { eventos.push_back(e); }
    std::vector<EventoDeMouse> eventos;
};

class RelogioManual final : public EngineClock {
  public:
    std::int64_t nanos() const override { return t; }
    std::atomic<std::int64_t> t{1'000'000'000};
};

struct BancadaDoInjetor {
    // Declared first so that it is destroyed last, after the injector that was given its executor.
    asio::io_context io;
    std::shared_ptr<DestinoGravado> destino = std::make_shared<DestinoGravado>();
    std::shared_ptr<RelogioManual> relogio = std::make_shared<RelogioManual>();
    std::shared_ptr<InjetorDeEventos> injetor =
        std::make_shared<InjetorDeEventos>(io.get_executor(), destino, 0.5, relogio);
    // 65535 units across 1280 points: one point is 51.2 units.
    MapaDeToque mapa{{0, 0, 1280, 800}, 2560};

    // Actions as the tests use them: 0 moves, 1 presses, 2 drags while a button is held, 3
    // releases, 5 scrolls.
    void enviar(std::uint8_t action, double xPt, double yPt, std::uint8_t button = 1,
                std::uint8_t flags = 0, std::int16_t dy = 0) {
        ScreenInputEvent e;
        e.action = action;
        e.button = button;
        e.flags = flags;
        // The cast drops the fraction: 100 points give 5119 units and 103 give 5273, so they come
        // back 154 units, or about 3.01 points, apart. Keep xPt within 0 to 1280, since a larger
        // value does not fit the 16 bits.
        e.x = static_cast<std::uint16_t>(xPt / 1280 * 65535);
        e.y = static_cast<std::uint16_t>(yPt / 800 * 65535);
        e.dy = dy;
        injetor->injetar(e, mapa);
        io.run();
        // A run that ends for lack of work leaves the context stopped; without the restart the
        // next run would return at once and post nothing.
        io.restart();
    }
    std::vector<EventoDeMouse> tirar() {
        auto out = std::move(destino->eventos);
        // A moved-from vector has no promised content, so it is emptied explicitly; each call then
        // yields just the events since the previous one.
        destino->eventos.clear();
        return out;
    }
};

TEST(InjetorDeEventos, MapsCornersIntoTheBounds) {
    BancadaDoInjetor b;
    b.mapa.limites = {100, 50, 1280, 800};
    ScreenInputEvent e;
    e.action = 0;
    b.injetor->injetar(e, b.mapa);
    e.x = e.y = 65535;
    b.injetor->injetar(e, b.mapa);
    b.io.run();
    ASSERT_EQ(b.destino->eventos.size(), 2u);
    EXPECT_EQ(b.destino->eventos[0].ponto, (Ponto{100, 50}));
    // The far corner lands half a point inside the bounds: 100 + 1280 - 0.5 and 50 + 800 - 0.5.
    EXPECT_EQ(b.destino->eventos[1].ponto, (Ponto{1379.5, 849.5}));
}

TEST(InjetorDeEventos, CountsMultipleClicksByTimeAndDistance) {
    BancadaDoInjetor b;
    b.enviar(1, 100, 100);
    b.enviar(3, 100, 100);
    b.relogio->t += 200'000'000;
    b.enviar(1, 103, 100);  // 3 points away: a double click
    b.enviar(3, 103, 100);
    b.relogio->t += 200'000'000;
    b.enviar(1, 108, 100);  // 5 points away: a new click
    b.enviar(3, 108, 100);
    b.relogio->t += 100'000'000;
    b.enviar(1, 108, 100, 2);  // another button resets the count
    b.enviar(3, 108, 100, 2);
    std::vector<std::pair<T, std::int64_t>> got;
    for (const auto& e : b.tirar())
        got.emplace_back(e.tipo, e.cliques);
    // Each release repeats the count of its press. The last press is at the same place and only
    // 100 ms later, so the change of button alone brings it back to 1.
    EXPECT_EQ(got, (std::vector<std::pair<T, std::int64_t>>{{T::descer, 1},
                                                            {T::subir, 1},
                                                            {T::descer, 2},
                                                            {T::subir, 2},
                                                            {T::descer, 1},
                                                            {T::subir, 1},
                                                            {T::descer, 1},
                                                            {T::subir, 1}}));
}

TEST(InjetorDeEventos, HeldButtonsDriveDragsAndReleases) {
    BancadaDoInjetor b;
    b.enviar(0, 10, 10);
    b.enviar(1, 10, 10, 2);
    b.enviar(1, 10, 10, 2);  // pressed again while held: release first
    // The record carries the default button 1, yet the expected drag names the right button: what
    // is held decides, not what the record says.
    b.enviar(2, 20, 20);
    b.enviar(3, 20, 20, 1);  // left is not held: releases the right button
    b.enviar(3, 20, 20, 1);  // nothing held: nothing posted
    std::vector<std::pair<T, B>> got;
    for (const auto& e : b.tirar())
        got.emplace_back(e.tipo, e.botao);
    EXPECT_EQ(got, (std::vector<std::pair<T, B>>{{T::mover, B::esquerdo},
                                                 {T::descer, B::direito},
                                                 {T::subir, B::direito},
                                                 {T::descer, B::direito},
                                                 {T::arrastar, B::direito},
                                                 {T::subir, B::direito}}));
}

TEST(InjetorDeEventos, ScrollCarriesRemaindersAndOrdersPhases) {
    BancadaDoInjetor b;
    b.enviar(5, 10, 10, 0, 0, 10);  // 10 × 0.0625 = 0.625
    b.enviar(5, 10, 10, 0, 0, 10);  // 1.25 → 1, keeps 0.25
    b.enviar(5, 10, 10, 0, 8, 0);   // inertia: finger ended, momentum begins
    b.enviar(5, 10, 10, 0, 0, 0);   // a finger again: momentum ends, began
    std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>> got;
    for (const auto& e : b.tirar())
        got.emplace_back(e.rolagemY, e.faseRolagem, e.faseMomento);
    // Four records give six events, because each switch between finger and momentum first closes
    // the old phase with an event of its own. The first record scrolls by 0 but still announces
    // the beginning, phase 1.
    EXPECT_EQ(got, (std::vector<std::tuple<std::int32_t, std::int64_t, std::int64_t>>{
                       {0, 1, 0}, {1, 2, 0}, {0, 4, 0}, {0, 0, 1}, {0, 0, 3}, {0, 1, 0}}));
}

TEST(InjetorDeEventos, ReleaseAllEndsButtonsThenTheScroll) {
    BancadaDoInjetor b;
    b.enviar(1, 10, 10);
    b.enviar(5, 10, 10, 0, 0, 10);
    // Throws away the press and the scroll's start, so that what is checked below comes from the
    // release alone.
    b.tirar();
    b.injetor->soltarTudo();
    b.io.run();
    const auto got = b.tirar();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].tipo, T::subir);
    EXPECT_EQ(got[1].tipo, T::rolar);
    EXPECT_EQ(got[1].faseRolagem, 4);
}

TEST(InjetorDeEventos, OtherVersionsPostNothingButReportTheirTime) {
    BancadaDoInjetor b;
    ScreenInputEvent e;
    e.version = 2;
    e.action = 1;
    // Zero differs from the clock's starting value, so the later comparison also proves that the
    // callback ran.
    std::int64_t quando = 0;
    b.injetor->injetar(e, b.mapa, [&](std::int64_t t) { quando = t; });
    b.io.run();
    EXPECT_TRUE(b.destino->eventos.empty());
    EXPECT_EQ(quando, b.relogio->t.load());
    // Degenerate bounds release what is held.
    b.io.restart();
    b.enviar(1, 10, 10);
    // The map is passed with every record, so the empty width applies from the next send; that
    // move must then end in a release.
    b.mapa.limites.largura = 0;
    b.enviar(0, 10, 10);
    EXPECT_EQ(b.tirar().back().tipo, T::subir);
}

}  // namespace
}  // namespace quorveline
