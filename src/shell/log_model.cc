#include "shell/log_model.h"

#include <QApplication>
#include <QBrush>
#include <QColor>
#include <QFont>
#include <QGuiApplication>
#include <QHeaderView>
#include <QHelpEvent>
#include <QPainter>
#include <QStringList>
#include <QStyle>
#include <QTableView>
#include <QToolTip>
#include <algorithm>
#include <cmath>
#include <limits>

#include "platform/fs.h"
#include "settings/name_text.h"
#include "shell/failure_text.h"
#include "shell/icons.h"
#include "shell/window_font.h"

namespace tandemir::shell {
namespace {

const char* const kCaptions[LogListModel::kColumnCount] = {"Перепись", "Путь I", "Напр.", "Путь II",
                                                           "Комментарий"};

QString Decoded(std::string_view bytes) { return settings::ShownName(bytes); }

// The hues the kinds of rows are told apart by; RowColoursFor makes them readable on a palette.
const QColor kFailedHue(0xC0, 0x00, 0x00);
const QColor kCopiedHue(0x4C, 0xAF, 0x50);
const QColor kFutureHue(0xFF, 0xC1, 0x07);
constexpr double kCopiedShare = 0.2;  // of the hue in a copied row's background
constexpr double kFutureShare = 0.3;
const QColor kNotedHue(0x9C, 0x27, 0xB0);  // noted against the last complete sync
constexpr double kNotedShare = 0.12;
// The least contrast of text on its background that reads well (WCAG's AA level).
constexpr double kReadable = 4.5;

double Linear(double channel) {
  return channel <= 0.03928 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

double Luminance(const QColor& colour) {
  return 0.2126 * Linear(colour.redF()) + 0.7152 * Linear(colour.greenF()) +
         0.0722 * Linear(colour.blueF());
}

double Contrast(const QColor& a, const QColor& b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor Mixed(const QColor& base, const QColor& hue, double share) {
  auto mix = [share](double from, double to) { return from + (to - from) * share; };
  return QColor::fromRgbF(static_cast<float>(mix(base.redF(), hue.redF())),
                          static_cast<float>(mix(base.greenF(), hue.greenF())),
                          static_cast<float>(mix(base.blueF(), hue.blueF())));
}

// `wanted`, made lighter on a dark background or darker on a light one until it reads on
// `background`; black or white at the end of the way, one of which always does.
QColor Readable(const QColor& wanted, const QColor& background) {
  if (Contrast(wanted, background) >= kReadable) return wanted;
  const bool lighter = Luminance(background) < 0.18;
  const QColor hsl = wanted.toHsl();
  for (int l = hsl.lightness(); l >= 0 && l <= 255; l += lighter ? 4 : -4) {
    const QColor c = QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), l);
    if (Contrast(c, background) >= kReadable) return c;
  }
  return lighter ? QColor(Qt::white) : QColor(Qt::black);
}

// What a row's note and its kept file tell, one line each; "" for neither.
QString NoteLines(const engine::LogList& log, std::size_t i) {
  QString text;
  switch (log.Note(i)) {
    case engine::RowNote::kNone:
      break;
    case engine::RowNote::kBothChanged:
      text =
          "Оба файла изменены после последней полной синхронизации: новый заменит старый, "
          "заменённый сохранится";
      break;
    case engine::RowNote::kDeleted1:
      text = "Вероятно, удалён в Пути I после последней полной синхронизации: перепись вернёт его";
      break;
    case engine::RowNote::kDeleted2:
      text = "Вероятно, удалён в Пути II после последней полной синхронизации: перепись вернёт его";
      break;
  }
  if (const std::string_view kept = log.Kept(i); !kept.empty()) {
    if (!text.isEmpty()) text += '\n';
    text += "Заменённый файл сохранён: " + settings::ShownName(kept);
  }
  return text;
}

QFont BoldFont() {
  // Only the weight is set: the view's own font gives the rest.
  QFont font;
  font.setBold(true);
  return font;
}

int ShownRows(const engine::LogList& log) {
  // A view counts rows in int; a list beyond that is shown up to what it can address.
  constexpr std::size_t kMax = std::numeric_limits<int>::max();
  return static_cast<int>(log.size() < kMax ? log.size() : kMax);
}

}  // namespace

RowColours RowColoursFor(const QPalette& palette) {
  const QColor base = palette.color(QPalette::Active, QPalette::Base);
  const QColor text = palette.color(QPalette::Active, QPalette::Text);
  RowColours colours;
  colours.copied_background = Mixed(base, kCopiedHue, kCopiedShare);
  colours.future_background = Mixed(base, kFutureHue, kFutureShare);
  // The palette's own text where it reads on the tint, as it does in any usual palette.
  auto text_on = [&text](const QColor& background) {
    return Contrast(text, background) >= kReadable ? QColor() : Readable(text, background);
  };
  colours.copied_text = text_on(colours.copied_background);
  colours.future_text = text_on(colours.future_background);
  colours.noted_background = Mixed(base, kNotedHue, kNotedShare);
  colours.noted_text = text_on(colours.noted_background);
  colours.failed_text = Readable(kFailedHue, base);
  colours.failed_future_text = Readable(kFailedHue, colours.future_background);
  return colours;
}

QString ElidePath(const QString& path, const QFontMetrics& metrics, int width) {
  if (metrics.horizontalAdvance(path) <= width) return path;
  const qsizetype cut = std::max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut > 0) {
    const QString name = path.mid(cut);
    const int room = width - metrics.horizontalAdvance(name);
    if (room >= metrics.horizontalAdvance(QChar(0x2026))) {
      return metrics.elidedText(path.left(cut), Qt::ElideMiddle, room) + name;
    }
  }
  return metrics.elidedText(path, Qt::ElideMiddle, width);
}

