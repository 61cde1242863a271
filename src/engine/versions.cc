#include "engine/versions.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <map>
#include <utility>

#include "platform/fs.h"
#include "platform/paths.h"

namespace tandemir::engine {

namespace {

constexpr std::int64_t kDay = 24 * 60 * 60;

bool ParseCount(std::string_view text, unsigned& out) {
  if (text.empty() || text.size() > 6) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

// The root's own path as a relative one: its separators kept, a drive's ":" and leading
// separators dropped.
std::string MirroredPath(std::string_view root) {
  std::string out;
  for (const char c : root) {
    if (c == ':') continue;
    if (platform::IsFolderDelimiter(c)) {
      if (!out.empty() && out.back() != platform::kSeparator) out += platform::kSeparator;
      continue;
    }
    out += c;
  }
  if (!out.empty() && out.back() != platform::kSeparator) out += platform::kSeparator;
  return out;
}

}  // namespace

std::optional<base::KeepOptions> ParseKeepOption(std::string_view text) {
  if (text == "on") return base::KeepOptions{true, {}};
  if (text == "off") return base::KeepOptions{};
  if (text.empty() || !platform::IsAbsolutePath(std::string(text))) return std::nullopt;
  base::KeepOptions keep{true, std::string(text)};
  if (!platform::IsFolderDelimiter(keep.folder.back())) keep.folder += platform::kSeparator;
  return keep;
}

std::string KeepOptionText(const base::KeepOptions& keep) {
  if (!keep.on) return "off";
  return keep.folder.empty() ? "on" : keep.folder;
}

std::optional<base::Retention> ParseRetention(std::string_view text) {
  base::Retention rule;
  if (!text.empty() && text.back() == 'd') {
    if (!ParseCount(text.substr(0, text.size() - 1), rule.days)) return std::nullopt;
    return rule;
  }
  if (!ParseCount(text, rule.last)) return std::nullopt;
  return rule;
}

std::string RetentionText(const base::Retention& retention) {
  if (retention.days > 0) return std::to_string(retention.days) + "d";
  return std::to_string(retention.last);
}

std::string VersionsFolder(const base::KeepOptions& keep, std::string_view root_folder) {
  if (keep.on && !keep.folder.empty()) return keep.folder + MirroredPath(root_folder);
  std::string folder(root_folder);
  if (!folder.empty() && !platform::IsFolderDelimiter(folder.back())) {
    folder += platform::kSeparator;
  }
  folder += platform::kVersionsFolder;
  folder += platform::kSeparator;
  return folder;
}

platform::KeepReplaced KeepPlace(const base::KeepOptions& keep, const platform::FileRef& target) {
  const bool file_entry = target.rel.empty();
  const std::string_view root = file_entry ? base::FolderPart(target.root) : target.root;
  const std::string_view rel = file_entry ? base::FileNamePart(target.root) : target.rel;
  return {VersionsFolder(keep, root), std::string(rel)};
}

std::vector<std::string> VersionsFolders(const base::KeepOptions& keep, const LogList& log) {
  std::vector<std::string> folders;
  const auto add = [&](std::string_view root) {
    if (root.empty()) return;
    std::string folder = VersionsFolder(keep, root);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  };
  for (const base::SettingsEntry& entry : log.entries()) {
    add(base::IsDirEntry(entry.path1) ? std::string_view(entry.path1)
                                      : base::FolderPart(entry.path1));
    add(entry.path2);
  }
  return folders;
}

RetentionReport ApplyRetention(const std::vector<std::string>& folders, const base::Retention& rule,
                               std::int64_t now) {
  RetentionReport report;
  if (!rule.any()) return report;
  for (const std::string& folder : folders) {
    struct Version {
      std::string order;
      std::string rel;
      std::int64_t kept_at;
    };
    // By the original file's path below the folder.
    std::map<std::string, std::vector<Version>> files;
    const bool whole = platform::ListVersions(folder, [&](const platform::KeptVersion& kept) {
      const std::string_view rel = kept.rel;
      const std::string_view name = base::FileNamePart(rel);
      platform::VersionOf version;
      if (!platform::ParseVersionName(name, version)) return;
      std::string key(rel.substr(0, rel.size() - name.size()));
      key += version.original;
      files[key].push_back({std::move(version.order), kept.rel, kept.kept_at});
    });
    if (!whole) report.failed.push_back(folder + ": " + std::strerror(EIO));
    for (auto& [key, versions] : files) {
      std::sort(versions.begin(), versions.end(),
                [](const Version& a, const Version& b) { return a.order > b.order; });
      for (std::size_t i = 0; i < versions.size(); ++i) {
        const bool beyond_last = rule.last > 0 && i >= rule.last;
        const bool too_old = rule.days > 0 && now - versions[i].kept_at >
                                                  static_cast<std::int64_t>(rule.days) * kDay;
        if (!beyond_last && !too_old) continue;
        const std::string path = folder + versions[i].rel;
        if (const int error = platform::RemoveVersion(folder, versions[i].rel)) {
          report.failed.push_back(path + ": " + std::strerror(error));
        } else {
          report.removed.push_back(path);
        }
      }
    }
  }
  return report;
}

}  // namespace tandemir::engine
