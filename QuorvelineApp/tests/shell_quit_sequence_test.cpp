/*
 * Runs the application's quit handshake on fake parts and compares what happened, and in which
 * order, with an exact journal. The fakes and the exit option write to the same journal, so the
 * order between the model, the engine and the end of the loop is visible. Each case asks to quit
 * twice, lets the engine or the deadline answer, and then repeats the answers late to see that
 * nothing more happens.
 */
#include <gtest/gtest.h>

#include "QuorvelineApp/shell/quorveline_app.h"
#include "fakes/recording_parts.h"

namespace quorveline::app {
namespace {

using testing::Journal;
using testing::RecordingParts;

struct Fixture {
    // An empty engineState leaves the screen without an engine; otherwise the pair says whether
    // the engine is free and how many cable devices it holds.
    explicit Fixture(std::optional<std::pair<bool, std::size_t>> engineState) {
        QuorvelineApp::Options options;
        // Records the exit instead of ending the test process. The lambda holds this, so a Fixture
        // must stay where it was built.
        options.exit = [this] { parts.journal.push_back("exit"); };
        app = std::make_unique<QuorvelineApp>(parts.factories(), std::move(options));
        if (engineState)
            screen().engine = std::make_unique<testing::FakeEngine>(
                parts.journal, engineState->first, engineState->second);
        // Drops what construction recorded, so that the journal begins with the quit request.
        parts.journal.clear();
    }
    testing::FakeScreen& screen() { return parts.model->fakeScreen(); }

    // Declared before app and so destroyed after it: the journal and the fakes outlive the
    // application that uses them.
    RecordingParts parts;
    std::unique_ptr<QuorvelineApp> app;
};

// Each case asks to quit, then lets the engine finish its parts in the given
// order ("encerrar", "devolver", or "prazo" for the one-second deadline).
TEST(QuitSequence, StopsTheModelAndEndsTheLoopOnceTheHandshakeAllows) {
    struct Case {
        const char* name;
        std::optional<std::pair<bool, std::size_t>> engine;  // free?, cable devices
        Journal afterRequest;
        std::vector<std::string> steps;
        // Holds only what the steps add, because the journal is cleared between the request and
        // the steps.
        Journal afterSteps;
    };
    // The hanging engine finishes after the deadline, yet "model.stop" and "exit" are expected
    // once. In the last case "devolverCabos" appears only after the steps begin, since the devices
    // wait for the engine to shut down.
    const Case cases[] = {
        {"no engine", std::nullopt, {"model.stop", "exit"}, {}, {}},
        {"free engine, no cable",
         std::pair{true, std::size_t{0}},
         {"guardarRetomadas", "model.stop", "exit"},
         {},
         {}},
        {"busy engine shuts down",
         std::pair{false, std::size_t{0}},
         {"guardarRetomadas", "screen saindo: encerrando o motor", "encerrar"},
         {"encerrar"},
         {"model.stop", "exit"}},
        {"busy engine hangs past the deadline",
         std::pair{false, std::size_t{0}},
         {"guardarRetomadas", "screen saindo: encerrando o motor", "encerrar"},
         {"prazo", "encerrar"},
         {"model.stop", "exit"}},
        {"free engine with cable devices",
         std::pair{true, std::size_t{2}},
         {"guardarRetomadas",
          "screen saindo: motor livre, devolvendo 2 aparelho(s) do cabo ao modo normal",
          "devolverCabos"},
         {"devolver"},
         {"model.stop", "exit"}},
        {"busy engine, then its cable device",
         std::pair{false, std::size_t{1}},
         {"guardarRetomadas",
          "screen saindo: encerrando o motor, devolvendo 1 aparelho(s) do cabo ao modo normal",
          "encerrar"},
         {"encerrar", "devolver"},
         {"devolverCabos", "model.stop", "exit"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f(c.engine);
        f.app->terminate();
        EXPECT_EQ(f.parts.journal, c.afterRequest);
        // Cases that finish during the request have nothing to wait for; the others must have
        // exactly one timer pending, the deadline.
        const bool waiting = !f.app->termination().finished();
        if (waiting) {
            ASSERT_EQ(f.screen().timers.pending.size(), 1u);
            EXPECT_EQ(f.screen().timers.pending[0].first, std::chrono::milliseconds(1000));
        }

        // A second request while the first runs changes nothing.
        f.app->terminate();
        EXPECT_EQ(f.parts.journal, c.afterRequest);

        f.parts.journal.clear();
        for (const std::string& step : c.steps) {
            // A callback the engine was never given is passed over, and the journal comparison
            // then reports the gap. Only cases with an engine have steps, so the pointer needs no
            // check here.
            if (step == "encerrar" && f.screen().engine->encerrarDone)
                f.screen().engine->encerrarDone();
            if (step == "devolver" && f.screen().engine->devolverDone)
                f.screen().engine->devolverDone();
            if (step == "prazo")
                f.screen().timers.fireAll();
        }
        EXPECT_EQ(f.parts.journal, c.afterSteps);
        EXPECT_TRUE(f.app->termination().finished());

        // Whatever finishes late finds the answer given.
        f.parts.journal.clear();
        // Fires a deadline that is still pending after an engine that finished in time. The engine
        // is checked for null below because this part also runs for the case without one.
        f.screen().timers.fireAll();
        if (f.screen().engine && f.screen().engine->devolverDone)
            f.screen().engine->devolverDone();
        EXPECT_TRUE(f.parts.journal.empty());
    }
}

}  // namespace
}  // namespace quorveline::app
