#include "settings/settings_commands.h"

#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableView>

#include "settings/file_u.h"
#include "settings/settings_model.h"
#include "settings/zap.h"

namespace tandemir::settings {

namespace {

bool AskDelete(QWidget* parent) {
  QMessageBox box(QMessageBox::Warning, "Внимание!", "Удалить?", QMessageBox::Yes | QMessageBox::No,
                  parent);
  // Enter on the fresh box answers No, so a reflex key press deletes nothing.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

SettingsCommands::SettingsCommands(const std::vector<base::SettingsEntry>& settings,
                                   SettingsListModel& model, QTableView& list, TFileF& dialog,
                                   std::function<void(const session::SettingsChange&)> apply,
                                   std::function<bool(QWidget* parent)> confirm_delete)
    : settings_(settings),
      model_(model),
      list_(list),
      dialog_(dialog),
      apply_(std::move(apply)),
      confirm_delete_(confirm_delete ? std::move(confirm_delete) : AskDelete) {}

void SettingsCommands::Add() {
  TZap zap;
  if (!dialog_.EditEntry(zap)) return;
  session::SettingsChange change;
  change.appended = EntriesFromZap(zap);
  // Shown whether or not the store took it; a failure goes on to the caller.
  const auto show = [&] {
    model_.Update();
    if (!change.appended.empty() && !settings_.empty()) {
      const QModelIndex last = model_.index(static_cast<int>(settings_.size()) - 1, 0);
      if (QItemSelectionModel* selection = list_.selectionModel()) {
        selection->setCurrentIndex(last,
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
      }
      list_.scrollTo(last);
    }
    list_.setFocus();
  };
  // The project is rewritten even when the dialog gave no entry.
  try {
    apply_(change);
  } catch (...) {
    show();
    throw;
  }
  show();
}

void SettingsCommands::Delete() {
  QItemSelectionModel* selection = list_.selectionModel();
  if (selection == nullptr) return;
  const QModelIndexList rows = selection->selectedRows();
  if (rows.isEmpty()) return;
  const int row = rows.first().row();
  if (row < 0 || row >= static_cast<int>(settings_.size())) return;
  if (!confirm_delete_(&list_)) return;
  session::SettingsChange change;
  change.removed = session::SettingsChange::Removal{static_cast<std::size_t>(row), settings_[row]};
  try {
    apply_(change);
  } catch (...) {
    model_.Update();
    throw;
  }
  model_.Update();
}

}  // namespace tandemir::settings
