#include "engine/log_list.h"

#include <utility>

#include "platform/fs.h"

namespace tandemir {

void LogList::Reset(std::vector<SettingsEntry> entries) {
  entries_ = std::move(entries);
  names_.clear();
  rows_.clear();
}

void LogList::AddRow(std::uint32_t entry, std::string_view name) {
  LogRow row;
  row.name_offset = names_.size();
  row.name_size = static_cast<std::uint32_t>(name.size());
  row.entry = entry;
  names_.append(name);
  rows_.push_back(row);
}

std::string_view LogList::Name(std::size_t i) const {
  const LogRow& r = rows_[i];
  return std::string_view(names_).substr(r.name_offset, r.name_size);
}

std::string LogList::Path1(std::size_t i) const {
  std::string out;
  Path1Into(i, out);
  return out;
}

std::string LogList::Path2(std::size_t i) const {
  std::string out;
  Path2Into(i, out);
  return out;
}

void LogList::Path1Into(std::size_t i, std::string& out) const {
  const SettingsEntry& entry = entries_[rows_[i].entry];
  out.assign(entry.path1);
  // A file entry's Path I names its file already; a directory entry's is the folder of the name.
  if (IsDirEntry(entry.path1)) out.append(Name(i));
}

void LogList::Path2Into(std::size_t i, std::string& out) const {
  const SettingsEntry& entry = entries_[rows_[i].entry];
  out.assign(entry.path2);
  // Path II is a folder; one stored without its closing separator still names that folder, and
  // the file must go inside it rather than beside it under a joined name.
  if (!out.empty() && !IsDirEntry(out)) out.push_back(platform::kSeparator);
  out.append(Name(i));
}

std::string LogList::CommentText(std::size_t i, const StampFormat& format) const {
  const LogRow& r = rows_[i];
  switch (r.comment) {
    case Comment::kTwoNewer:
      return StampText(r.stamp1, format) + " < " + StampText(r.stamp2, format);
    case Comment::kOneNewer:
      return StampText(r.stamp1, format) + " > " + StampText(r.stamp2, format);
    default:
      return std::string(CommentFixedText(r.comment));
  }
}

std::string_view CommentFixedText(Comment comment) {
  switch (comment) {
    case Comment::kNone:
      return "";
    case Comment::kNotFound:
      return "Файлы не найдены";
    case Comment::kNoFile1:
      return "Нет файла I";
    case Comment::kNoFile2:
      return "Нет файла II";
    case Comment::kIdentical:
      return "Файлы идентичны";
    case Comment::kOk:
      return "Ok";
    case Comment::kCopyFailed:
      return "Ошибка переписи...";
    case Comment::kChangedSince:
      return "Файл изменён после проверки";
    case Comment::kTwoNewer:
    case Comment::kOneNewer:
      break;  // composed from the stamps by CommentText
  }
  return "";
}

}  // namespace tandemir
