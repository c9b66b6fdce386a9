/*
 * Feeds a list view with the files of an offer and draws each row. The model turns names and sizes
 * into display strings once, when the files are set, and keeps them in two vectors matched by
 * index. The delegate reads the name through the display role and the size through a role of its
 * own, then places them at opposite ends of the row.
 */
#include "QuorvelineApp/views/offer_files_model.h"

#include <QPainter>

#include "QuorvelineApp/design/velumbra_tokens.h"
#include "QuorvelineApp/views/byte_count.h"
#include "QuorvelineApp/views/display_text.h"

namespace quorveline::app {

void OfferFilesModel::setFiles(const std::vector<FileReceiver::IncomingFile>& files) {
    // The reset calls must bracket the change, so that attached views drop their old indexes and
    // read the row count afresh.
    beginResetModel();
    names_.clear();
    sizes_.clear();
    names_.reserve(files.size());
    sizes_.reserve(files.size());
    for (const auto& file : files) {
        names_.push_back(textoDeUmaLinha(file.originalName));
        sizes_.push_back(formatarBytes(file.size));
    }
    endResetModel();
}

int OfferFilesModel::rowCount(const QModelIndex& parent) const {
    // In a flat list no row has children, so a valid parent gets zero.
    return parent.isValid() ? 0 : int(names_.size());
}

QVariant OfferFilesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(names_.size()))
        return {};
    const auto row = static_cast<std::size_t>(index.row());
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return names_[row];
    if (role == kSizeRole)
        return sizes_[row];
    return {};
}

void OfferFileDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    const QFont font = Velumbra::Typography::meta.qfont();
    const QFontMetrics metrics(font);
    const QString size = index.data(OfferFilesModel::kSizeRole).toString();
    const int sizeWidth = metrics.horizontalAdvance(size);
    const QRect rect = option.rect;
    // The painter is shared with the view's other rows, so its font and pen are put back
    // afterwards.
    painter->save();
    painter->setFont(font);
    painter->setPen(Velumbra::Text::faint.qcolor());
    painter->drawText(QRect(rect.right() - sizeWidth, rect.top(), sizeWidth, rect.height()),
                      Qt::AlignVCenter | Qt::AlignRight, size);
    // The size is measured first and the name gets what is left: a 300 px row with a 50 px size
    // gives the name 242. In a very narrow row it stops at zero.
    const int nameWidth = qMax(0, rect.width() - sizeWidth - 8);
    painter->setPen(Velumbra::Text::secondary.qcolor());
    painter->drawText(QRect(rect.left(), rect.top(), nameWidth, rect.height()),
                      Qt::AlignVCenter | Qt::AlignLeft,
                      metrics.elidedText(index.data().toString(), Qt::ElideMiddle, nameWidth));
    painter->restore();
}

QSize OfferFileDelegate::sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const {
    const QFontMetrics metrics(Velumbra::Typography::meta.qfont());
    return QSize(0, metrics.height() + qRound(Velumbra::Space::s2));
}

}  // namespace quorveline::app
