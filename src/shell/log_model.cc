#include "shell/log_model.h"

#include <QApplication>
#include <QFile>
#include <QHeaderView>
#include <QPainter>
#include <QStyle>
#include <QTableView>
#include <algorithm>
#include <limits>

#include "shell/icons.h"

namespace tandemir {
namespace {

const char* const kCaptions[LogListModel::kColumnCount] = {"Перепись", "Путь I", "Напр.", "Путь II",
                                                           "Комментарий"};

int ShownRows(const LogList& log) {
  // A view counts rows in int; a list beyond that is shown up to what it can address.
  constexpr std::size_t kMax = std::numeric_limits<int>::max();
  return static_cast<int>(log.size() < kMax ? log.size() : kMax);
}

}  // namespace

LogListModel::LogListModel(const LogList& log, QObject* parent)
    : QAbstractTableModel(parent),
      log_(log),
      format_(StampFormat::FromLocale()),
      shown_rows_(ShownRows(log)) {}

void LogListModel::BeginRebuild() {
  beginResetModel();
  shown_rows_ = 0;
  endResetModel();
}

void LogListModel::EndRebuild() {
  beginResetModel();
  shown_rows_ = ShownRows(log_);
  endResetModel();
}

void LogListModel::RowsChanged(int first_column, int last_column) {
  if (shown_rows_ == 0) return;
  emit dataChanged(index(0, first_column), index(shown_rows_ - 1, last_column));
}

void LogListModel::RowChanged(int row) {
  if (row < 0 || row >= shown_rows_) return;
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

int LogListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_rows_;
}

int LogListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_rows_ ||
      static_cast<std::size_t>(index.row()) >= log_.size()) {
    return {};
  }
  const std::size_t i = static_cast<std::size_t>(index.row());
  const LogRow& row = log_.row(i);
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kPath1Column:
          log_.Path1Into(i, path_);
          return QFile::decodeName(QByteArray::fromRawData(path_.data(), path_.size()));
        case kPath2Column:
          log_.Path2Into(i, path_);
          return QFile::decodeName(QByteArray::fromRawData(path_.data(), path_.size()));
        case kCommentColumn:
          return QString::fromStdString(log_.CommentText(i, format_));
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (index.column() == kMarkColumn) return ListImage(row.mark);
      if (index.column() == kDirectionColumn && !ListImage(row.direction).isNull()) {
        return ListImage(row.direction);
      }
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == kDirectionColumn) return int(Qt::AlignCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    default:
      return {};
  }
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kCaptions[section]);
  if (role == Qt::TextAlignmentRole) {
    return int((section == kDirectionColumn ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags LogListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ImageCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  if (!opt.text.isEmpty() || !(opt.displayAlignment & Qt::AlignHCenter)) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The style lays a decoration out at the left edge; draw the cell without it, then the image
  // in the middle.
  const QIcon icon = opt.icon;
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  if (icon.isNull()) return;
  const QRect target =
      QStyle::alignedRect(opt.direction, Qt::AlignCenter, opt.decorationSize, opt.rect);
  icon.paint(painter, target);
}

void SetUpListView(QTableView& view) {
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(
      std::max(kImageSize + 2, view.fontMetrics().height() + 4));
  view.verticalHeader()->setVisible(false);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setSortingEnabled(false);
  view.setShowGrid(false);
  view.setWordWrap(false);
  view.setIconSize(QSize(kImageSize, kImageSize));
  view.horizontalHeader()->setHighlightSections(false);
  view.horizontalHeader()->setStretchLastSection(false);
  view.horizontalHeader()->setSectionsMovable(false);
}

void SetUpLogView(QTableView& view, LogListModel& model) {
  SetUpListView(view);
  view.setModel(&model);
  view.setItemDelegateForColumn(LogListModel::kDirectionColumn, new ImageCellDelegate(&view));
  for (int c = 0; c < LogListModel::kColumnCount; ++c) {
    view.setColumnWidth(c, LogListModel::kColumnWidths[c]);
  }
}

}  // namespace tandemir