QString WrappingToolTip(const QString& text) {
  // Qt wraps rich text only; a zero-width space after each separator lets a long path break
  // there, since a path has few blanks.
  QString html = text.toHtmlEscaped();
  html.replace('/', QString("/") + QChar(0x200B));
  html.replace('\\', QString("\\") + QChar(0x200B));
  html.replace('\n', "<br>");
  return "<p style='white-space:pre-wrap'>" + html + "</p>";
}

bool ToCopy(const engine::LogRow& row) {
  return row.mark == engine::kMarkCopy && row.direction != engine::kDirNone &&
         row.comment != engine::Comment::kOk;
}

bool Failed(const engine::LogRow& row) {
  return row.comment == engine::Comment::kCopyFailed ||
         row.comment == engine::Comment::kFolderUnread ||
         row.comment == engine::Comment::kUnreachable ||
         row.comment == engine::Comment::kCaseTwins || row.comment == engine::Comment::kSameFile;
}

bool DatedInFuture(const engine::LogRow& row) {
  return (row.flags & (engine::kFuture1 | engine::kFuture2)) != 0;
}

LogListModel::LogListModel(const engine::LogList& log, QObject* parent)
    : QAbstractTableModel(parent),
      log_(log),
      format_(engine::StampFormat::FromLocale()),
      colours_(RowColoursFor(QGuiApplication::palette())),
      shown_rows_(ShownRows(log)) {}

void LogListModel::SetPalette(const QPalette& palette) {
  colours_ = RowColoursFor(palette);
  RowsChanged();
}

void LogListModel::BeginRebuild() {
  beginResetModel();
  shown_rows_ = 0;
  shown_.clear();
  endResetModel();
}

void LogListModel::EndRebuild() { Refilter(); }

int LogListModel::CountShown() const {
  if (!filtered_) return ShownRows(log_);
  return static_cast<int>(std::min<std::size_t>(shown_.size(), ShownRows(log_)));
}

void LogListModel::SetReviewFilter(bool on) {
  if (on == filtered_) return;
  filtered_ = on;
  Refilter();
}

void LogListModel::Refilter() {
  beginResetModel();
  shown_.clear();
  if (filtered_) {
    const std::size_t count = static_cast<std::size_t>(ShownRows(log_));
    for (std::size_t i = 0; i < count; ++i) {
      if (ShownInReview(log_.row(i))) shown_.push_back(static_cast<std::uint32_t>(i));
    }
  }
  shown_.shrink_to_fit();
  shown_rows_ = CountShown();
  endResetModel();
}

std::size_t LogListModel::LogRowOf(int view_row) const {
  if (!filtered_) return static_cast<std::size_t>(view_row);
  if (view_row < 0 || static_cast<std::size_t>(view_row) >= shown_.size()) return SIZE_MAX;
  return shown_[static_cast<std::size_t>(view_row)];
}

