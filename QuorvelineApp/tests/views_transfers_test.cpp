// The transfers window over the real app model and a fake server: where files
// go by the number of connected devices, rows moving in place, the failure
// phrases, and received files that are opened only when they cannot run.
#include <gtest/gtest.h>

#include <fstream>

#include <QDialog>
#include <QDropEvent>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <QToolButton>

#include "QuorvelineApp/design/progress_bar.h"
#include "QuorvelineApp/design/velumbra_button.h"
#include "QuorvelineApp/model/app_model.h"
#include "QuorvelineApp/views/abertura_de_arquivo.h"
#include "QuorvelineApp/views/transfer_row_view.h"
#include "QuorvelineApp/views/transfers_view.h"
#include "QuorvelineCore/session/control_server.h"
#include "fakes/fake_services.h"

namespace quorveline::app {
namespace {

using namespace quorveline::app::testing;
namespace se = server_event;
namespace fs = std::filesystem;

// Records the files the model asks to reveal instead of showing them in a file manager. The
// fixture shares it with the model, so a test can read the list afterwards.
class RevealingExtensions final : public ModelExtensions {
  public:
    void revelar(const fs::path& file) override { revealed.push_back(file); }
    std::vector<fs::path> revealed;
};

// An offer from AAA in which each file counts 10 bytes, so the total follows from the number of
// names: two names give 20.
TransferCoordinator::IncomingOffer offer(const std::string& id, std::vector<std::string> names) {
    TransferCoordinator::IncomingOffer o;
    o.transferId = id;
    o.fromDeviceId = "AAA";
    o.fromDisplayName = "Pixel";
    for (auto& name : names)
        o.files.push_back({name, 10, std::nullopt});
    o.totalBytes = static_cast<std::int64_t>(o.files.size()) * 10;
    return o;
}

// Binary mode keeps the bytes as given, which the PNG header needs. The execute permission is
// added to those the file already has.
void write(const fs::path& path, const std::string& content, bool executable = false) {
    std::ofstream(path, std::ios::binary) << content;
    if (executable)
        fs::permissions(path, fs::perms::owner_exec, fs::perm_options::add);
}

// Each test starts with a running model, two paired devices and none connected; a test connects
// one by delivering SessionOpened. Actions on the view can be checked in three places: the journal
// of the fake server, the opened list and the extensions' revealed list.
class TransfersViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The extensions have to go in with the parts, as the model is built from them.
        model = std::make_unique<AppModel>(rig.parts(extensions));
        // Only what the window reveals is counted.
        rig.defaults->setBool(AppModel::kChaveRevelarDesligado, true);
        ASSERT_TRUE(rig.startRunning(*model));
        rig.addPeer("AAA", "Pixel");
        rig.addPeer("BBB", "Tablet");
        // The files must really exist with the folder beside them, since a drop treats the two
        // differently.
        files = {dir() / "a.txt", dir() / "b.jpg", dir() / "c.pdf"};
        for (const auto& f : files)
            write(f, "x");
        fs::create_directories(dir() / "pasta");
    }

    fs::path dir() const { return rig.dir.path(); }

    // The server's send lines, in order.
    std::vector<std::string> sends() const {
        std::vector<std::string> out;
        for (const auto& line : rig.journal->lines())
            if (line.find(".send(") != std::string::npos)
                out.push_back(line);
        return out;
    }

    // Emits a server event and lets the model and the view deal with it, so a test can check the
    // result on the next line.
    void deliver(ControlServerEvent event) {
        rig.server().emit(std::move(event));
        pumpEvents();
    }

    // The seams replace the file dialog with the chosen list and the external viewer with the
    // opened list. Set chosen before calling chooseFiles().
    std::unique_ptr<TransfersView> open() {
        TransfersView::Seams seams;
        seams.chooseFiles = [this](QWidget*) { return chosen; };
        seams.openFile = [this](const fs::path& f) { opened.push_back(f); };
        auto view = std::make_unique<TransfersView>(*model, seams);
        pumpEvents();
        return view;
    }

