// The Quick Share bridge over a recording engine: visibility, the one pending
// offer, answers, end reports and the log lines of each step; then the app
// model's switch, its work-in-progress test and the watcher that opens the
// window.
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/quickshare/quick_share.h"
#include "QuorvelineApp/shell/prompt_watchers.h"
#include "fakes/fake_quick_share_engine.h"
#include "fakes/fake_services.h"
#include "support/log_capture.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
using nearby::FileMetadata;
using nearby::NearbyError;
using nearby::RemoteDeviceInfo;
using nearby::TransferMetadata;

// Leaves every field not set here at its default, so an offer carries a link only if the test sets
// textDescription itself. Pass std::nullopt as the pin for an offer without a code.
TransferMetadata transfer(const std::string& id, std::vector<FileMetadata> files,
                          std::optional<std::string> pin = "1234") {
    TransferMetadata t;
    t.id = id;
    t.files = std::move(files);
    t.pinCode = std::move(pin);
    return t;
}

// The name given here is the one the tests expect back in the pending offer and in the log lines,
// such as "oferta de Pixel 8".
RemoteDeviceInfo pixel() {
    return {"Pixel 8", nearby::DeviceType::phone, {}, {}};
}

class QuickShareTest : public ::testing::Test {
  protected:
    // Counts each notification from the bridge, so a test can also prove that a step told
    // observers nothing.
    QuickShareTest() {
        bridge.observar([this] { ++changes; });
    }

    // The engine asks from its own thread's point of view: the call only queues.
    void offer(const TransferMetadata& t) {
        // The delegate is used unchecked, so a test has to call ficarVisivel() before it offers
        // anything.
        engine->delegate->obtainUserConsent(t, pixel());
        // Runs what the call queued; without it the assertions that follow would look at the
        // bridge before it had seen the offer.
        pumpEvents();
    }
    // Without an error the report means the transfer finished, which the bridge logs as
    // "concluída"; with one it logs "falhou".
    void end(const std::string& id, std::optional<NearbyError> error = std::nullopt) {
        engine->delegate->incomingTransfer(id, error);
        pumpEvents();
    }

    // Members are built in this order and destroyed in reverse: the capture outlives the bridge
    // and sees all it logs, and the engine exists before the bridge is handed it.
    quorveline::testing::LogCapture log;
    std::shared_ptr<FakeQuickShareEngine> engine = std::make_shared<FakeQuickShareEngine>();
    QuickShare bridge{engine};
    int changes = 0;
};

TEST_F(QuickShareTest, BecomesVisibleOnceAndInvisibleOnRequest) {
    bridge.ficarVisivel();
    ASSERT_TRUE(engine->delegate);
    // A repeated call must neither publish nor log again, hence the single entry in both lists
    // below.
    bridge.ficarVisivel();
    EXPECT_TRUE(bridge.visivel());
    EXPECT_EQ(engine->calls, std::vector<std::string>{"becomeVisible"});
    EXPECT_EQ(log.messages(), std::vector<std::string>{"Quick Share visível na rede"});

    // Off declines what waits (the engine does) and hides the pending offer;
    // on again publishes again.
    offer(transfer("A", {{"a.jpg", 10, "image/jpeg"}}));
    bridge.ficarInvisivel();
    EXPECT_FALSE(bridge.visivel());
    EXPECT_FALSE(bridge.pendente());
    bridge.ficarInvisivel();
    bridge.ficarVisivel();
    // The whole list is compared, so it also shows that the bridge sent no consent for A when it
    // was hidden, and that the second ficarInvisivel() did not reach the engine.
    EXPECT_EQ(engine->calls,
              (std::vector<std::string>{"becomeVisible", "becomeInvisible", "becomeVisible"}));
}