int LogListModel::NearestViewRow(std::size_t log_row) const {
  if (shown_rows_ == 0) return -1;
  if (!filtered_) return static_cast<int>(std::min<std::size_t>(log_row, shown_rows_ - 1));
  const auto found = std::lower_bound(shown_.begin(), shown_.end(), log_row);
  if (found == shown_.end()) return shown_rows_ - 1;
  return static_cast<int>(found - shown_.begin());
}

int LogListModel::ViewRowOf(std::size_t log_row) const {
  if (!filtered_)
    return log_row < static_cast<std::size_t>(shown_rows_) ? static_cast<int>(log_row) : -1;
  const auto found = std::lower_bound(shown_.begin(), shown_.end(), log_row);
  if (found == shown_.end() || *found != log_row) return -1;
  return static_cast<int>(found - shown_.begin());
}

void LogListModel::RowsChanged(int first_column, int last_column) {
  // On an empty list the last row would be -1, which is no valid index.
  if (shown_rows_ == 0) return;
  emit dataChanged(index(0, first_column), index(shown_rows_ - 1, last_column));
}

void LogListModel::RowChanged(int row) {
  if (row < 0 || row >= shown_rows_) return;
  emit dataChanged(index(row, 0), index(row, kColumnCount - 1));
}

int LogListModel::NextRowNeedingAttention(int row) const {
  const int count = std::min(shown_rows_, ShownRows(log_));
  if (count == 0) return -1;
  const int start = row < 0 || row >= count ? count - 1 : row;
  for (int step = 1; step <= count; ++step) {
    const int i = (start + step) % count;
    const std::size_t at = LogRowOf(i);
    if (at < log_.size() && NeedsAttention(log_.row(at))) return i;
  }
  return -1;
}

std::size_t LogListModel::CountRowsToCopy() const {
  std::size_t count = 0;
  // Walks the log itself and not the shown rows, so the result does not depend on what the views
  // know.
  for (std::size_t i = 0; i < log_.size(); ++i) count += ToCopy(log_.row(i)) ? 1 : 0;
  return count;
}

QString LogListModel::PathText(std::size_t i, int column) const {
  if (column == kPath1Column) {
    log_.Path1Into(i, path_);
  } else {
    log_.Path2Into(i, path_);
  }
  return Decoded(path_);
}

QString LogListModel::ReasonText(std::size_t i) const {
  const engine::LogRow& row = log_.row(i);
  if (DatedInFuture(row)) {
    // Which side's date is wrong; with a direction kept, the user decides whether it is right.
    QStringList sides;
    if (const engine::SeenPair* seen = log_.Seen(i)) {
      if (row.flags & engine::kFuture1) {
        sides << "Путь I: " + QString::fromStdString(FileTimeText(seen->one, format_));
      }
      if (row.flags & engine::kFuture2) {
        sides << "Путь II: " + QString::fromStdString(FileTimeText(seen->two, format_));
      }
    }
    QString text = Decoded(CommentFixedText(engine::Comment::kFutureDated));
    if (!sides.isEmpty()) text += " (" + sides.join(", ") + ")";
    if (row.direction != engine::kDirNone) text += ": проверьте направление перед переписью";
    return text;
  }
  if (row.comment == engine::Comment::kFolderUnread) {
    // The folder of the row's own entry and side that holds the row's file.
    const bool side1 = (row.flags & engine::kUnread1) != 0;
    if (side1) {
      log_.Path1Into(i, path_);
    } else {
      log_.Path2Into(i, path_);
    }
    const engine::UnreadFolder* found = nullptr;
    for (const engine::UnreadFolder& folder : log_.unread_folders()) {
      if (folder.entry != row.entry || folder.side != (side1 ? 1 : 2)) continue;
      if (found == nullptr) found = &folder;
      const std::string& dir = folder.path;
      const bool inside =
          path_.size() > dir.size() && path_.compare(0, dir.size(), dir) == 0 &&
          (dir.back() == platform::kSeparator || path_[dir.size()] == platform::kSeparator);
      if (inside) {
        found = &folder;
        break;
      }
    }
    if (found == nullptr) return Decoded(CommentFixedText(row.comment));
    return QString("Не удалось прочитать папку %1: %2")
        .arg(Decoded(found->path), ErrorText(found->error));
  }
  const engine::RowFailure* failure = log_.Failure(i);
  if (failure == nullptr) return {};
  QString comment = Decoded(CommentFixedText(row.comment));
  while (comment.endsWith('.')) comment.chop(1);
  return comment + ": " + FailureText(*failure);
}

