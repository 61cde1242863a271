#include "remote/far_sources.h"

#include <algorithm>
#include <cerrno>
#include <unordered_map>

namespace tandemir::remote {
namespace {

Location Machine(Location where) {
  where.path.clear();
  return where;
}

}  // namespace

FarSide* FarSources::Reach(const Location& where, std::string& why) {
  const Location machine = Machine(where);
  for (Conversation& conversation : conversations_) {
    if (conversation.machine == machine) return conversation.far.get();
  }
  std::unique_ptr<FarSide> far = FarSide::Connect(machine, remote_program_, program_version_, &why);
  if (!far) return nullptr;
  conversations_.push_back({machine, std::move(far)});
  return conversations_.back().far.get();
}

void FarSources::Drop(const Location& where) {
  const Location machine = Machine(where);
  std::erase_if(conversations_,
                [&](const Conversation& conversation) { return conversation.machine == machine; });
}

bool FarSources::ListItems(const std::string& root, bool recursive, std::vector<ListItem>& items,
                           std::string& why) {
  const std::optional<Location> where = ParseLocation(root, &why);
  if (!where) return false;
  FarSide* far = Reach(*where, why);
  if (far == nullptr) return false;
  if (!far->List({where->path, recursive}, items, &why)) {
    Drop(*where);
    return false;
  }
  return true;
}

bool FarSources::List(const std::string& root, bool recursive, engine::SideListing& listing,
                      std::string& why) {
  std::vector<ListItem> items;
  if (!ListItems(root, recursive, items, why)) return false;
  for (ListItem& item : items) {
    if (item.kind == ListItem::Kind::kUnreadFolder) {
      listing.unread.push_back({std::move(item.rel), item.error, {}});
      continue;
    }
    const engine::ScanSeconds time =
        item.seconds == kLookAgain ? engine::kOddTime : engine::ScanTime(item.seconds);
    listing.files.push_back({std::move(item.rel), time});
  }
  return true;
}

bool FarSources::Look(const std::string& root, const std::vector<std::string>& rels,
                      std::vector<platform::FileId>& files, std::string& why) {
  const bool recursive = std::any_of(rels.begin(), rels.end(), [](const std::string& rel) {
    return rel.find('/') != std::string::npos;
  });
  std::vector<ListItem> items;
  if (!ListItems(root, recursive, items, why)) return false;
  std::unordered_map<std::string_view, const ListItem*> by_name;
  std::vector<const ListItem*> unread;
  by_name.reserve(items.size());
  for (const ListItem& item : items) {
    if (item.kind == ListItem::Kind::kUnreadFolder) {
      unread.push_back(&item);
    } else {
      by_name.emplace(item.rel, &item);
    }
  }
  files.assign(rels.size(), {});
  for (std::size_t k = 0; k < rels.size(); ++k) {
    platform::FileId& file = files[k];
    for (const ListItem* folder : unread) {
      if (!rels[k].starts_with(folder->rel)) continue;
      file.kind = platform::FileId::Kind::kUnreachable;
      file.error = folder->error;
    }
    if (file.kind == platform::FileId::Kind::kUnreachable) continue;
    const auto found = by_name.find(rels[k]);
    if (found == by_name.end()) continue;  // kMissing: no file the scan lists is there
    const ListItem& item = *found->second;
    if (item.seconds == kLookAgain) {
      // A time the listing cannot carry: what the file's time is stays unknown.
      file.kind = platform::FileId::Kind::kUnreachable;
      file.error = EOVERFLOW;
      continue;
    }
    file.kind = platform::FileId::Kind::kFile;
    file.size = item.size;
    file.mtime = item.seconds;
    file.mtime_nsec = item.nanoseconds;
    file.device = item.device;
    file.inode = item.inode;
  }
  return true;
}

}  // namespace tandemir::remote
