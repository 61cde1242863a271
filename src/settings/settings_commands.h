// The settings page's add and delete commands: each change is saved at once.
#pragma once

#include <QObject>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "base/settings_entry.h"

class QTableView;

namespace tandemir {

class SettingsListModel;
class TFileF;

// What one command changed: entries appended at the end (none when the dialog gave none), or
// the entry taken out at an index.
struct SettingsChange {
  std::vector<SettingsEntry> appended;
  struct Removal {
    std::size_t index;
    SettingsEntry entry;
  };
  std::optional<Removal> removed;
};

class SettingsCommands {
 public:
  // `save` stores the change for the current project and throws store::StoreError on failure;
  // the commands let that error through to the window, which shows it. `confirm_delete` asks
  // "Удалить?"; the default is the warning box with Yes and No.
  SettingsCommands(std::vector<SettingsEntry>& settings, SettingsListModel& model, QTableView& list,
                   TFileF& dialog, std::function<void(const SettingsChange&)> save,
                   std::function<bool(QWidget* parent)> confirm_delete = {});

  // Runs the entry dialog, appends its entries, selects the last one, focuses the list, saves.
  void Add();
  // With a selected row: asks, then removes it and saves. Without one: nothing.
  void Delete();

 private:
  std::vector<SettingsEntry>& settings_;
  SettingsListModel& model_;
  QTableView& list_;
  TFileF& dialog_;
  std::function<void(const SettingsChange&)> save_;
  std::function<bool(QWidget*)> confirm_delete_;
};

}  // namespace tandemir
