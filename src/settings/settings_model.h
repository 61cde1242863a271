// The settings list as the settings page shows it: Path I, Path II, subdirectory text; each
// cell's whole text is also its tooltip and accessible description.
#pragma once

#include <QAbstractTableModel>
#include <vector>

#include "base/settings_entry.h"

namespace tandemir::settings {

class SettingsListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  // Shows `settings`, which the model reads and never changes; it keeps a copy of what the
  // views were told, so that they see the old rows until the model is told of a change.
  explicit SettingsListModel(const std::vector<base::SettingsEntry>& settings,
                             QObject* parent = nullptr);

  static constexpr int kColumnWidths[3] = {250, 250, 100};

  // The vector was replaced (a load): the views start again.
  void Reload();
  // The vector changed: entries appended at the end, or one entry taken out, reach the views as
  // such, anything else as Reload; no change, as nothing.
  void Update();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  const std::vector<base::SettingsEntry>& settings_;
  std::vector<base::SettingsEntry> shown_;
};

}  // namespace tandemir::settings
