// The Quick Share window over the real bridge and a recording engine: what
// each kind of offer shows, the capped list, and that every way out answers
// exactly once, or not at all when the sender withdrew.
#include <gtest/gtest.h>

#include <QDir>
#include <QLabel>
#include <QListView>
#include <QScrollBar>
#include <QTest>

#include "QuorvelineApp/design/card.h"
#include "QuorvelineApp/design/label_style.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/quick_share_confirmation_view.h"
#include "fakes/fake_quick_share_engine.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;

// Passes offers through a real bridge to the confirmation view and reads the answers from a fake
// engine's list of calls. An offer enters with receber(), the view shows it, and a button, key or
// close sends one "consent(A,yes)" or "consent(A,no)" down to the engine. An offer can also end
// from outside through concluir(), and then the view empties and asks to be dismissed without any
// consent. Every offer built here carries the id "A", which is why the endings and the expected
// answers all name it.
OfertaQuickShare oferta(std::vector<std::string> names, std::int64_t bytes,
                        std::optional<std::string> pin = "4821") {
    return {"A", "Pixel 8", std::move(names), bytes, std::move(pin), std::nullopt};
}

class QuickShareViewTest : public ::testing::Test {
  protected:
    QuickShareViewTest() { bridge.ficarVisivel(); }

    // The offer has to reach the bridge before the view is built, since a view that finds nothing
    // waiting shows itself empty and asks to be closed.
    std::unique_ptr<QuickShareConfirmationView> show(OfertaQuickShare o) {
        bridge.receber(std::move(o));
        auto view = std::make_unique<QuickShareConfirmationView>(bridge, [this] { ++dismissed; });
        view->show();
        pumpEvents();
        return view;
    }
    // Keeps only the consent calls, in order, so other calls to the engine do not disturb the
    // comparisons.
    std::vector<std::string> consents() const {
        std::vector<std::string> out;
        for (const auto& c : engine->calls)
            if (c.starts_with("consent"))
                out.push_back(c);
        return out;
    }

    // Declared before the bridge, which is built from it: members are initialised in the order
    // they are declared.
    std::shared_ptr<FakeQuickShareEngine> engine = std::make_shared<FakeQuickShareEngine>();
    QuickShare bridge{engine};
    int dismissed = 0;
};

TEST_F(QuickShareViewTest, ShowsEachKindOfOffer) {
    // A link offer has no files and no PIN, and its text takes the place of the file count in the
    // summary.
    OfertaQuickShare link = oferta({}, 0, std::nullopt);
    link.link = "Receita de bolo";
    struct Case {
        const char* what;
        OfertaQuickShare offer;
        QString summary;
        bool pinShown;
        bool listShown;
        int rows;
    };
    // Only the link hides the list: an offer of no files still shows the card, with no rows. Zero
    // takes the plural, and a missing PIN hides just the PIN card.
    const Case cases[] = {
        {"one file", oferta({"foto.jpg"}, 2'500'000),
         QStringLiteral("Pixel 8 quer enviar 1 arquivo — ") + formatarBytes(2'500'000), true, true,
         1},
        {"two files", oferta({"a.jpg", "b.pdf"}, 3000),
         QStringLiteral("Pixel 8 quer enviar 2 arquivos — ") + formatarBytes(3000), true, true, 2},
        {"no files", oferta({}, 0),
         QStringLiteral("Pixel 8 quer enviar 0 arquivos — ") + formatarBytes(0), true, true, 0},
        {"no PIN", oferta({"a.jpg"}, 10, std::nullopt),
         QStringLiteral("Pixel 8 quer enviar 1 arquivo — ") + formatarBytes(10), false, true, 1},
        {"a link", link, QStringLiteral("Pixel 8 quer enviar um link: Receita de bolo"), false,
         false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // No case is answered, so each gets its own bridge and never finds the previous offer
        // still waiting.
        QuickShare fresh{engine};
        fresh.receber(c.offer);
        QuickShareConfirmationView view(fresh, {});
        // A child widget reports itself visible only when its window is shown too, so the card
        // checks below need this.
        view.show();
        pumpEvents();
        EXPECT_FALSE(view.showingEmpty());
        EXPECT_EQ(view.titleLabel()->text(), QStringLiteral("Receber por Quick Share?"));
        EXPECT_EQ(view.subtitleLabel()->text(), c.summary);
        EXPECT_EQ(view.pinCard()->isVisible(), c.pinShown);
        if (c.pinShown) {
            EXPECT_EQ(view.pin()->text(), QString::fromStdString(*c.offer.codigo));
        }
        EXPECT_EQ(view.listCard()->isVisible(), c.listShown);
        EXPECT_EQ(view.fileCount(), c.rows);
    }
}

TEST_F(QuickShareViewTest, LongListsScrollInsideTheCapAndLongNamesShortenInTheMiddle) {
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i)
        names.push_back("foto-" + std::to_string(i) + ".jpg");
    // The name is 315 characters long, with a distinct start and end, so the checks can tell a cut
    // in the middle from one at either side.
    const std::string longName = "inicio-" + std::string(300, 'x') + "-fim.pdf";
    names[1] = longName;
    auto view = show(oferta(names, 1));
    const int heightWithMany = view->height();

    EXPECT_EQ(view->fileCount(), 200);
    EXPECT_EQ(view->list()->height(), QuickShareConfirmationView::kListHeight);
    EXPECT_GT(view->list()->verticalScrollBar()->maximum(), 0);

    const QString shown = view->shownFileName(1);
    // The model keeps the whole name; only what is drawn is shortened, with U+2026 where the
    // middle was.
    EXPECT_EQ(view->list()->model()->index(1, 0).data().toString(),
              QString::fromStdString(longName));
    EXPECT_LT(shown.size(), int(longName.size()));
    EXPECT_TRUE(shown.startsWith(QStringLiteral("inicio-")));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("-fim.pdf")));
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    EXPECT_EQ(view->shownFileName(2), QStringLiteral("foto-2.jpg"));

    // A short list takes less room, and the window never grows past the cap.
    QuickShare small{engine};
    small.receber(oferta({"a.jpg"}, 1));
    QuickShareConfirmationView one(small, {});
    one.show();
    pumpEvents();
    EXPECT_LT(one.list()->height(), QuickShareConfirmationView::kListHeight);
    EXPECT_LT(heightWithMany, 1000);

    // One screenshot of the window for the record.
    const QString shot = QDir::temp().filePath(
        QStringLiteral("quickshare-window-%1.png").arg(QCoreApplication::applicationPid()));
    // The process id in the name keeps runs side by side from overwriting each other, and a failed
    // save does not fail the test.
    if (view->grab().save(shot))
        std::printf("captura da janela: %s\n", qPrintable(shot));
}