    // Plays a whole drag over the view: enter, move, drop. True means the view accepted the drop,
    // not that anything was sent; a drop of folders alone is accepted and sends nothing.
    bool drop(TransfersView& view, const std::vector<fs::path>& paths) {
        QMimeData data;
        QList<QUrl> urls;
        for (const auto& p : paths)
            urls << QUrl::fromLocalFile(QString::fromStdString(p.string()));
        data.setUrls(urls);
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &enter);
        QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &move);
        // As in a real drag, a refused move is not followed by a drop. No leave event is sent
        // either, so the highlight is still there afterwards.
        if (!move.isAccepted())
            return false;
        QDropEvent dropped(QPointF(20, 20), Qt::CopyAction, &data, Qt::LeftButton, {});
        QCoreApplication::sendEvent(&view, &dropped);
        return dropped.isAccepted();
    }

    // The texts of the buttons now offered, or an empty list when no chooser is open. Pending
    // events run first, so a device that has just left is no longer counted.
    std::vector<std::string> chooserButtons(TransfersView& view) {
        pumpEvents();
        std::vector<std::string> names;
        if (!view.chooser())
            return names;
        // isVisible() is false as long as a parent is not shown; isHidden() tells whether the
        // button itself was hidden, which works without a window on screen.
        for (auto* b : view.chooser()->findChildren<VelumbraButton*>())
            if (b->isVisible() || !b->isHidden())
                names.push_back(b->text().toStdString());
        return names;
    }

    // Declared before the model, so the fakes are destroyed after it.
    ModelRig rig;
    std::shared_ptr<RevealingExtensions> extensions = std::make_shared<RevealingExtensions>();
    std::unique_ptr<AppModel> model;
    std::vector<fs::path> files;
    std::vector<fs::path> chosen;
    std::vector<fs::path> opened;
};

TEST_F(TransfersViewTest, FilesGoToTheOneDeviceAndWaitWhileNoneIsConnected) {
    auto view = open();
    EXPECT_EQ(view->destinationText(), QStringLiteral("Nenhum aparelho conectado"));
    EXPECT_FALSE(view->chooseButton()->isEnabled());
    // With no device connected the drag is refused, though the view still highlights it.
    EXPECT_FALSE(drop(*view, files));
    EXPECT_TRUE(view->dropHighlighted());

    // Handed over with nobody there: kept for the first device, not lost.
    model->setArquivosDoFinder(files);
    pumpEvents();
    EXPECT_EQ(model->arquivosDoFinder(), files);
    deliver(se::SessionOpened{"AAA", "Pixel"});
    // The connection alone sets off the send: all 3 waiting files go in one transfer, and the list
    // is then emptied so they do not go twice.
    EXPECT_EQ(sends(), std::vector<std::string>{"server0.send(AAA,3)"});
    EXPECT_TRUE(model->arquivosDoFinder().empty());
    EXPECT_EQ(view->destinationText(), QStringLiteral("Enviando para Pixel"));

    // A drop keeps the files in drop order and leaves folders out.
    EXPECT_TRUE(drop(*view, {files[2], dir() / "pasta", files[0], files[1]}));
    ASSERT_EQ(sends().size(), 2u);
    // The order is that of the drop, c, a, b, with the folder taken out from between them.
    EXPECT_EQ(rig.server().sentPaths.back(), (std::vector<fs::path>{files[2], files[0], files[1]}));
    // Only folders: nothing goes.
    EXPECT_TRUE(drop(*view, {dir() / "pasta"}));
    // The count stays at two: a list left empty by the folder filter must not become a transfer
    // without files.
    EXPECT_EQ(sends().size(), 2u);
    EXPECT_FALSE(view->dropHighlighted());
    EXPECT_EQ(view->chooser(), nullptr);
}

TEST_F(TransfersViewTest, TheChooserFollowsTheConnectedDevices) {
    deliver(se::SessionOpened{"AAA", "Pixel"});
    deliver(se::SessionOpened{"BBB", "Tablet"});
    auto view = open();
    EXPECT_EQ(view->destinationText(), QStringLiteral("2 aparelhos conectados"));
    chosen = {files[0]};
    view->chooseFiles();
    // With two devices the view cannot tell where the files should go, so it asks, and nothing is
    // sent until a device is picked.
    EXPECT_EQ(chooserButtons(*view), (std::vector<std::string>{"Pixel", "Tablet", "Cancelar"}));
    // The buttons are found by object name: "cancelar" for this one, the device id for the others.
    view->chooser()->findChild<VelumbraButton*>(QStringLiteral("cancelar"))->click();
    pumpEvents();
    EXPECT_EQ(view->chooser(), nullptr);
    EXPECT_TRUE(sends().empty());

    view->chooseFiles();
    // The device leaves while the chooser is open. Its button goes, but the files are not sent to
    // the remaining device until the user clicks it.
    deliver(se::SessionClosed{"AAA", "saiu"});
    EXPECT_EQ(chooserButtons(*view), (std::vector<std::string>{"Tablet", "Cancelar"}));
    view->chooser()->findChild<VelumbraButton*>(QStringLiteral("BBB"))->click();
    pumpEvents();
    EXPECT_EQ(view->chooser(), nullptr);
    EXPECT_EQ(sends(), std::vector<std::string>{"server0.send(BBB,1)"});
}