TEST_F(QuickShareTest, OneOfferWaitsAndOthersAreDeclinedUnasked) {
    bridge.ficarVisivel();
    // Drops the visibility line, so that lines[0] below is the offer's first line.
    log.clear();
    offer(transfer("A", {{"a.jpg", 1000, "image/jpeg"}, {"b.pdf", 24, "application/pdf"}}));
    ASSERT_TRUE(bridge.pendente());
    // The sizes are summed: 1000 + 24 = 1024. The last field, the link, stays empty for an offer
    // of files.
    EXPECT_EQ(*bridge.pendente(),
              (OfertaQuickShare{"A", "Pixel 8", {"a.jpg", "b.pdf"}, 1024, "1234", std::nullopt}));
    EXPECT_EQ(changes, 2);  // visible, then the offer

    offer(transfer("B", {{"c.txt", 5, "text/plain"}}));
    EXPECT_EQ(bridge.pendente()->id, "A");
    EXPECT_EQ(engine->calls.back(), "consent(B,no)");
    // Declining B changes nothing an observer could show, so no notification goes out.
    EXPECT_EQ(changes, 2);

    // B's end report leaves A waiting.
    end("B", NearbyError::canceled(nearby::CancellationReason::userRejected));
    EXPECT_EQ(bridge.pendente()->id, "A");
    EXPECT_EQ(changes, 2);
    const auto lines = log.lines();
    // Stops the test here on a different count, since the checks below index up to lines[3].
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].message, "oferta de Pixel 8: 2 arquivo(s), 1024 bytes");
    EXPECT_EQ(lines[1].message, "oferta A: PIN 1234");
    EXPECT_EQ(lines[2].message, "oferta B recusada: já há uma esperando resposta");
    EXPECT_EQ(lines[3].level, LogLevel::error);
    EXPECT_TRUE(lines[3].message.starts_with("transferência B falhou: "));
}

TEST_F(QuickShareTest, AnswersReachTheEngineOnceAndAcceptedTransfersAreTracked) {
    bridge.ficarVisivel();
    offer(transfer("A", {{"a.jpg", 10, "image/jpeg"}}));
    bridge.responder(true);
    bridge.responder(true);  // a second click: nothing
    EXPECT_FALSE(bridge.pendente());
    // Accepting moves the id from the pending offer to the set of running transfers, where it
    // stays until its end report.
    EXPECT_EQ(bridge.recebendo(), std::set<std::string>{"A"});
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "consent(A,yes)"), 1);
    EXPECT_TRUE(log.contains("oferta A de Pixel 8: aceita"));

    // A is still being received, yet B becomes pending: only an unanswered offer blocks the next
    // one.
    offer(transfer("B", {{"b.jpg", 10, "image/jpeg"}}));
    bridge.responder(false);
    EXPECT_EQ(engine->calls.back(), "consent(B,no)");
    EXPECT_EQ(bridge.recebendo(), std::set<std::string>{"A"});

    end("A");
    EXPECT_TRUE(bridge.recebendo().empty());
    EXPECT_TRUE(log.contains("transferência A concluída"));
    // A report for an unknown id only logs.
    const int before = changes;
    end("Z");
    EXPECT_EQ(changes, before);
}

// Connections that never made an offer, and offers declined unasked while
// one waits, come as fast as strangers open them: their lines are folded into
// one per kind, while the offers the user saw are logged one by one.
TEST_F(QuickShareTest, EndsOfConnectionsWithoutAnOfferAreFolded) {
    bridge.ficarVisivel();
    log.clear();
    for (int i = 0; i < 500; ++i) {
        engine->delegate->incomingTransfer(
            "S" + std::to_string(i),
            NearbyError::protocol("Connection from 127.0.0.1 dropped for a newcomer: its peer "
                                  "owed it a message for 1200 ms"));
        engine->delegate->incomingTransfer("Q" + std::to_string(i), std::nullopt);
    }
    // All 1000 reports are queued by now and handled in this one pump; 500 of each outcome must
    // leave two lines.
    pumpEvents();
    EXPECT_EQ(log.lines().size(), 2u) << "one line for each outcome";
    EXPECT_TRUE(log.containsPart("transferência S0 falhou: "));
    EXPECT_TRUE(log.contains("transferência Q0 concluída"));

    log.clear();
    offer(transfer("A", {{"a.jpg", 10, "image/jpeg"}}));
    for (int i = 0; i < 500; ++i) {
        const std::string id = "B" + std::to_string(i);
        offer(transfer(id, {{"b.jpg", 10, "image/jpeg"}}));  // declined unasked
        end(id);
    }
    // Folding touches only the log: even the last of the declined offers still gets its own answer
    // to the engine.
    EXPECT_EQ(std::count(engine->calls.begin(), engine->calls.end(), "consent(B499,no)"), 1);
    bridge.responder(false);
    end("A", NearbyError::transport("connection reset"));
    EXPECT_TRUE(log.contains("oferta B0 recusada: já há uma esperando resposta"));
    // The trailing space makes this match B1 alone and not B10 or B100.
    EXPECT_FALSE(log.containsPart("oferta B1 "));
    EXPECT_FALSE(log.containsPart("transferência B")) << "folded with the earlier ends";
    EXPECT_TRUE(log.contains("oferta A de Pixel 8: recusada"));
    // Written although failures were already being folded since S0, because the user saw this
    // offer.
    EXPECT_TRUE(log.containsPart("transferência A falhou: "));
    // The five are A's offer, its PIN, the refusal of B0, the answer to A and A's end.
    EXPECT_LE(log.lines().size(), 5u);
}

