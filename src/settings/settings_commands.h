// The settings page's add and delete commands: each change is saved at once.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

#include "engine/types.h"

class QTableView;

namespace tandemir {

class SettingsListModel;
class TFileF;

class SettingsCommands {
 public:
  // `save` writes the whole list to the store for the current project and throws
  // store::StoreError on failure; the commands let that error through to the window, which shows
  // it. `confirm_delete` asks "Удалить?"; the default is the warning box with Yes and No.
  SettingsCommands(std::vector<SettingsEntry>& settings, SettingsListModel& model, QTableView& list,
                   TFileF& dialog, std::function<void()> save,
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
  std::function<void()> save_;
  std::function<bool(QWidget*)> confirm_delete_;
};

}  // namespace tandemir
