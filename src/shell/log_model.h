// The log list as the log page shows it: mark image, Path I, direction image, Path II, comment.
// Every role but the tooltips costs O(1) a cell; the tooltip of a row in an unread folder looks
// through the unread folders, and only when asked.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QFontMetrics>
#include <QPalette>
#include <QStyledItemDelegate>
#include <cstdint>
#include <string>
#include <vector>

class QTableView;

#include "engine/log_list.h"
#include "engine/stamp_text.h"

namespace tandemir::shell {

// A row the next copy run will copy and that has not been copied yet ("Ok"). A copied row keeps
// its mark and direction: the run copies it again if asked to.
bool ToCopy(const engine::LogRow& row);
// A row the copy could not make, in a folder that could not be read, or with a file that could
// not be looked at.
bool Failed(const engine::LogRow& row);
// A row with a file the last check found dated in the future: shown on its own colour, with the
// reason in its tooltip, for the user to decide.
bool DatedInFuture(const engine::LogRow& row);
// What F3 stops at: a row to copy, a failed one or one dated in the future.
inline bool NeedsAttention(const engine::LogRow& row) {
  return ToCopy(row) || Failed(row) || DatedInFuture(row);
}
// What the review filter shows: the rows F3 stops at and those changed since the check.
inline bool ShownInReview(const engine::LogRow& row) {
  return NeedsAttention(row) || row.comment == engine::Comment::kChangedSince;
}

// The colours of the kinds of rows on a palette: a tint of its base for copied rows and rows dated
// in the future, red for failed ones, each text at least 4.5:1 against the background it is
// painted on. An invalid text colour means the palette's own text reads there.
struct RowColours {
  QColor copied_background, copied_text;
  QColor future_background, future_text;
  QColor noted_background, noted_text;  // a row noted against the last complete sync
  QColor failed_text;                   // on the palette's base
  QColor failed_future_text;            // on future_background
};
RowColours RowColoursFor(const QPalette& palette);

// `path` cut to `width`: the folder part is cut in the middle first, so that the file name stays
// whole whenever it fits; only then the whole path is cut in the middle.
QString ElidePath(const QString& path, const QFontMetrics& metrics, int width);
// `text` as a tooltip that wraps: rich text, with a break allowed after each path separator.
QString WrappingToolTip(const QString& text);

class LogListModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column { kMarkColumn, kPath1Column, kDirectionColumn, kPath2Column, kCommentColumn };
  static constexpr int kColumnCount = 5;
  static constexpr int kColumnWidths[kColumnCount] = {70, 220, 50, 220, 400};

  // Shows `log`, which the model does not own. The date and time formats of the comment column
  // are read from the C locale once, here.
  explicit LogListModel(const engine::LogList& log, QObject* parent = nullptr);

  // The row colours follow `palette` (the application's until a view's is given).
  void SetPalette(const QPalette& palette);

  // A rebuild of the list is about to start: the view shows no rows until EndRebuild, so that it
  // never reads rows that the rebuild is replacing.
  void BeginRebuild();
  void EndRebuild();
  // Marks, directions or comments of the shown rows changed (a check, a copy run).
  void RowsChanged(int first_column = kMarkColumn, int last_column = kCommentColumn);
  void RowChanged(int row);

  // The review filter: only the rows ShownInReview, or every row. The rows shown are picked when
  // the filter is turned on and at Refilter (after a check or a copy), not as single rows
  // change, so that a row the user unmarks stays where it is; a million rows take a few
  // milliseconds. View rows then differ from log rows: LogRowOf and ViewRowOf translate.
  void SetReviewFilter(bool on);
  bool review_filter() const { return filtered_; }
  void Refilter();
  // The log row a view row shows; the view row of a log row, -1 when the filter hides it.
  std::size_t LogRowOf(int view_row) const;
  int ViewRowOf(std::size_t log_row) const;
  // The view row of the first row shown at or after `log_row`, else the last one; -1 when none.
  int NearestViewRow(std::size_t log_row) const;

  // The first row after `row` that needs attention, going round to the top and ending at `row`
  // itself; -1 when there is none. Linear in the rows passed over.
  int NextRowNeedingAttention(int row) const;
  std::size_t CountRowsToCopy() const;

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 private:
  QString PathText(std::size_t i, int column) const;
  // Why row i was not copied or not compared, or "".
  QString ReasonText(std::size_t i) const;
  QString ToolTip(std::size_t i, int column) const;

  // The view rows while the list is rebuilt, filtered or whole.
  int CountShown() const;

  const engine::LogList& log_;
  engine::StampFormat format_;
  RowColours colours_;
  int shown_rows_ = 0;
  bool filtered_ = false;
  std::vector<std::uint32_t> shown_;  // the log rows shown while filtered, in list order
  mutable std::string path_;          // reused by data(), which runs for every visible cell
};

// Paints the image of a cell with no text at the cell's alignment, so that the direction column
// can show its arrow centred.
class ImageCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};

// Paints a cell's text cut by ElidePath and shows its tooltip wrapped: the lists' delegate.
class PathCellDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
  bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                 const QModelIndex& index) override;
};

// Sets up a list view for the log list (fixed row height, set before the model so that a list of
// a million rows is laid out at once; whole-row single selection; read-only; the column widths;
// the row colours following the view's palette) and gives it `model`.
void SetUpLogView(QTableView& view, LogListModel& model);

// The list settings both pages share: fixed row height, whole-row single selection, read-only,
// no sorting, no row header, long texts cut by PathCellDelegate (the file name stays) with
// tooltips that wrap, and Tab moving to the next control rather than the next cell. Called before
// the view gets its model.
void SetUpListView(QTableView& view);

}  // namespace tandemir::shell
