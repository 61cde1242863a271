// The log list: one row per file pair, kept small because a project can hold a million files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/stamp_text.h"
#include "engine/types.h"
#include "platform/file_stamp.h"

namespace tandemir {

// Mark image indices.
inline constexpr std::int8_t kMarkNone = 0;
inline constexpr std::int8_t kMarkCopy = 1;
// Direction image indices.
inline constexpr std::int8_t kDirNone = -1;
inline constexpr std::int8_t kDirOneToTwo = 2;  // Path I -> Path II
inline constexpr std::int8_t kDirTwoToOne = 3;  // Path II -> Path I

// The comment column, kept as a kind and turned into text when shown.
enum class Comment : std::uint8_t {
  kNone,           // ""
  kNotFound,       // "Файлы не найдены"
  kNoFile1,        // "Нет файла I"
  kNoFile2,        // "Нет файла II"
  kTwoNewer,       // text(stamp1) + " < " + text(stamp2)
  kOneNewer,       // text(stamp1) + " > " + text(stamp2)
  kIdentical,      // "Файлы идентичны"
  kOk,             // "Ok"
  kCopyFailed,     // "Ошибка переписи..."
  kChangedSince,   // "Файл изменён после проверки"
};

struct LogRow {
  std::uint64_t name_offset = 0;  // into the list's name buffer
  std::uint32_t name_size = 0;
  std::uint32_t entry = 0;        // index into the list's entries
  FileStamp stamp1 = kNoStamp;    // as the last check (or the last copy) saw them
  FileStamp stamp2 = kNoStamp;
  std::int8_t mark = kMarkNone;
  std::int8_t direction = kDirNone;
  Comment comment = Comment::kNone;
};

class LogList {
 public:
  // Empties the list and keeps a copy of the entries the rows will be built from, so that later
  // edits of the settings list do not change what the rows point at.
  void Reset(std::vector<SettingsEntry> entries);
  void Clear() { Reset({}); }

  // Appends a fresh row (mark 0, no direction, no comment). For a directory entry `name` is the
  // relative name below both paths; for a file entry, the file-name part of Path I.
  void AddRow(std::uint32_t entry, std::string_view name);

  std::size_t size() const { return rows_.size(); }
  bool empty() const { return rows_.empty(); }
  LogRow& row(std::size_t i) { return rows_[i]; }
  const LogRow& row(std::size_t i) const { return rows_[i]; }
  const std::vector<SettingsEntry>& entries() const { return entries_; }

  std::string_view Name(std::size_t i) const;
  std::string Path1(std::size_t i) const;
  std::string Path2(std::size_t i) const;
  // The same into a caller's buffer, for loops over many rows.
  void Path1Into(std::size_t i, std::string& out) const;
  void Path2Into(std::size_t i, std::string& out) const;
  std::string CommentText(std::size_t i, const StampFormat& format) const;

 private:
  std::vector<SettingsEntry> entries_;
  std::string names_;
  std::vector<LogRow> rows_;
};

// The fixed texts of the comment column (kTwoNewer and kOneNewer are composed by CommentText).
std::string_view CommentFixedText(Comment comment);

}  // namespace tandemir