TEST_F(TransfersViewTest, RowsMoveInPlaceAndDismissLeavesTheTransfer) {
    deliver(se::SessionOpened{"AAA", "Pixel"});
    auto view = open();
    EXPECT_TRUE(view->showingEmpty());
    // Accepting an offer is what creates its row; no progress event is needed for that.
    model->responder(offer("t1", {"foto.jpg"}), true);
    model->responder(offer("t2", {"a", "b"}), true);
    // Brings the rows up to date now, so the test does not depend on when the view would do it by
    // itself.
    view->flushRows();
    ASSERT_EQ(view->rows().size(), 2u);
    // The newest transfer comes first, so t1 is at index 1. The pointer is kept to check later
    // that the same widget was updated and not replaced.
    TransferRowView* first = view->rows()[1];
    EXPECT_EQ(first->row().transferId, "t1");
    // A running transfer cannot be dismissed. isVisibleTo() answers for the row alone, so the view
    // need not be shown.
    EXPECT_FALSE(first->dismissButton()->isVisibleTo(first));

    deliver(se::TransferProgress{{"t1", 5, 10, 0}});
    view->flushRows();
    EXPECT_EQ(view->rows()[1], first);
    // 5 of 10 bytes.
    EXPECT_DOUBLE_EQ(first->progressBar()->fraction(), 0.5);

    // The name on disk differs from the offered "foto.jpg", as when that name is already taken, so
    // the finished row has to tell the user.
    const fs::path saved = dir() / "foto (2).jpg";
    deliver(se::FileReceived{"t1", saved.string(), "foto.jpg"});
    deliver(se::TransferFinished{"t1"});
    deliver(se::TransferFailed{"t2", "io_error"});
    view->flushRows();
    EXPECT_EQ(view->rows()[1], first);
    EXPECT_EQ(first->statusLabel()->text(),
              QStringLiteral("Concluída — gravado como foto (2).jpg"));
    EXPECT_TRUE(first->revealButton()->isVisibleTo(first));
    EXPECT_EQ(view->rows()[0]->statusLabel()->text(),
              QStringLiteral("Erro ao gravar no armazenamento."));
    // The row shows a phrase for people; the code from the server stays within reach in the
    // tooltip.
    EXPECT_EQ(view->rows()[0]->toolTip(), QStringLiteral("Detalhe técnico: io_error"));

    first->revealButton()->click();
    EXPECT_EQ(extensions->revealed, std::vector<fs::path>{saved});
    // Row 0 is the failed t2. Once it is gone, t1 moves up to index 0 with its widget unchanged.
    view->rows()[0]->dismissButton()->click();
    view->flushRows();
    ASSERT_EQ(view->rows().size(), 1u);
    EXPECT_EQ(view->rows()[0], first);
    // A later report for the dismissed transfer brings no row back.
    deliver(se::TransferProgress{{"t2", 1, 2, 0}});
    view->flushRows();
    EXPECT_EQ(view->rows().size(), 1u);
}

TEST_F(TransfersViewTest, ReceivedFilesThatCouldRunAreRevealedNeverOpened) {
    // Each of the first four files could run for a reason of its own: a desktop entry, a script
    // with its extension and permission, a script known only by its first line, and plain text
    // with the execute permission.
    write(dir() / "x.desktop", "[Desktop Entry]\nType=Application\nExec=touch /tmp/pwned\n");
    write(dir() / "run.sh", "#!/bin/sh\necho oi\n", true);
    write(dir() / "script", "#!/bin/sh\necho oi\n");
    write(dir() / "notas.txt", "oi", true);
    // A real PNG header: content and name agree.
    write(dir() / "foto.png", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    write(dir() / "leia.txt", "só texto");
    // The flag tells whether the file may be opened in a viewer; false means it is only shown in
    // its folder.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x.desktop", false}, {"run.sh", false},  {"script", false},
        {"notas.txt", false}, {"foto.png", true}, {"leia.txt", true},
    };
    for (const auto& [name, opens] : cases) {
        SCOPED_TRACE(name);
        // The rule is tested by itself first, then through the rows below, so a failure tells
        // which of the two is wrong.
        EXPECT_EQ(podeAbrirNoVisualizador(dir() / name), opens);
    }

    deliver(se::SessionOpened{"AAA", "Pixel"});
    auto view = open();
    for (const auto& [name, opens] : cases) {
        // Prefixing the name gives each file a transfer id and so a row of its own.
        model->responder(offer("r-" + name, {name}), true);
        deliver(se::FileReceived{"r-" + name, (dir() / name).string(), name});
    }
    view->flushRows();
    view->resize(460, 800);
    // Shown so that the rows are laid out and the click lands inside them.
    view->show();
    for (TransferRowView* row : view->rows()) {
        // Each row is asked twice, by a click and by the "Abrir" menu entry, since both ways must
        // follow the same rule.
        QTest::mouseClick(row, Qt::LeftButton, {}, QPoint(60, 10));
        row->triggerMenuEntry(QStringLiteral("Abrir"));
    }
    std::set<fs::path> expectedOpened = {dir() / "foto.png", dir() / "leia.txt"};
    EXPECT_EQ(std::set<fs::path>(opened.begin(), opened.end()), expectedOpened);
    // Two files may open and each was asked twice, which gives 4; the four that could run give 8
    // reveals in the same way. The set above only tells which files were opened, so the counts are
    // checked too.
    EXPECT_EQ(opened.size(), 4u);
    EXPECT_EQ(extensions->revealed.size(), 8u);
}