// A screen shorter than the prompt's ideal height: the file list gives up rows
// (down to a few) before the window scrolls beside it; only a screen too short
// for even that scrolls the window.
TEST_F(QuickShareViewTest, TheListGivesWayBeforeTheWindowScrolls) {
    std::vector<std::string> names;
    for (int i = 0; i < 1600; ++i)
        names.push_back("foto-" + std::to_string(i) + ".jpg");
    bridge.receber(oferta(names, 1));
    auto* view = new QuickShareConfirmationView(bridge, {});
    FittingScrollArea area(view, FittingScrollArea::Mode::ideal);
    area.show();
    pumpEvents();
    const QSize ideal = area.sizeHint();
    // At the ideal size the list stands at its full cap, which is the starting point for both
    // limits below.
    ASSERT_EQ(view->list()->height(), QuickShareConfirmationView::kListHeight);

    // The limit is 50 wider than needed and 40 too short, so only the height binds. The list gives
    // up exactly those 40 and the window has nothing to scroll.
    area.setLimit(QSize(ideal.width() + 50, ideal.height() - 40));
    area.resize(area.sizeHint());
    pumpEvents();
    EXPECT_EQ(area.sizeHint(), QSize(ideal.width(), ideal.height() - 40));
    EXPECT_EQ(area.verticalScrollBar()->maximum(), 0) << "the window scrolls beside its list";
    EXPECT_EQ(view->list()->height(), QuickShareConfirmationView::kListHeight - 40);

    // 400 is more than the list can give. It stops at its minimum height and the window scrolls
    // for the rest.
    area.setLimit(QSize(ideal.width() + 50, ideal.height() - 400));
    area.resize(area.sizeHint());
    pumpEvents();
    EXPECT_EQ(area.height(), ideal.height() - 400);
    EXPECT_GT(area.verticalScrollBar()->maximum(), 0) << "what cannot fit is out of reach";
    EXPECT_EQ(view->list()->height(), view->list()->minimumHeight());
}

// The largest introduction the engine takes names 18,233 files: every name is
// listed, yet the window holds no widget per name, which would keep the main
// thread (and a screen reader) busy for seconds.
TEST_F(QuickShareViewTest, AnOfferOfManyFilesListsEveryNameWithoutAWidgetEach) {
    std::vector<std::string> names;
    for (int i = 0; i < 18233; ++i)
        names.push_back("foto-" + std::to_string(i) + ".jpg");
    auto view = show(oferta(names, 1));

    EXPECT_EQ(view->fileCount(), 18233);
    EXPECT_EQ(view->list()->height(), QuickShareConfirmationView::kListHeight);
    // Counts every widget below the view, so one per row would exceed this at once with 18233
    // rows.
    EXPECT_LT(view->findChildren<QWidget*>().size(), 100);
    view->list()->scrollToBottom();
    pumpEvents();
    EXPECT_EQ(view->shownFileName(18232), QStringLiteral("foto-18232.jpg"));
    const QModelIndex last = view->list()->model()->index(18232, 0);
    // The text alone could come from the model without being drawn; this checks that the last row,
    // 18232, really lies in the visible part after scrolling.
    EXPECT_TRUE(view->list()->viewport()->rect().intersects(view->list()->visualRect(last)));

    // Once answered, the window lets go of the names.
    QTest::mouseClick(view->recusar(), Qt::LeftButton);
    pumpEvents();
    EXPECT_EQ(view->fileCount(), 0);
}