QString LogListModel::ToolTip(std::size_t i, int column) const {
  const engine::LogRow& row = log_.row(i);
  switch (column) {
    case kMarkColumn:
      return row.mark == engine::kMarkCopy ? QString("Отмечено к переписи") : QString();
    case kDirectionColumn:
      if (row.direction != engine::kDirOneToTwo && row.direction != engine::kDirTwoToOne) return {};
      return QString(row.direction == engine::kDirOneToTwo ? "Из Пути I в Путь II"
                                                           : "Из Пути II в Путь I") +
             ((row.flags & engine::kTurned) != 0 ? QString(", повёрнуто вручную") : QString());
    case kPath1Column:
    case kPath2Column: {
      QString text = PathText(i, column);
      if (Failed(row) || row.comment == engine::Comment::kChangedSince || DatedInFuture(row)) {
        const QString reason = ReasonText(i);
        if (!reason.isEmpty()) text += '\n' + reason;
      }
      if (const QString note = NoteLines(log_, i); !note.isEmpty()) text += '\n' + note;
      return text;
    }
    case kCommentColumn: {
      const QString reason = ReasonText(i);
      QString text =
          reason.isEmpty() ? QString::fromStdString(log_.CommentText(i, format_)) : reason;
      if (const QString note = NoteLines(log_, i); !note.isEmpty()) text += '\n' + note;
      return text;
    }
    default:
      return {};
  }
}

int LogListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : shown_rows_;
}

int LogListModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= shown_rows_) return {};
  const std::size_t i = LogRowOf(index.row());
  if (i >= log_.size()) return {};
  const engine::LogRow& row = log_.row(i);
  switch (role) {
    case Qt::DisplayRole:
      switch (index.column()) {
        case kPath1Column:
        case kPath2Column:
          return PathText(i, index.column());
        case kCommentColumn:
          return QString::fromStdString(log_.CommentText(i, format_));
        default:
          return {};
      }
    case Qt::DecorationRole:
      if (index.column() == kMarkColumn) return ListImage(row.mark);
      if (index.column() == kDirectionColumn && !ListImage(row.direction).isNull()) {
        return ListImage(row.direction);
      }
      return {};
    case Qt::TextAlignmentRole:
      if (index.column() == kDirectionColumn) return int(Qt::AlignCenter);
      return int(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::AccessibleTextRole:
      // What the images say; the other cells are read by their texts.
      if (index.column() == kMarkColumn) {
        return row.mark == engine::kMarkCopy ? QString("Отмечено к переписи")
                                             : QString("Не отмечено");
      }
      if (index.column() == kDirectionColumn) {
        if (row.direction == engine::kDirOneToTwo) return QString("Из Пути I в Путь II");
        if (row.direction == engine::kDirTwoToOne) return QString("Из Пути II в Путь I");
        return QString("Без направления");
      }
      // An empty comment is still a cell a reader stops at.
      if (index.column() == kCommentColumn && log_.CommentText(i, format_).empty()) {
        return QString("Без комментария");
      }
      return {};
    case Qt::ToolTipRole:
    case Qt::AccessibleDescriptionRole: {
      const QString text = ToolTip(i, index.column());
      if (text.isEmpty()) return {};
      return text;
    }
    case Qt::ForegroundRole: {
      // Set with the background it must read on.
      const bool future = DatedInFuture(row);
      if (Failed(row)) {
        return QBrush(future ? colours_.failed_future_text : colours_.failed_text);
      }
      const QColor& text = row.comment == engine::Comment::kOk      ? colours_.copied_text
                           : future                                 ? colours_.future_text
                           : log_.Note(i) != engine::RowNote::kNone ? colours_.noted_text
                                                                    : QColor();
      if (text.isValid()) return QBrush(text);
      return {};
    }
    case Qt::BackgroundRole:
      if (row.comment == engine::Comment::kOk) return QBrush(colours_.copied_background);
      if (DatedInFuture(row)) return QBrush(colours_.future_background);
      if (log_.Note(i) != engine::RowNote::kNone && !Failed(row)) {
        return QBrush(colours_.noted_background);
      }
      return {};
    case Qt::FontRole: {
      static const QFont bold = BoldFont();
      if (ToCopy(row)) return bold;
      return {};
    }
    default:
      return {};
  }
}

