/*
 * Runs the application's start-up with a fixed list of versions and checks whether the what's-new
 * window opens, what it shows and how it closes. The fixture's start() sets up the log, the stored
 * version and the model's factory before launching, and the tests then read the widget tree, the
 * log file and the stored defaults. The model is shared by the application, the window and the
 * test, so closing the window can be seen in its list. Closed windows are deleted through posted
 * events, which a test must flush before looking again. The last two tests use the model without
 * the application, for its change notices and for stopping its fetch.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <QCoreApplication>
#include <QLabel>
#include <QScrollArea>
#include <QTest>

#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/novidades/linha_do_item.h"
#include "QuorvelineApp/novidades/novidades_model.h"
#include "QuorvelineApp/novidades/novidades_view.h"
#include "QuorvelineApp/shell/diagnostic_log.h"
#include "QuorvelineApp/shell/quorveline_app.h"
#include "QuorvelineApp/tests/fakes/find_view.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "QuorvelineCore/novidades/uso_anterior.h"
#include "fakes/recording_parts.h"
#include "fakes/recording_workspace.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

// Builds one version's entry as JSON, with two items in Portuguese and one in English, so item
// counts tell the languages apart. The arguments are pasted in unescaped and must hold no quotes
// or backslashes.
std::string versao(const std::string& v, const std::string& titulo = "Título") {
    return R"({"versao":")" + v + R"(","pt":{"titulo":")" + titulo +
           R"(","itens":[{"destaque":"<b>Novo</b>","texto":"texto & mais"},{"texto":"outro"}]},)" +
           R"("en":{"titulo":"Title","itens":[{"texto":"one"}]}})";
}

// The versions are out of order on purpose: the newest-first order expected by the tests has to
// come from the code, not from the document.
const std::string kDocumento = R"({"plataforma":"linux","versoes":[)" + versao("1.1") + "," +
                               versao("1.3") + "," + versao("1.4") + "," + versao("1.2") + "," +
                               versao("1.3.1") + "]}";

// A file that does not exist reads as empty text, so a search in it simply finds nothing.
std::string readAll(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Qt carries out deleteLater only from an event loop, and a test body is not running one. Without
// this call a closed window could still be found.
void flushDeletes() {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// The program's start-up with the real what's-new model and window on the
// recording parts: running `versaoAtual`, "novidades.ultimaVista" as stored.
class NovidadesNoInicio : public ::testing::Test {
  protected:
    // Call once per test. An empty guardada leaves the key unset, as if no version had ever been
    // seen.
    void start(const std::string& versaoAtual, std::optional<std::string> guardada) {
        DiagnosticLog::Setup setup = DiagnosticLog::Setup::forThisProcess();
        setup.file = dir / "Quorveline.log";
        // Configured before the application exists, so that its start-up lines go to the temporary
        // file that the tests read.
        DiagnosticLog::configure(setup);
        // Written before launch because the model's last argument asks uso_anterior about this
        // same directory.
        std::ofstream(dir / "identity.cer") << "x";
        if (guardada)
            parts.defaults->setString(Novidades::kChaveUltimaVista, *guardada);

        auto f = parts.factories();
        const std::filesystem::path state = dir.path();
        f.novidades = [this, versaoAtual, state] {
            // The document comes from the lambda and the site loader is semSite(), which is why
            // the log line expected below names the built-in source, "embutida".
            FonteDasNovidades fonte(
                "linux", std::chrono::seconds(3), [] { return std::optional(kDocumento); },
                FonteDasNovidades::semSite(), "https://quorveline.test");
            // Kept in the fixture too, so the test and the window look at the very model the
            // application uses.
            model = std::make_shared<NovidadesModel>(
                Novidades::criar(versaoAtual, parts.defaults, std::move(fonte)), true,
                [state] { return uso_anterior::identidadeGuardada(state); });
            return model;
        };
        QuorvelineApp::Options options;
        options.platform.headless = true;
        // Replaced by nothing, so that a request to exit cannot end the test process.
        options.exit = [] {};
        // The model is dereferenced when the window is built, not here, where it is still null.
        options.windowContent.add("novidades", [this](const SceneContext&) -> QWidget* {
            return new NovidadesView(*model, workspace, Ajuda("https://quorveline.test"));
        });
        app = std::make_unique<QuorvelineApp>(std::move(f), std::move(options));
        app->launch();
    }
    void TearDown() override {
        // The application goes first, while the log still points at the temporary file; in the
        // other order its closing lines would go to the process's usual log.
        app.reset();
        DiagnosticLog::configure(DiagnosticLog::Setup::forThisProcess());
    }
    // Turns the event loop until `done` or a few seconds have gone.
    template <typename Done>
    bool waitFor(Done done) {
        // 500 rounds of 10 ms make about 5 seconds. The condition is asked once more at the end,
        // so one that comes true during the last wait still counts.
        for (int i = 0; i < 500 && !done(); ++i)
            QTest::qWait(10);
        return done();
    }
    // Looked up afresh on each call, so it turns null once the window is gone; a pointer kept
    // across a close would dangle.
    QWidget* window() { return app->scenes().window("novidades"); }

    quorveline::testing::TempDir dir;
    testing::RecordingParts parts;
    testing::RecordingWorkspace workspace;
    std::shared_ptr<NovidadesModel> model;
    std::unique_ptr<QuorvelineApp> app;
};

TEST_F(NovidadesNoInicio, AnUpdateShowsTheNewerVersionsMarksThemSeenAndReturnCloses) {
    // Newer than 1.2 and up to 1.4 leaves 1.3, 1.3.1 and 1.4; 1.1 and 1.2 itself drop out.
    start("1.4", "1.2");
    ASSERT_TRUE(waitFor([&] { return window() != nullptr; }));
    EXPECT_NE(readAll(dir / "Quorveline.log")
                  .find("  novidades 1.4: [\"1.4\", \"1.3.1\", \"1.3\"] do embutida\n"),
              std::string::npos)
        << readAll(dir / "Quorveline.log");

    QWidget* w = window();
    const auto cards = w->findChildren<QWidget*>(QStringLiteral("cartaoDeNovidades"));
    EXPECT_EQ(cards.size(), 3);
    auto* rolagem = w->findChild<QScrollArea*>(QStringLiteral("rolagemDasNovidades"));
    ASSERT_NE(rolagem, nullptr);
    EXPECT_EQ(rolagem->height(), NovidadesView::kAlturaDaRolagem);
    // The version is stored as seen while the window is still open, without waiting for it to be
    // closed.
    EXPECT_EQ(parts.defaults->stringValue(Novidades::kChaveUltimaVista), "1.4");

    // The document's texts are never read as markup.
    const auto titulos = w->findChildren<QLabel*>(QStringLiteral("tituloDaVersao"));
    ASSERT_EQ(titulos.size(), 3);
    EXPECT_EQ(titulos[0]->text(), QStringLiteral("Novidades da versão 1.4"));
    EXPECT_EQ(titulos[0]->textFormat(), Qt::PlainText);
    const auto itens = w->findChildren<LinhaDoItem*>(QStringLiteral("itemDasNovidades"));
    // Three cards with two Portuguese items each; the English list would give three in all.
    ASSERT_EQ(itens.size(), 6);
    EXPECT_EQ(itens[0]->text(), QStringLiteral("<b>Novo</b> texto & mais"));
    // The highlight "<b>Novo</b>" has 11 characters when taken literally, and the space that joins
    // it to the text makes 12.
    EXPECT_EQ(itens[0]->destaqueLength(), 12);
    EXPECT_EQ(itens[1]->text(), QStringLiteral("outro"));
    EXPECT_EQ(itens[1]->destaqueLength(), 0);
    EXPECT_GT(itens[0]->height(), 0);

    w->findChild<VelumbraButton*>(QStringLiteral("verTodas"))->click();
    EXPECT_EQ(workspace.abertos, std::vector<std::string>{"https://quorveline.test/novidades"});
    // Opening the page leaves the window open.
    EXPECT_NE(window(), nullptr);

    // Return means "Entendi", even on the page button.
    QTest::keyClick(w->findChild<VelumbraButton*>(QStringLiteral("verTodas")), Qt::Key_Return);
    // Still one opened page: Return closed the window and did not press the button that received
    // the key.
    EXPECT_EQ(workspace.abertos.size(), 1u);
    flushDeletes();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(model->versoes().empty());

    // Opened again with nothing to show, it closes itself.
    ASSERT_TRUE(app->scenes().open("novidades"));
    // The window closes from the event loop, so each round first carries out the pending deletions
    // and then looks.
    EXPECT_TRUE(waitFor([&] {
        flushDeletes();
        return window() == nullptr;
    }));
}

TEST_F(NovidadesNoInicio, OneVersionNeedsNoScrollingAndEscapeCloses) {
    // Only 1.3.1 lies above 1.3 and not above the running version; 1.4 is in the document but is
    // newer than the program.
    start("1.3.1", "1.3");
    ASSERT_TRUE(waitFor([&] { return window() != nullptr; }));
    EXPECT_EQ(window()->findChildren<QWidget*>(QStringLiteral("cartaoDeNovidades")).size(), 1);
    EXPECT_EQ(window()->findChild<QScrollArea*>(QStringLiteral("rolagemDasNovidades")), nullptr);
    QTest::keyClick(testing::findView<NovidadesView>(window()), Qt::Key_Escape);
    flushDeletes();
    EXPECT_EQ(window(), nullptr);
    EXPECT_TRUE(model->versoes().empty());
}

TEST_F(NovidadesNoInicio, AReleaseCandidateLogsNothingAndOpensNothing) {
    start("1.4.0-rc1", "1.2");
    // Nothing is expected to happen, so there is no condition to wait for, only a fixed time in
    // which a window could have opened.
    QTest::qWait(200);
    EXPECT_FALSE(model->novidades());
    EXPECT_EQ(window(), nullptr);
    EXPECT_EQ(readAll(dir / "Quorveline.log").find("novidades"), std::string::npos);
    // The mark stays at 1.2, so the final 1.4 would still have its news to show, as in the first
    // test.
    EXPECT_EQ(parts.defaults->stringValue(Novidades::kChaveUltimaVista), "1.2");
}

TEST_F(NovidadesNoInicio, NoEntryForTheRunningVersionLogsSoAndOpensNothing) {
    start("1.5", "1.2");
    // The log line shows that the decision has been made; only after it does the absence of a
    // window mean anything.
    ASSERT_TRUE(waitFor([&] {
        return readAll(dir / "Quorveline.log").find("novidades 1.5:") != std::string::npos;
    }));
    EXPECT_NE(readAll(dir / "Quorveline.log").find("novidades 1.5: sem entrada para esta versão"),
              std::string::npos);
    QTest::qWait(50);
    EXPECT_EQ(window(), nullptr);
    // Versions newer than 1.2 do exist in the document, but without an entry for 1.5 itself none
    // is shown and none is marked as seen.
    EXPECT_EQ(parts.defaults->stringValue(Novidades::kChaveUltimaVista), "1.2");
}

TEST(NovidadesModel, PublishingTheSameListAgainNotifiesNobody) {
    NovidadesModel model(std::nullopt, true, [] { return false; });
    int avisos = 0;
    model.observarVersoes([&] { ++avisos; });
    const VersaoDasNovidades v{"1.4", std::nullopt, {"T", {{std::nullopt, "a"}}}, {"T", {}}};
    model.setVersoes({v});
    // Each call builds its own list from v, so the model has to compare contents to notice that
    // nothing changed.
    model.setVersoes({v});
    EXPECT_EQ(avisos, 1);
    model.setVersoes({});
    EXPECT_EQ(avisos, 2);
    // Without a Novidades there is nothing to decide, even though the given condition answers
    // true.
    EXPECT_FALSE(model.decidir([] { return true; }));
}

TEST(NovidadesModel, GoingAwayDuringAHangingFetchStopsItAndLeavesNoThread) {
    // Linux lists one entry per thread in this directory, so the difference between two counts
    // shows a thread left behind.
    const auto threadsDoProcesso = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/task"),
                             std::filesystem::directory_iterator{});
    };
    const auto antes = threadsDoProcesso();
    auto entrou = std::make_shared<std::promise<void>>();
    // Hangs until told to stop; the hour-long limit is never what ends it.
    auto carregar = [entrou](const std::string&,
                             const std::atomic<bool>& cancelado) -> std::string {
        // A promise can be set only once, so a second fetch would throw here.
        entrou->set_value();
        while (!cancelado)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        throw ErroDeDownload(ErroDeDownload::Codigo::cancelado, "cancelado");
    };
    FonteDasNovidades fonte(
        "linux", std::chrono::hours(1), [] { return std::optional(kDocumento); }, carregar,
        "https://quorveline.test");
    auto model = std::make_shared<NovidadesModel>(
        Novidades::criar("1.4", std::make_shared<MemoryDefaults>(), std::move(fonte)), true,
        [] { return true; });
    ASSERT_TRUE(model->decidir([] { return true; }));
    // Makes sure the fetch is really hanging before the model goes; otherwise the reset could come
    // before it had begun and prove nothing.
    entrou->get_future().wait();
    // This drops the test's reference to the model. The threads are counted straight afterwards
    // with no wait, so destruction must both set the cancel flag and see the thread end before it
    // returns.
    model.reset();
    EXPECT_EQ(threadsDoProcesso(), antes);
}

}  // namespace
}  // namespace quorveline::app
