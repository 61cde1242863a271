/*
 * Changes the settings vector, brings the list model into step, then hands a description of the
 * change to the save callback. Adding inserts into the vector here and notifies the model
 * afterwards, while deleting leaves the erase to the model. An exception from the callback passes
 * through with the vector and the view already changed.
 */
#include "settings/settings_commands.h"

#include <QItemSelectionModel>
#include <QMessageBox>
#include <QTableView>

#include "settings/file_u.h"
#include "settings/settings_model.h"
#include "settings/zap.h"

namespace tandemir {

namespace {

bool AskDelete(QWidget* parent) {
  QMessageBox box(QMessageBox::Warning, "Внимание!", "Удалить?", QMessageBox::Yes | QMessageBox::No,
                  parent);
  // Enter on the fresh box answers No, so a reflex key press deletes nothing.
  box.setDefaultButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

SettingsCommands::SettingsCommands(std::vector<SettingsEntry>& settings, SettingsListModel& model,
                                   QTableView& list, TFileF& dialog,
                                   std::function<void(const SettingsChange&)> save,
                                   std::function<bool(QWidget* parent)> confirm_delete)
    : settings_(settings),
      model_(model),
      list_(list),
      dialog_(dialog),
      save_(std::move(save)),
      confirm_delete_(confirm_delete ? std::move(confirm_delete) : AskDelete) {}

void SettingsCommands::Add() {
  TZap zap;
  if (!dialog_.EditEntry(zap)) return;
  SettingsChange change;
  change.appended = EntriesFromZap(zap);
  const int count = static_cast<int>(change.appended.size());
  settings_.insert(settings_.end(), change.appended.begin(), change.appended.end());
  // Must follow the insert: the model takes the last `count` entries of the grown vector as the
  // new rows.
  model_.Appended(count);
  if (count > 0) {
    // This index is valid only after Appended has raised the model's row count.
    const QModelIndex last = model_.index(static_cast<int>(settings_.size()) - 1, 0);
    if (QItemSelectionModel* selection = list_.selectionModel()) {
      selection->setCurrentIndex(last,
                                 QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    list_.scrollTo(last);
  }
  list_.setFocus();
  // The project is rewritten even when the dialog gave no entry. A failure goes to the caller;
  // the entries stay on screen.
  if (save_) save_(change);
}

void SettingsCommands::Delete() {
  QItemSelectionModel* selection = list_.selectionModel();
  if (selection == nullptr) return;
  const QModelIndexList rows = selection->selectedRows();
  if (rows.isEmpty()) return;
  const int row = rows.first().row();
  if (row < 0 || row >= static_cast<int>(settings_.size())) return;
  if (!confirm_delete_(&list_)) return;
  SettingsChange change;
  // Copied before RemoveRow erases the entry, so the callback still gets its content and old
  // index.
  change.removed = SettingsChange::Removal{static_cast<std::size_t>(row), settings_[row]};
  model_.RemoveRow(row);
  if (save_) save_(change);
}

}  // namespace tandemir
