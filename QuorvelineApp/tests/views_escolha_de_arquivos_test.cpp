// The dialog of choosing files to send, Qt's own, in Portuguese: a folder's
// type in the interface's language, and every column's header and texts whole
// at the size the dialog opens with, inside the screen's free area.
#include "QuorvelineApp/views/escolha_de_arquivos.h"

#include <gtest/gtest.h>

#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTest>
#include <QTranslator>
#include <QTreeView>
#include <fstream>

#include "QuorvelineApp/language/idioma_do_app.h"
#include "QuorvelineCore/common/memory_defaults.h"
#include "fakes/fake_services.h"
#include "support/temp_dir.h"

namespace quorveline::app {
namespace {

using quorveline::app::testing::waitUntil;

// Opens Qt's own file dialog under the Portuguese translations and measures it against a real
// folder. SetUp installs the language, clears the column state Qt remembers and changes the
// default locale; TearDown undoes the locale and the translators, which are shared by the whole
// process. The test then waits for the file system model to fill in, checks the type texts, and
// compares each visible column's width with what its header and cells need.
class EscolhaDeArquivos : public ::testing::Test {
  protected:
    void SetUp() override {
        // Preferences held in memory, so the language is chosen without reading or changing the
        // user's own.
        MemoryDefaults portugues;
        portugues.setStringList(IdiomaDoApp::kChave, {"pt-BR"});
        ASSERT_TRUE(IdiomaDoApp::aplicarNoInicio(portugues, {"pt-BR"}));
        ASSERT_TRUE(IdiomaDoApp::instalarTraducoesDoQt());
        // Qt's dialog brings back the columns of the last one closed (an earlier
        // test's): this one starts from Qt's own.
        QSettings(QSettings::UserScope, QStringLiteral("QtProject"))
            .remove(QStringLiteral("FileDialog"));
        // The types of files come from the system's file types, in this language.
        QLocale::setDefault(QLocale(QLocale::Portuguese, QLocale::Brazil));
    }
    void TearDown() override {
        QLocale::setDefault(localeAntes);
        // findChildren returns a list of its own, so deleting translators does not disturb the
        // loop. Each is removed from the application first.
        for (QTranslator* t : QCoreApplication::instance()->findChildren<QTranslator*>()) {
            QCoreApplication::removeTranslator(t);
            delete t;
        }
    }
    // Built with the fixture, before SetUp runs: a default QLocale takes on the default locale of
    // that moment, which TearDown puts back.
    const QLocale localeAntes;
};

TEST_F(EscolhaDeArquivos, InPortugueseAFolderIsPastaAndTheColumnsShowWhole) {
    quorveline::testing::TempDir dir;
    std::filesystem::create_directory(dir / "Fotos");
    std::ofstream(dir / "CMakeLists.txt") << "project(exemplo)\n";
    std::ofstream(dir / "notas.txt") << "oi\n";

    const std::unique_ptr<QFileDialog> dialog = dialogoDeEscolherArquivos(nullptr);
    // A native dialog would have no Qt widgets to measure, and the tree view looked up below would
    // not exist.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setViewMode(QFileDialog::Detail);
    const QString pasta = QString::fromStdString(dir.path().string());
    dialog->setDirectory(pasta);
    dialog->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog.get()));
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_NE(view, nullptr);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_NE(model, nullptr);
    const QModelIndex root = model->index(pasta);
    // QFileSystemModel reads folders in a background thread. The three entries can appear before
    // their types are known, so column 2 must be filled in every row before anything is compared
    // or measured.
    ASSERT_TRUE(waitUntil([&] {
        if (model->rowCount(root) != 3)
            return false;
        for (int row = 0; row < 3; ++row) {
            if (model->index(row, 2, root).data().toString().isEmpty())
                return false;
        }
        return true;
    }));
    testing::pumpEvents();

    EXPECT_EQ(model->index(pasta + QStringLiteral("/Fotos"), 2).data().toString(),
              QStringLiteral("Pasta"));
    EXPECT_EQ(model->index(pasta + QStringLiteral("/CMakeLists.txt"), 2).data().toString(),
              QStringLiteral("Código-fonte CMake"));

    // frameGeometry() includes the title bar and borders, so the whole window must fit in the area
    // that panels leave free.
    const QRect free = dialog->screen()->availableGeometry();
    EXPECT_TRUE(free.contains(dialog->frameGeometry()))
        << "dialog " << dialog->frameGeometry().width() << "x" << dialog->frameGeometry().height()
        << ", screen " << free.width() << "x" << free.height();

    const QHeaderView* header = view->header();
    const QFontMetrics headerFont(header->font());
    const QFontMetrics cellFont(view->font());
    const int headerMargin = header->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    // Qt's item views pad a cell's text on both sides by the focus frame margin plus one pixel;
    // the same sum is used here.
    const int cellMargin =
        view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
    for (int column = 0; column < header->count(); ++column) {
        if (header->isSectionHidden(column))
            continue;
        const QString title = model->headerData(column, Qt::Horizontal).toString();
        SCOPED_TRACE(title.toStdString());
        const int left = header->sectionViewportPosition(column);
        // A column wide enough for its text would still be cut if it ran past the viewport, so the
        // right edge is checked apart from the width.
        EXPECT_LE(left + header->sectionSize(column), view->viewport()->width());
        // Only the sorted column draws an arrow; its room is reckoned as one line height of the
        // header font.
        const int sortIndicator =
            column == header->sortIndicatorSection() ? headerFont.height() : 0;
        EXPECT_GE(header->sectionSize(column),
                  headerFont.horizontalAdvance(title) + 2 * headerMargin + sortIndicator);
        for (int row = 0; row < model->rowCount(root); ++row) {
            const QModelIndex cell = model->index(row, column, root);
            const QString text = cell.data().toString();
            const QRect rect = view->visualRect(cell);
            // The first column also draws the file's icon before the name, so it needs that much
            // more width.
            const int icon = column == 0 ? view->iconSize().width() + cellMargin : 0;
            EXPECT_LE(rect.right(), view->viewport()->width()) << text.toStdString();
            EXPECT_GE(rect.width(), cellFont.horizontalAdvance(text) + 2 * cellMargin + icon)
                << text.toStdString();
        }
    }

    const QByteArray shots = qgetenv("QUORVELINE_SHOTS");
    if (!shots.isEmpty())
        dialog->grab().save(QString::fromUtf8(shots) + QStringLiteral("/escolher-arquivos.png"));
}

}  // namespace
}  // namespace quorveline::app
