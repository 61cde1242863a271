/*
 * Presents a borrowed vector of entries as a three-column table. The row count given to views is a
 * number of its own, updated only between a begin and an end call. Appends and reloads are
 * reported after the caller has changed the vector, whereas a removal is carried out here.
 */
#include "settings/settings_model.h"

#include "settings/name_text.h"

namespace tandemir {

SettingsListModel::SettingsListModel(std::vector<SettingsEntry>& settings, QObject* parent)
    : QAbstractTableModel(parent),
      settings_(settings),
      shown_rows_(static_cast<int>(settings.size())) {}

void SettingsListModel::Reload() {
  beginResetModel();
  shown_rows_ = static_cast<int>(settings_.size());
  endResetModel();
}

void SettingsListModel::Appended(int count) {
  if (count <= 0) return;
  const int size = static_cast<int>(settings_.size());
  // The new rows are the last ones: with 5 entries of which 2 are new, rows 3 to 4 are announced
  // while rowCount still says 3.
  beginInsertRows({}, size - count, size - 1);
  shown_rows_ = size;
  endInsertRows();
}

void SettingsListModel::RemoveRow(int row) {
  if (row < 0 || row >= static_cast<int>(settings_.size())) return;
  // Views hear of the removal while the entry can still be read; the erase and the new count come
  // after.
  beginRemoveRows({}, row, row);
  settings_.erase(settings_.begin() + row);
  shown_rows_ = static_cast<int>(settings_.size());
  endRemoveRows();
}

int SettingsListModel::rowCount(const QModelIndex& parent) const {
  // A valid parent is a cell, and the cells of a table have no children.
  return parent.isValid() ? 0 : shown_rows_;
}

int SettingsListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant SettingsListModel::data(const QModelIndex& index, int role) const {
  // Both limits matter: shown_rows_ lags behind the vector after an append, and exceeds it if the
  // vector shrank before Reload.
  if (!index.isValid() || index.row() >= shown_rows_ ||
      index.row() >= static_cast<int>(settings_.size())) {
    return {};
  }
  const SettingsEntry& entry = settings_[index.row()];
  if (role == Qt::DisplayRole || role == Qt::ToolTipRole || role == Qt::AccessibleDescriptionRole) {
    QString text;
    switch (index.column()) {
      case 0:
        text = ShownName(entry.path1);
        break;
      case 1:
        text = ShownName(entry.path2);
        break;
      case 2:
        text = QString::fromStdString(entry.subdirs);
        break;
    }
    // A tooltip shows the whole text of a cell the view may cut; an empty cell has none.
    if (role != Qt::DisplayRole && text.isEmpty()) return {};
    return text;
  } else if (role == Qt::TextAlignmentRole) {
    return index.column() == 2 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

QVariant SettingsListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= 3) {
    return QAbstractTableModel::headerData(section, orientation, role);
  }
  if (role == Qt::DisplayRole) {
    static const char* const kCaptions[3] = {"Путь I", "Путь II", "Поддиректории"};
    return QString::fromUtf8(kCaptions[section]);
  }
  if (role == Qt::TextAlignmentRole) {
    return section == 2 ? int(Qt::AlignCenter) : int(Qt::AlignLeft | Qt::AlignVCenter);
  }
  return {};
}

}  // namespace tandemir