TEST(TransferPhrases, ReasonsGivePhraseTooltipAndCode) {
    const std::string general = "A transferência falhou. Tente de novo.";
    // A whole sentence given as the reason, not a code; it has its own phrase as well.
    const std::string canal = "o canal de bytes fechou antes do fim da transferência";
    // The code flag tells whether the reason has the form of a protocol code, whether or not a
    // phrase is known for it.
    struct Case {
        std::string reason;
        std::string phrase;
        bool code;
    };
    // Phrase and form are judged separately. "quota_2:x" looks like a code but has no phrase, so
    // it gets the general one with the flag set. A capital letter, a trailing space, an accent or
    // an empty text is not a code, and a near match such as "disconnected " does not get the
    // phrase of the real one.
    const std::vector<Case> cases = {
        {"checksum_mismatch", "O arquivo chegou diferente do que foi enviado. Tente de novo.",
         true},
        {"o arquivo chegou diferente do que foi enviado",
         "O arquivo chegou diferente do que foi enviado. Tente de novo.", false},
        {"disconnected", "A conexão caiu. O que já chegou fica guardado para retomar.", true},
        {canal, "O envio parou no meio. O que já chegou fica guardado para retomar.", false},
        {"io_error", "Erro ao gravar no armazenamento.", true},
        {"source_changed", "O arquivo mudou durante o envio.", true},
        {"user", "Cancelada.", true},
        {"declined", "Recusada do outro lado.", true},
        {"destinatario:checksum_mismatch",
         "O arquivo chegou diferente do outro lado. Tente de novo.", true},
        {"destinatario:io_error", "O outro aparelho não conseguiu gravar o arquivo. Tente de novo.",
         true},
        {"destinatario:file_locked",
         "O arquivo ficou preso por outro programa no outro aparelho (antivírus?). Tente de novo.",
         true},
        {"destinatario:file_missing",
         "O arquivo sumiu da pasta do outro aparelho antes de terminar (antivírus?). Tente de "
         "novo.",
         true},
        {"destinatario:antivirus", "O antivírus do outro aparelho bloqueou o arquivo.", true},
        {std::string(ControlServer::offerTooLargeReason),
         "A lista de arquivos é grande demais para um envio só. Envie menos arquivos de cada "
         "vez.",
         false},
        {"Destinatario:io_error", general, false},
        {"quota_2:x", general, true},
        {"", general, false},
        {"disconnected ", general, false},
        {"ação", general, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(TransferRow::frase(c.reason), c.phrase);
        EXPECT_EQ(TransferRow::ehCodigoDoProtocolo(c.reason), c.code);
        // With true the tooltip gives the technical reason in all cases. With false it does so
        // just for codes; for other reasons it repeats the phrase.
        EXPECT_EQ(TransferRow::dica(c.reason, true), "Detalhe técnico: " + c.reason);
        EXPECT_EQ(TransferRow::dica(c.reason, false),
                  c.code ? "Detalhe técnico: " + c.reason : c.phrase);
    }
}

TEST(TransferRowLabels, FractionAndCompletionLine) {
    // A total of zero gives 0 instead of a division by zero, and 30 of 20 is held at 1, so the bar
    // cannot run past its end.
    EXPECT_EQ(TransferRowView::fraction(5, 0), 0);
    EXPECT_EQ(TransferRowView::fraction(30, 20), 1);
    EXPECT_DOUBLE_EQ(TransferRowView::fraction(1, 4), 0.25);
    // The saved name is mentioned only if there is one and it differs from the offered name.
    EXPECT_EQ(TransferRowView::completedLabel(std::nullopt, "a"), QStringLiteral("Concluída"));
    EXPECT_EQ(TransferRowView::completedLabel("a", "a"), QStringLiteral("Concluída"));
    EXPECT_EQ(TransferRowView::completedLabel("a (2)", "a"),
              QStringLiteral("Concluída — gravado como a (2)"));
}

}  // namespace
}  // namespace quorveline::app
