#include "store/windows_journal.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "base/ascii.h"
#include "store/registry.h"

namespace tandemir::store {

namespace {

using platform::kSystemNotFound;
using platform::kSystemOk;
using platform::SystemKey;
using platform::SystemRoot;
using platform::SystemValue;

constexpr std::string_view kJournalState = "state";
constexpr unsigned long kRegSz = 1;
constexpr unsigned long kRegDword = 4;

// True when `below` is `place` or a key under it. ASCII folding only: a pair the registry takes
// for one that this misses costs one more copy in the journal, never a wrong undo.
bool SameOrBelow(const Place& below, const Place& place) {
  if (below.root != place.root || below.view_32bit != place.view_32bit) return false;
  if (place.path.empty()) return true;
  if (!StartsWithNoCase(below.path, place.path)) return false;
  return below.path.size() == place.path.size() || below.path[place.path.size()] == '\\';
}

// Copies the values and subkeys of `from` into `to`.
long CopyContent(const SystemKey& from, const SystemKey& to) {
  if (const long rc = CopyValues(from, to); rc != kSystemOk) return rc;
  std::vector<std::string> names;
  if (const long rc = from.SubKeyNames(names); rc != kSystemOk) return rc;
  for (const std::string& name : names) {
    SystemKey source, target;
    long rc = from.OpenSub(name, false, source);
    if (rc == kSystemNotFound) continue;
    if (rc == kSystemOk) rc = to.CreateSub(name, target);
    if (rc == kSystemOk) rc = CopyContent(source, target);
    if (rc != kSystemOk) return rc;
  }
  return kSystemOk;
}

std::string DwordBytes(unsigned value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return bytes;
}

unsigned DwordOf(const std::string& bytes) {
  unsigned value = 0;
  for (std::size_t i = 0; i < 4 && i < bytes.size(); ++i) {
    value |= static_cast<unsigned>(static_cast<unsigned char>(bytes[i])) << (8 * i);
  }
  return value;
}

// The name the registry keeps for `place`, in its own case, which may differ from the one asked.
std::string StoredName(const Place& place) {
  SystemKey parent;
  std::vector<std::string> names;
  const std::string name = place.Name();
  if (OpenPlace(place.Parent(), false, parent) != kSystemOk ||
      parent.SubKeyNames(names) != kSystemOk) {
    return name;
  }
  for (const std::string& stored : names) {
    if (platform::SameSystemName(stored, name)) return stored;
  }
  return name;
}

}  // namespace

bool IsIndexName(std::string_view name) {
  if (name.empty() || name.size() > 18 || (name.size() > 1 && name[0] == '0')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         base::AsciiEqualNoCase(text.substr(0, prefix.size()), prefix);
}

void Fail(const std::string& what, const Place& place, long code) {
  throw RegistryError(what + " " + place.Text() + ": " + platform::SystemErrorText(code));
}

long OpenPlace(const Place& place, bool write, SystemKey& key) {
  return SystemKey::Open(place.root, place.path, {write, place.view_32bit}, key);
}

long CreatePlace(const Place& place, SystemKey& key) {
  return SystemKey::Create(place.root, place.path, {true, place.view_32bit}, key);
}

bool OpenIfExists(const Place& place, bool write, SystemKey& key) {
  const long rc = OpenPlace(place, write, key);
  if (rc == kSystemNotFound) return false;
  if (rc != kSystemOk) Fail("Cannot open the key", place, rc);
  return true;
}

long CopyValues(const SystemKey& from, const SystemKey& to) {
  std::vector<std::string> names;
  if (const long rc = from.ValueNames(names); rc != kSystemOk) return rc;
  for (const std::string& name : names) {
    SystemValue value;
    long rc = from.Read(name, value);
    if (rc == kSystemNotFound) continue;
    if (rc == kSystemOk) rc = to.Write(name, value);
    if (rc != kSystemOk) return rc;
  }
  return kSystemOk;
}

void UndoJournal::Recover() {
  SystemKey journal;
  if (!OpenIfExists(place_, true, journal)) return;
  SystemValue state;
  if (journal.Read(kJournalState, state) == kSystemOk) RestoreRecords(journal, 0);
  journal = SystemKey();
  Delete();
}

void UndoJournal::Reset() {
  key_ = SystemKey();
  records_.clear();
  savepoint_ = 0;
}

void UndoJournal::Delete() {
  SystemKey parent;
  long rc = OpenPlace(place_.Parent(), true, parent);
  if (rc == kSystemOk) rc = parent.DeleteTree(place_.Name());
  if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot delete the journal", place_, rc);
}

void UndoJournal::Close() {
  if (!key_.valid()) return;
  // Without its state the journal is void: from here on the change stands.
  const long rc = key_.DeleteValue(kJournalState);
  if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot close the journal", place_, rc);
  key_ = SystemKey();
  records_.clear();
  // A journal without its state that stays is deleted by the next change; the change itself is
  // done, and is not to be reported as failed.
  try {
    Delete();
  } catch (const RegistryError&) {
  }
}

bool UndoJournal::Covered(const Place& place) const {
  return std::any_of(records_.begin() + static_cast<std::ptrdiff_t>(savepoint_), records_.end(),
                     [&](const Place& record) { return SameOrBelow(place, record); });
}

void UndoJournal::RecordAbsent(const Place& place) {
  if (!Covered(place)) AddRecord(place, "absent");
}

void UndoJournal::RecordTree(const Place& place) {
  if (!Covered(place)) AddRecord(place, "tree");
}

void UndoJournal::AddRecord(Place place, std::string_view kind) {
  if (!key_.valid()) {
    SystemKey stale;
    if (OpenIfExists(place_, false, stale)) {
      stale = SystemKey();
      Delete();
    }
    if (const long rc = CreatePlace(place_, key_); rc != kSystemOk) {
      Fail("Cannot create the journal", place_, rc);
    }
    if (const long rc = key_.Write(kJournalState, {kRegSz, "open"}); rc != kSystemOk) {
      key_ = SystemKey();
      Fail("Cannot write the journal", place_, rc);
    }
  }
  const bool tree = kind == "tree";
  // A key made again on undo keeps the name it has now.
  if (tree) place.path = place.Parent().Child(StoredName(place)).path;
  const std::string index = std::to_string(records_.size());
  SystemKey record;
  long rc = key_.CreateSub(index, record);
  if (rc == kSystemOk) {
    rc = record.Write("root", {kRegDword, DwordBytes(place.root == SystemRoot::kLocalMachine)});
  }
  if (rc == kSystemOk) rc = record.Write("view", {kRegDword, DwordBytes(place.view_32bit)});
  if (rc == kSystemOk) rc = record.Write("path", {kRegSz, place.path});
  if (rc == kSystemOk) rc = record.Write("kind", {kRegSz, std::string(kind)});
  if (rc == kSystemOk && tree) {
    SystemKey source, copy;
    rc = OpenPlace(place, false, source);
    if (rc == kSystemOk) rc = record.CreateSub("tree", copy);
    if (rc == kSystemOk) rc = CopyContent(source, copy);
  }
  if (rc == kSystemOk) rc = record.Write("done", {kRegSz, "1"});
  if (rc != kSystemOk) Fail("Cannot write the journal", place_.Child(index), rc);
  records_.push_back(std::move(place));
}

void UndoJournal::Undo(std::size_t from) {
  if (!key_.valid()) return;
  RestoreRecords(key_, from);
  if (from == 0) {
    Close();
    return;
  }
  for (std::size_t i = from; i < records_.size(); ++i) {
    const long rc = key_.DeleteTree(std::to_string(i));
    if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot write the journal", place_, rc);
  }
  records_.resize(from);
}

// Puts back, the last first, every whole record numbered `from` or more; a record cut short was
// written before its change, which therefore never happened.
void UndoJournal::RestoreRecords(const SystemKey& journal, std::size_t from) {
  std::vector<std::string> names;
  if (const long rc = journal.SubKeyNames(names); rc != kSystemOk) {
    Fail("Cannot read the journal", place_, rc);
  }
  std::vector<std::size_t> indexes;
  for (const std::string& name : names) {
    if (!IsIndexName(name)) continue;
    const std::size_t index = std::stoull(name);
    if (index >= from) indexes.push_back(index);
  }
  std::sort(indexes.rbegin(), indexes.rend());
  for (const std::size_t index : indexes) {
    SystemKey record;
    if (!OpenIfExists(place_.Child(std::to_string(index)), false, record)) continue;
    RestoreRecord(record, place_.Child(std::to_string(index)));
  }
}

void UndoJournal::RestoreRecord(const SystemKey& record, const Place& where) {
  SystemValue done, root, view, path, kind;
  if (record.Read("done", done) != kSystemOk) return;
  for (auto [name, value] : {std::pair{"root", &root}, std::pair{"view", &view},
                             std::pair{"path", &path}, std::pair{"kind", &kind}}) {
    if (const long rc = record.Read(name, *value); rc != kSystemOk) {
      Fail("Cannot read the journal", where, rc);
    }
  }
  const Place place{DwordOf(root.data) ? SystemRoot::kLocalMachine : SystemRoot::kCurrentUser,
                    DwordOf(view.data) != 0, path.data};
  if (place.path.empty()) return;
  SystemKey parent;
  long rc = OpenPlace(place.Parent(), true, parent);
  if (kind.data != "tree") {
    if (rc == kSystemNotFound) return;
    if (rc == kSystemOk) rc = parent.DeleteTree(place.Name());
    if (rc != kSystemOk && rc != kSystemNotFound) Fail("Cannot undo the change of", place, rc);
    return;
  }
  if (rc == kSystemNotFound) rc = CreatePlace(place.Parent(), parent);
  if (rc == kSystemOk) {
    rc = parent.DeleteTree(place.Name());
    if (rc == kSystemNotFound) rc = kSystemOk;
  }
  SystemKey target, saved;
  if (rc == kSystemOk) rc = parent.CreateSub(place.Name(), target);
  if (rc == kSystemOk) rc = record.OpenSub("tree", false, saved);
  if (rc == kSystemOk) rc = CopyContent(saved, target);
  if (rc != kSystemOk) Fail("Cannot undo the change of", place, rc);
}

}  // namespace tandemir::store
