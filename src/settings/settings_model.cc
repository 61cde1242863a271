#include "settings/settings_model.h"

#include <algorithm>

#include "settings/name_text.h"

namespace tandemir::settings {

SettingsListModel::SettingsListModel(const std::vector<base::SettingsEntry>& settings,
                                     QObject* parent)
    : QAbstractTableModel(parent), settings_(settings), shown_(settings) {}

void SettingsListModel::Reload() {
  beginResetModel();
  shown_ = settings_;
  endResetModel();
}

void SettingsListModel::Update() {
  const std::size_t before = shown_.size();
  const std::size_t now = settings_.size();
  if (now == before && settings_ == shown_) return;
  if (now > before && std::equal(shown_.begin(), shown_.end(), settings_.begin())) {
    beginInsertRows({}, static_cast<int>(before), static_cast<int>(now) - 1);
    shown_ = settings_;
    endInsertRows();
    return;
  }
  if (now + 1 == before) {
    // The first row where the two differ is the one taken out, if the rest follows it.
    const auto mismatch = std::mismatch(settings_.begin(), settings_.end(), shown_.begin());
    const auto row = static_cast<int>(mismatch.first - settings_.begin());
    if (std::equal(mismatch.first, settings_.end(), mismatch.second + 1)) {
      beginRemoveRows({}, row, row);
      shown_ = settings_;
      endRemoveRows();
      return;
    }
  }
  Reload();
}

int SettingsListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(shown_.size());
}

int SettingsListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : 3;
}

QVariant SettingsListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(shown_.size())) return {};
  const base::SettingsEntry& entry = shown_[index.row()];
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

}  // namespace tandemir::settings
