// Tells media apart by the file system's magic number. FUSE drivers all share one, so for them the
// mount table says which driver it is: one over a disk that does not name itself (exfat-fuse and
// ntfs-3g mount as "fuseblk") is taken for a Windows medium; a named one such as sshfs keeps every
// name it is given.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>

#include "platform/media.h"
#include "platform/media_internal.h"

namespace tandemir::platform {

namespace {

constexpr long kMsdosMagic = 0x4d44;
constexpr long kExfatMagic = 0x2011BAB0;
constexpr long kNtfs3Magic = 0x7366746e;
constexpr long kNtfsMagic = 0x5346544e;
constexpr long kSmbMagic = 0x517B;
constexpr long kCifsMagic = static_cast<long>(0xFF534D42u);
constexpr long kSmb2Magic = static_cast<long>(0xFE534D42u);
constexpr long kFuseMagic = 0x65735546;

// The type the mount table gives the file system on device `dev` ("fuseblk", "fuse.sshfs") and
// its source (a disk's device), or "" when it holds none.
std::pair<std::string, std::string> MountTypeAndSource(dev_t dev) {
  std::ifstream table("/proc/self/mountinfo");
  const std::string device = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  std::string line;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers;
    fields >> id >> parent >> numbers;
    if (numbers != device) continue;
    std::string field;
    while (fields >> field && field != "-") {
    }
    std::string type, source;
    fields >> type >> source;
    return {type, source};
  }
  return {};
}

// What the disk under a FUSE driver holds, by the name its boot sector gives its format; a disk
// this user may not read stays kFuseDisk.
MediumKind DiskKind(const std::string& device) {
  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return MediumKind::kFuseDisk;
  char sector[512] = {};
  const ssize_t n = pread(fd, sector, sizeof sector, 0);
  close(fd);
  if (n != static_cast<ssize_t>(sizeof sector)) return MediumKind::kFuseDisk;
  const std::string_view boot(sector, sizeof sector);
  if (boot.substr(3, 8) == "NTFS    ") return MediumKind::kNtfs;
  if (boot.substr(3, 8) == "EXFAT   " || boot.substr(0x36, 5) == "FAT12" ||
      boot.substr(0x36, 5) == "FAT16" || boot.substr(0x52, 5) == "FAT32") {
    return MediumKind::kFat;
  }
  return MediumKind::kFuseDisk;
}

MediumKind FuseKind(dev_t dev) {
  const auto [type, source] = MountTypeAndSource(dev);
  if (type == "fuseblk") return DiskKind(source);
  if (type == "fuse") return MediumKind::kFuseDisk;
  if (type.find("fat") != std::string::npos) return MediumKind::kFat;
  if (type.find("ntfs") != std::string::npos) return MediumKind::kNtfs;
  return MediumKind::kPlain;
}

Medium FromStatfs(const struct statfs& fs, dev_t dev) {
  if (const auto forced = media_internal::MediumForTesting()) return {*forced};
  const auto type = static_cast<long>(fs.f_type);
  switch (type) {
    case kMsdosMagic:
    case kExfatMagic:
      return {MediumKind::kFat};
    case kNtfs3Magic:
    case kNtfsMagic:
      return {MediumKind::kNtfs};
    case kSmbMagic:
    case kCifsMagic:
    case kSmb2Magic:
      return {MediumKind::kSmb};
    case kFuseMagic:
      return {FuseKind(dev)};
    default:
      return {};
  }
}

}  // namespace

Medium MediumOfFolder(int fd, struct stat* folder) {
  struct statfs fs {};
  struct stat st {};
  if (fstatfs(fd, &fs) != 0 || fstat(fd, &st) != 0) {
    if (const auto forced = media_internal::MediumForTesting()) return {*forced};
    return {};
  }
  if (folder != nullptr) *folder = st;
  return FromStatfs(fs, st.st_dev);
}

Medium MediumAt(const std::string& path) {
  const int fd = open(path.c_str(), O_PATH | O_CLOEXEC);
  if (fd < 0) {
    if (const auto forced = media_internal::MediumForTesting()) return {*forced};
    return {};
  }
  const Medium medium = MediumOfFolder(fd);
  close(fd);
  return medium;
}

}  // namespace tandemir::platform
