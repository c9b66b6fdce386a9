#pragma once

#include <QAbstractListModel>
#include <QStyledItemDelegate>
#include <vector>

#include "QuorvelineCore/transfer/file_receiver.h"

namespace quorveline::app {

// The files of an offer as list rows: the name (made one line) and the size.
class OfferFilesModel : public QAbstractListModel {
  public:
    static constexpr int kSizeRole = Qt::UserRole + 1;
    using QAbstractListModel::QAbstractListModel;

    void setFiles(const std::vector<FileReceiver::IncomingFile>& files);
    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;

  private:
    std::vector<QString> names_;
    std::vector<QString> sizes_;
};

// Draws a row: the name shortened in the middle, the size at the right edge.
class OfferFileDelegate : public QStyledItemDelegate {
  public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

}  // namespace quorveline::app
