// The settings page's add and delete commands: each asks for one change, which the session
// applies and saves at once; the page then shows the list the session holds.
#pragma once

#include <QObject>
#include <functional>
#include <vector>

#include "base/settings_entry.h"
#include "session/settings_change.h"

class QTableView;

namespace tandemir::settings {

class SettingsListModel;
class TFileF;

class SettingsCommands {
 public:
  // `settings` is the session's list, which `model` shows. `apply` hands one change to the
  // session (session::Session::Apply), after which `settings` is the list as stored; it throws
  // store::StoreError when the change cannot be saved (the list then shows it anyway), and the
  // commands let that error through to the window, which shows it. `confirm_delete` asks
  // "Удалить?"; the default is the warning box with Yes and No.
  SettingsCommands(const std::vector<base::SettingsEntry>& settings, SettingsListModel& model,
                   QTableView& list, TFileF& dialog,
                   std::function<void(const session::SettingsChange&)> apply,
                   std::function<bool(QWidget* parent)> confirm_delete = {});

  // Runs the entry dialog, appends its entries, selects the last one, focuses the list, saves.
  void Add();
  // With a selected row: asks, then removes it and saves. Without one: nothing.
  void Delete();

 private:
  const std::vector<base::SettingsEntry>& settings_;
  SettingsListModel& model_;
  QTableView& list_;
  TFileF& dialog_;
  std::function<void(const session::SettingsChange&)> apply_;
  std::function<bool(QWidget*)> confirm_delete_;
};

}  // namespace tandemir::settings
