// Clipboard texts from devices reaching the app model: what is written, what
// the menu shows and how a manual push is acknowledged.
#include <gtest/gtest.h>

#include "QuorvelineApp/model/app_model.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;

// Clipboard kept in memory. The count rises only on a write that goes through, so a refused write
// leaves both the text and the count as they were.
class FakeClipboard final : public ClipboardDoSistema {
  public:
    std::int64_t changeCount() const override { return count; }
    LeituraDoPasteboard ler() const override {
        // No text reads as an empty clipboard, not as a text of length zero; this is also the
        // state each test starts in.
        return text.empty() ? LeituraDoPasteboard::vazio() : LeituraDoPasteboard::deTexto(text);
    }
    bool escrever(const std::string& t, bool) override {
        if (refuse)
            return false;
        text = t;
        ++count;
        return true;
    }
    std::string text;
    std::int64_t count = 1;
    bool refuse = false;
};

class ClipboardEventsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Stored before the model exists, so MUTED is already switched off when the first event
        // arrives.
        rig.defaults->setStringList(AppModel::kChaveClipboardDesligado, {"MUTED"});
        auto parts = rig.parts();
        parts.pasteboard = clipboard;
        model = std::make_unique<AppModel>(std::move(parts));
        model->start();
        // The fake server has to be up before deliver() can emit through it.
        ASSERT_TRUE(waitUntil([&] { return rig.journal->contains("discovery.start"); }));
        pumpEvents();
    }
    // Pumps after emitting, so a test can check the journal and the model straight after the call.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }

    ModelRig rig;
    std::shared_ptr<FakeClipboard> clipboard = std::make_shared<FakeClipboard>();
    std::unique_ptr<AppModel> model;
};

TEST_F(ClipboardEventsTest, ASensitiveManualPushIsWrittenHiddenAndAcknowledged) {
    // The last flag marks the text as sensitive: the clipboard gets the real text, while the menu
    // summary is replaced by a fixed phrase.
    deliver(se::ClipboardManualReceived{"AAA", "Pixel", "c1", "senha 123", false, true});
    EXPECT_EQ(clipboard->text, "senha 123");
    ASSERT_TRUE(model->ultimoClipboard());
    EXPECT_EQ(model->ultimoClipboard()->resumo, "conteúdo oculto");
    EXPECT_EQ(model->ultimoClipboard()->deQuem, "Pixel");
    EXPECT_TRUE(rig.journal->contains("server0.ack(AAA,c1,ok,-)"));
}

TEST_F(ClipboardEventsTest, PushesThatAreNotWrittenAreAcknowledgedByTheirOutcome) {
    deliver(se::ClipboardReceived{"AAA", "Pixel", "  um\n dois  ", true});
    ASSERT_TRUE(model->ultimoClipboard());
    // The summary trims the ends and folds the line break and spaces into one space; the text
    // itself is compared unfolded further down.
    EXPECT_EQ(model->ultimoClipboard()->resumo, "um dois");
    EXPECT_TRUE(model->ultimoClipboard()->truncado);
    // A copy of the entry, so the later comparisons show that neither an ignored push nor a failed
    // one replaced it.
    const auto shown = model->ultimoClipboard();

    // Already here: acknowledged as fine, not shown again, logged all the same.
    deliver(se::ClipboardManualReceived{"BBB", "Tab", "c2", "  um\n dois  ", false, false});
    EXPECT_TRUE(rig.journal->contains("server0.ack(BBB,c2,ok,-)"));
    EXPECT_TRUE(rig.diagnostics->contains("envio avulso de BBB não escrito: ignorado(jaEstaAqui)"));
    EXPECT_EQ(model->ultimoClipboard(), shown);

    // A device switched off here is refused.
    deliver(se::ClipboardManualReceived{"MUTED", "Velho", "c3", "novo", false, false});
    // The ack tells the two refusals apart: "denied" comes from the settings here, "failed" from a
    // clipboard that would not take the text.
    EXPECT_TRUE(rig.journal->contains("server0.ack(MUTED,c3,no,denied)"));
    EXPECT_TRUE(rig.diagnostics->contains(
        "envio avulso de MUTED não escrito: ignorado(aparelhoDesligado)"));

    // A clipboard that refuses the text.
    clipboard->refuse = true;
    deliver(se::ClipboardManualReceived{"AAA", "Pixel", "c4", "outro", false, false});
    EXPECT_TRUE(rig.journal->contains("server0.ack(AAA,c4,no,failed)"));
    EXPECT_EQ(model->ultimoClipboard(), shown);
}

}  // namespace
}  // namespace quorveline::app