TEST_F(QuickShareViewTest, EveryWayOutAnswersOnce) {
    struct Case {
        const char* what;
        std::function<void(QuickShareConfirmationView&)> act;
        const char* consent;
    };
    // Return refuses just as Escape does, so accepting takes a click on the button itself.
    const Case cases[] = {
        {"Receber", [](auto& v) { QTest::mouseClick(v.receber(), Qt::LeftButton); },
         "consent(A,yes)"},
        {"Recusar", [](auto& v) { QTest::mouseClick(v.recusar(), Qt::LeftButton); },
         "consent(A,no)"},
        {"Return", [](auto& v) { QTest::keyClick(&v, Qt::Key_Return); }, "consent(A,no)"},
        {"Escape", [](auto& v) { QTest::keyClick(&v, Qt::Key_Escape); }, "consent(A,no)"},
        {"closed by the user", [](auto& v) { EXPECT_FALSE(v.closedByUser()); }, "consent(A,no)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The engine and the counter are shared by all cases, so both are reset. The bridge needs
        // no reset, because the previous answer left nothing pending.
        engine->calls.clear();
        dismissed = 0;
        auto view = show(oferta({"a.jpg"}, 10));
        c.act(*view);
        pumpEvents();
        // The whole list is compared, so a second consent fails the case as surely as a wrong one.
        EXPECT_EQ(consents(), std::vector<std::string>{c.consent});
        EXPECT_FALSE(bridge.pendente());
        EXPECT_GE(dismissed, 1);
        // Nothing is answered twice, whatever follows.
        view->closedByUser();
        QTest::keyClick(view.get(), Qt::Key_Return);
        EXPECT_EQ(consents().size(), 1u);
    }
}

TEST_F(QuickShareViewTest, ClosesWithoutAnsweringWhenNothingWaitsOrTheSenderWithdraws) {
    QuickShareConfirmationView idle(bridge, [this] { ++dismissed; });
    idle.show();
    pumpEvents();
    EXPECT_TRUE(idle.showingEmpty());
    EXPECT_EQ(idle.emptyLabel()->text(), QStringLiteral("Nenhuma oferta pendente."));
    // With nothing waiting the view dismisses itself, and the single call has arrived once events
    // are pumped.
    EXPECT_EQ(dismissed, 1);

    dismissed = 0;
    auto view = show(oferta({"a.jpg"}, 10));
    bridge.concluir("A", nearby::NearbyError::transport("connection reset"));
    pumpEvents();
    EXPECT_TRUE(view->showingEmpty());
    // The idle view above still lives on the same bridge and counts into the same number, so only
    // a minimum is checked.
    EXPECT_GE(dismissed, 1);
    // A close after the withdrawal finds no offer to refuse, so the list of consents stays empty.
    EXPECT_TRUE(view->closedByUser() == false);
    EXPECT_TRUE(consents().empty());
}

// An offer that goes while its window shows (left unanswered past its time,
// or withdrawn by the sender) takes the window as it stands: it is withdrawn
// at once, at the size it showed, before its content empties.
TEST_F(QuickShareViewTest, AnOfferThatGoesTakesItsWindowAsItStands) {
    const struct {
        const char* what;
        nearby::NearbyError ending;
    } cases[] = {
        {"unanswered past its time",
         nearby::NearbyError::canceled(nearby::CancellationReason::timedOut)},
        {"withdrawn by the sender", nearby::NearbyError::transport("connection reset")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        bridge.receber(oferta({"a.jpg", "b.jpg", "c.jpg"}, 30));
        std::optional<QSize> atDismiss;
        // The callback needs the view's address but is passed to its constructor, so the pointer
        // stays null until the view exists and is tested before use.
        QuickShareConfirmationView* shown = nullptr;
        QuickShareConfirmationView view(bridge, [&] {
            // Hiding the view inside the callback makes the first visible dismissal the one
            // recorded; a later call finds it hidden and leaves the size alone.
            if (shown && shown->isVisible()) {
                atDismiss = shown->size();
                shown->hide();
            }
        });
        shown = &view;
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
        // Taken once the window is exposed, so it is the size the user saw.
        const QSize before = view.size();

        bridge.concluir("A", c.ending);
        // No events are pumped since the offer ended, so the dismissal must have come from within
        // concluir() itself. One left for the event loop would fail here.
        ASSERT_TRUE(atDismiss) << "still shown once its content emptied";
        EXPECT_EQ(*atDismiss, before);
        EXPECT_FALSE(view.isVisible());
        pumpEvents();
        EXPECT_TRUE(view.showingEmpty());
        // Running out of time sends no refusal either: in both endings the offer is already over.
        EXPECT_TRUE(consents().empty());
    }
}

}  // namespace
}  // namespace quorveline::app