QVariant LogListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || section < 0 || section >= kColumnCount) return {};
  if (role == Qt::DisplayRole) return QString::fromUtf8(kCaptions[section]);
  if (role == Qt::TextAlignmentRole) {
    return int((section == kDirectionColumn ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  }
  return {};
}

Qt::ItemFlags LogListModel::flags(const QModelIndex& index) const {
  if (!index.isValid()) return Qt::NoItemFlags;
  return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

void ImageCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  // initStyleOption has filled in the model's text and alignment, so this sees what data()
  // answers. Cells with text, or not centred, are painted the usual way.
  if (!opt.text.isEmpty() || !(opt.displayAlignment & Qt::AlignHCenter)) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The style lays a decoration out at the left edge; draw the cell without it, then the image
  // in the middle.
  const QIcon icon = opt.icon;
  opt.icon = QIcon();
  opt.features &= ~QStyleOptionViewItem::HasDecoration;
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The style still draws the background and the selection.
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
  if (icon.isNull()) return;
  const QRect target =
      QStyle::alignedRect(opt.direction, Qt::AlignCenter, opt.decorationSize, opt.rect);
  icon.paint(painter, target);
}

void PathCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
  QStyleOptionViewItem opt = option;
  initStyleOption(&opt, index);
  const QWidget* widget = opt.widget;
  QStyle* style = widget ? widget->style() : QApplication::style();
  // The style cuts the text in its text rectangle less a margin on each side.
  const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
  const QRect text_rect = style->subElementRect(QStyle::SE_ItemViewItemText, &opt, widget);
  opt.text = ElidePath(opt.text, opt.fontMetrics, text_rect.width() - 2 * margin);
  style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);
}

bool PathCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                 const QStyleOptionViewItem& option, const QModelIndex& index) {
  if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip) {
    return QStyledItemDelegate::helpEvent(event, view, option, index);
  }
  const QString tip = index.data(Qt::ToolTipRole).toString();
  if (tip.isEmpty()) {
    QToolTip::hideText();
  } else {
    QToolTip::showText(event->globalPos(), WrappingToolTip(tip), view->viewport(), option.rect);
  }
  return true;
}

namespace {

// Gives the model the view's palette again whenever it changes (a theme, a dark mode).
class PaletteFollower : public QObject {
 public:
  PaletteFollower(QTableView& view, LogListModel& model)
      : QObject(&view), view_(view), model_(model) {
    view.installEventFilter(this);
    model.SetPalette(view.palette());
  }

  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &view_ && event->type() == QEvent::PaletteChange) {
      model_.SetPalette(view_.palette());
    }
    return false;
  }

 private:
  QTableView& view_;
  LogListModel& model_;
};

}  // namespace

void SetUpListView(QTableView& view) {
  view.verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  view.verticalHeader()->setDefaultSectionSize(
      std::max(kImageSize + 2, view.fontMetrics().height() + 4));
  view.verticalHeader()->setVisible(false);
  view.setSelectionBehavior(QAbstractItemView::SelectRows);
  view.setSelectionMode(QAbstractItemView::SingleSelection);
  view.setEditTriggers(QAbstractItemView::NoEditTriggers);
  view.setSortingEnabled(false);
  view.setShowGrid(false);
  view.setWordWrap(false);
  view.setIconSize(QSize(kImageSize, kImageSize));
  view.setTextElideMode(Qt::ElideMiddle);
  view.setItemDelegate(new PathCellDelegate(&view));
  view.setTabKeyNavigation(false);
  // The style gives headers a larger font of their own, which clips the captions in their
  // designed widths.
  view.horizontalHeader()->setFont(settings::WindowFont());
  view.horizontalHeader()->setHighlightSections(false);
  view.horizontalHeader()->setStretchLastSection(false);
  view.horizontalHeader()->setSectionsMovable(false);
}

void SetUpLogView(QTableView& view, LogListModel& model) {
  SetUpListView(view);
  view.setModel(&model);
  view.setItemDelegateForColumn(LogListModel::kDirectionColumn, new ImageCellDelegate(&view));
  new PaletteFollower(view, model);
  for (int c = 0; c < LogListModel::kColumnCount; ++c) {
    view.setColumnWidth(c, LogListModel::kColumnWidths[c]);
  }
}

}  // namespace tandemir::shell
