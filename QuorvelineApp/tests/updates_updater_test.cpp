/*
 * Checks how an updater answers its update facility, using a fake backend inside an application
 * delegate built from recording parts. By the end of the harness constructor the updater factory
 * has run and the updater has handed its callbacks to the backend. The tests invoke those
 * callbacks as the facility would, change the fake screen or backend, and read counters to see
 * what came of it.
 */
#include <gtest/gtest.h>

#include <thread>

#include <QCoreApplication>

#include "QuorvelineApp/updates/updater.h"
#include "fakes/recording_parts.h"

namespace quorveline::app {
namespace {

// An update facility driven by the test: it asks what a real one would ask.
class FakeUpdateBackend final : public UpdateBackend {
  public:
    bool canCheckForUpdates() const override { return podeVerificar; }
    void checkForUpdates() override { ++verificacoes; }
    void setDelegado(Delegado d) override { delegado = std::move(d); }

    bool podeVerificar = true;
    int verificacoes = 0;
    Delegado delegado;
};

struct Harness {
    Harness() {
        auto f = parts.factories();
        f.updater = [this] {
            auto owned = std::make_unique<FakeUpdateBackend>();
            // Taken before the move, because owned is empty afterwards; the harness only borrows
            // the backend from here on.
            backend = owned.get();
            updater = Updater::criar(std::move(owned), [this] { ++ativacoes; });
            return updater;
        };
        delegate = std::make_unique<AppDelegate>(std::move(f));
        delegate->applicationDidFinishLaunching();
    }
    testing::FakeScreen& screen() { return parts.model->fakeScreen(); }

    testing::RecordingParts parts;
    FakeUpdateBackend* backend = nullptr;
    std::shared_ptr<Updater> updater;
    // Declared after the parts and the updater, so it is destroyed before the harness lets go of
    // them.
    std::unique_ptr<AppDelegate> delegate;
    int ativacoes = 0;
};

TEST(Updater, ARelaunchWantedDuringASessionRunsOnceWhenTheExtraDisplayIsFree) {
    Harness h;
    int relancamentos = 0;
    h.screen().sessao = true;
    // True tells the facility to hold off, since the updater now keeps the callback until the
    // screen reports that it is free.
    EXPECT_TRUE(h.backend->delegado.adiarRelancamento([&] { ++relancamentos; }));
    EXPECT_EQ(relancamentos, 0);
    h.screen().sessao = false;
    h.screen().aoFicarLivre();
    // The callback is dropped once it has run, so a second report finds nothing and the count
    // stays at 1.
    h.screen().aoFicarLivre();
    EXPECT_EQ(relancamentos, 1);

    // With the display free the update relaunches at once: nothing is kept.
    EXPECT_FALSE(h.backend->delegado.adiarRelancamento([&] { ++relancamentos; }));
    h.screen().aoFicarLivre();
    EXPECT_EQ(relancamentos, 1);

    // A second postponement replaces the first.
    int primeira = 0, segunda = 0;
    h.screen().sessao = true;
    h.backend->delegado.adiarRelancamento([&] { ++primeira; });
    h.backend->delegado.adiarRelancamento([&] { ++segunda; });
    h.screen().aoFicarLivre();
    EXPECT_EQ(primeira, 0);
    EXPECT_EQ(segunda, 1);
}

TEST(Updater, AScheduledUpdateActivatesTheAppAUserStartedOneDoesNot) {
    Harness h;
    // The argument tells whether the user started the check: true leaves the count at 0, false
    // raises it to 1.
    h.backend->delegado.vaiMostrarAtualizacao(true);
    EXPECT_EQ(h.ativacoes, 0);
    h.backend->delegado.vaiMostrarAtualizacao(false);
    EXPECT_EQ(h.ativacoes, 1);

    // From the facility's own thread it hops to the main thread first.
    std::thread([&] { h.backend->delegado.vaiMostrarAtualizacao(false); }).join();
    // The join only guarantees that the call was queued. The count stays at 1 until processEvents
    // delivers it on the main thread, then becomes 2.
    EXPECT_EQ(h.ativacoes, 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(h.ativacoes, 2);
}

TEST(Updater, CanCheckFollowsTheBackendAndTheLinuxOneNeverChecks) {
    Harness h;
    EXPECT_TRUE(h.updater->canCheck());
    int avisos = 0;
    h.updater->observarCanCheck([&] { ++avisos; });
    // The backend still answers true, as it did before, so observers are not called; only the
    // later switch to false counts as a change.
    h.backend->delegado.podeVerificarMudou();
    EXPECT_EQ(avisos, 0);  // unchanged: nobody hears of it
    h.backend->podeVerificar = false;
    h.backend->delegado.podeVerificarMudou();
    EXPECT_FALSE(h.updater->canCheck());
    EXPECT_EQ(avisos, 1);
    // The request reaches the backend even though canCheck is now false: the updater forwards it
    // without checking first, so callers that care must ask canCheck themselves.
    h.updater->checkForUpdates();
    EXPECT_EQ(h.backend->verificacoes, 1);

    auto linux = Updater::criar(std::make_unique<LinuxUpdateBackend>(), [] {});
    // With the Linux backend a check may still be requested, but it leaves no postponed
    // installation to take.
    EXPECT_FALSE(linux->canCheck());
    linux->checkForUpdates();
    EXPECT_FALSE(linux->adiador().tomarInstalarDepois());
}

}  // namespace
}  // namespace quorveline::app
