#include "QuorvelineApp/views/escolha_de_arquivos.h"

#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLocale>
#include <QMimeDatabase>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>
#include <cmath>

#include "QuorvelineApp/shell/screen_fit.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

namespace {

// The widest of `texts` in a cell of `view`, with the room an item keeps
// around its text.
int larguraDaCelula(const QTreeView& view, const QStringList& texts) {
    const QFontMetrics metrics(view.font());
    int widest = 0;
    for (const QString& text : texts)
        widest = std::max(widest, metrics.horizontalAdvance(text));
    const int margin = view.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &view) + 1;
    return widest + 2 * margin;
}

// What the size, type and date columns show at their widest for common files,
// in the interface's language: the texts the dialog's model writes.
QStringList amostrasDaColuna(int column) {
    QStringList out;
    const QDateTime date(QDate(2026, 12, 28), QTime(23, 58));
    for (const QLocale& locale : {QLocale::system(), QLocale()}) {
        if (column == 1)
            out << locale.formattedDataSize(999'900'000'000);
        else if (column == 3)
            out << locale.toString(date, QLocale::ShortFormat);
    }
    if (column == 2) {
        const QMimeDatabase mimes;
        for (const char* type :
             {"text/plain", "application/pdf", "image/jpeg", "video/mp4", "application/zip",
              "text/x-cmake", "application/vnd.oasis.opendocument.text"}) {
            out << mimes.mimeTypeForName(QString::fromLatin1(type)).comment();
        }
    }
    return out;
}

// Opens Qt's own dialog wide enough for the detail view's columns to show
// their headers and texts whole, within the screen's free area. The size, type
// and date columns follow their longest text as entries arrive; the name takes
// the rest, at first room for some thirty characters. The desktop's own dialog
// has no detail view of ours and sizes itself.
class LarguraDasColunas final : public QObject {
  public:
    explicit LarguraDasColunas(QFileDialog& dialog) : QObject(&dialog), dialog_(dialog) {
        dialog.installEventFilter(this);
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Before the dialog places itself over its parent at its size; its
        // widgets are laid out by now.
        if (watched == &dialog_ && event->type() == QEvent::Show && !event->spontaneous())
            ajustar();
        return false;
    }

  private:
    void ajustar() {
        auto* view = dialog_.findChild<QTreeView*>(QStringLiteral("treeView"));
        if (!view)
            return;
        QHeaderView* header = view->header();
        header->setStretchLastSection(false);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        int colunas = QFontMetrics(view->font()).averageCharWidth() * 32;
        for (int column = 1; column < header->count(); ++column) {
            header->setSectionResizeMode(column, QHeaderView::ResizeToContents);
            if (!header->isSectionHidden(column)) {
                colunas += std::max(header->sectionSizeHint(column),
                                    larguraDaCelula(*view, amostrasDaColuna(column)));
            }
        }
        // A long folder brings the vertical scroll bar.
        if (!view->verticalScrollBar()->isVisible())
            colunas += view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
        QSize size = dialog_.size();
        size.rwidth() += std::max(0, colunas - view->viewport()->width());
        if (const QScreen* screen = dialog_.screen()) {
            // The whole frame inside the free area, even where the dialog's own
            // layout asks for more (its labels in some languages): its panes
            // then give up the difference.
            // Qt places the dialog itself, by a frame it rounds at a fractional
            // scale (a pixel off at worst): one point is kept free on each side.
            const FreeArea area = freeArea(*screen);
            const int spare = qFuzzyCompare(area.scale, std::round(area.scale)) ? 0 : 2;
            const QSize room = roomInside(area, frameAllowance()) - QSize(spare, spare);
            dialog_.setMinimumSize(dialog_.minimumSizeHint().boundedTo(room));
            size = size.boundedTo(room);
        }
        if (size != dialog_.size())
            dialog_.resize(size);
    }

    QFileDialog& dialog_;
};

}  // namespace

std::unique_ptr<QFileDialog> dialogoDeEscolherArquivos(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setFileMode(QFileDialog::ExistingFiles);
    dialog->setLabelText(QFileDialog::Accept, traduzir("Enviar"));
    new LarguraDasColunas(*dialog);
    return dialog;
}

std::vector<std::filesystem::path> escolherArquivos(QWidget* parent) {
    std::vector<std::filesystem::path> chosen;
    const std::unique_ptr<QFileDialog> dialog = dialogoDeEscolherArquivos(parent);
    if (dialog->exec() == QDialog::Accepted) {
        for (const QString& file : dialog->selectedFiles())
            chosen.emplace_back(file.toStdString());
    }
    return chosen;
}

}  // namespace quorveline::app
