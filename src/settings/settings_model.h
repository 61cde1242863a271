// The settings list as the settings page shows it: Path I, Path II, subdirectory text; each
// cell's whole text is also its tooltip and accessible description.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "base/settings_entry.h"

namespace tandemir {

class SettingsListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Shows `settings`, which the model does not own. Whoever changes the vector tells the model
  // with the calls below.
  explicit SettingsListModel(std::vector<SettingsEntry>& settings, QObject* parent = nullptr);

  static constexpr int kColumnWidths[3] = {250, 250, 100};

  // The whole vector was replaced (a load).
  void Reload();
  // `count` entries were appended at the end.
  void Appended(int count);
  // The entry at `row` is about to be removed; the model erases it from the vector.
  void RemoveRow(int row);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<SettingsEntry>& settings_;
  // The rows the views know of. The vector changes before the model is told, so between a
  // begin and an end call the views must still see the old count.
  int shown_rows_ = 0;
};

}  // namespace tandemir