TEST_F(QuickShareTest, SenderWithdrawingClearsThePendingOfferWithoutAnAnswer) {
    bridge.ficarVisivel();
    offer(transfer("A", {{"a.jpg", 10, "image/jpeg"}}));
    end("A", NearbyError::transport("connection reset"));
    EXPECT_FALSE(bridge.pendente());
    EXPECT_EQ(engine->calls, std::vector<std::string>{"becomeVisible"});
    // An answer that comes after the sender has gone must not reach the engine, so the list of
    // calls stays as it was.
    bridge.responder(true);
    EXPECT_EQ(engine->calls, std::vector<std::string>{"becomeVisible"});
}

TEST(QuickShareOffer, BuildsFromTheEngineRequest) {
    constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
    struct Case {
        const char* what;
        TransferMetadata transfer;
        std::vector<std::string> names;
        std::int64_t bytes;
        std::optional<std::string> link;
    };
    // No files and no PIN: the text description alone has to become the offer's link.
    TransferMetadata link = transfer("L", {}, std::nullopt);
    link.textDescription = "Receita de bolo";
    const Case cases[] = {
        {"no files", transfer("N", {}, std::nullopt), {}, 0, std::nullopt},
        {"a link", link, {}, 0, "Receita de bolo"},
        {"a total past the range saturates",
         transfer("S", {{"a", kMax - 5, ""}, {"b", 10, ""}, {"c", 1, ""}}),
         {"a", "b", "c"},
         kMax,
         std::nullopt},
        {"a negative size counts as nothing",
         transfer("M", {{"a", -50, ""}, {"b", 7, ""}}),
         {"a", "b"},
         7,
         std::nullopt},
    };
    // In the saturating case kMax - 5 plus 10 would pass the range by 5, so the total stops at
    // kMax, and the third file's 1 byte must not move it. In the negative case -50 adds 0 and 7
    // adds 7, while both names are still listed.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto oferta = QuickShare::ofertaDe(c.transfer, pixel());
        EXPECT_EQ(oferta.arquivos, c.names);
        EXPECT_EQ(oferta.bytes, c.bytes);
        EXPECT_EQ(oferta.link, c.link);
        EXPECT_EQ(oferta.codigo, c.transfer.pinCode);
    }
}

TEST(QuickShareInTheModel, SwitchWatcherAndWorkInProgress) {
    ModelRig rig;
    AppModel model(rig.parts());
    std::vector<std::string> opened;
    // Declared after the model it refers to, so it is destroyed first.
    PromptWatchers watchers(model, [&](const std::string& id) { opened.push_back(id); });

    model.setQuickShareLigado(true);
    EXPECT_TRUE(model.quickShareLigado());
    EXPECT_TRUE(model.quickShare().visivel());
    ASSERT_TRUE(rig.quickShare->delegate);

    rig.quickShare->delegate->obtainUserConsent(transfer("A", {{"a", 1, ""}}), pixel());
    pumpEvents();
    EXPECT_EQ(opened, std::vector<std::string>{"confirm-quickshare"});
    model.quickShare().responder(true);
    EXPECT_TRUE(model.algoEmAndamento());
    // Arrives while A is still being received; the watcher must ask for the window again, once for
    // each offer.
    rig.quickShare->delegate->obtainUserConsent(transfer("B", {{"b", 1, ""}}), pixel());
    pumpEvents();
    EXPECT_EQ(opened, (std::vector<std::string>{"confirm-quickshare", "confirm-quickshare"}));
    rig.quickShare->delegate->incomingTransfer("A", std::nullopt);
    pumpEvents();
    // B is still waiting for an answer here, so a pending offer alone does not count as work in
    // progress; only the accepted A did.
    EXPECT_FALSE(model.algoEmAndamento());

    model.setQuickShareLigado(false);
    EXPECT_FALSE(model.quickShareLigado());
    EXPECT_FALSE(model.quickShare().visivel());
    // Switching off with B unanswered ends in becomeInvisible, with no consent call from the
    // bridge after it.
    EXPECT_EQ(rig.quickShare->calls.back(), "becomeInvisible");
}

}  // namespace
}  // namespace quorveline::app
