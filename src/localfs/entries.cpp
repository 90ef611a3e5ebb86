#include "localfs/entries.h"

#include <algorithm>
#include <limits>

#include "os/text_case.h"
#include "volumes/mount_rules.h"

namespace localfs {

std::int64_t millis_since_epoch(os::Timestamp time) {
  // From 1970 on, the two parts truncate alike; the wide division is for times before it.
  if (time.seconds >= 0 && time.seconds < (std::int64_t{1} << 52)) {
    return time.seconds * 1000 + time.nanoseconds / 1'000'000;
  }
  // Whole nanoseconds first: seconds * 1000 + nanoseconds / 10^6 would round -1.5 ms down to -2.
  __int128 nanoseconds = static_cast<__int128>(time.seconds) * 1'000'000'000 + time.nanoseconds;
  return static_cast<std::int64_t>(nanoseconds / 1'000'000);
}

namespace {

std::string last_component(const std::string& path) {
  std::size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? path : "/";
  std::size_t start = path.rfind('/', end);
  std::string name = path.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
  if (name == "." || name == "..") return path;
  return name;
}

}  // namespace

vfs::FileMeta build_entry(const std::string& path, const std::optional<os::FileStatus>& own,
                          const std::optional<os::FileStatus>& target, std::optional<std::uint32_t> child_count) {
  return describe_entry(last_component(path), path, entry_facts(own, target, child_count));
}

EntryFacts entry_facts(const std::optional<os::FileStatus>& own, const std::optional<os::FileStatus>& target,
                       std::optional<std::uint32_t> child_count) {
  EntryFacts facts;
  if (own) {
    facts.is_symlink = own->is_symlink();
    facts.has_identity = true;
    facts.device = own->device();
    facts.inode = own->inode;
  }
  const std::optional<os::FileStatus>& effective = target ? target : own;
  if (effective) {
    facts.has_metadata = true;
    facts.is_dir = effective->is_dir();
    facts.size = effective->size;
    facts.modified = effective->modified;
    facts.mode = effective->mode;
  }
  facts.child_count = child_count;
  return facts;
}

vfs::FileMeta describe_entry(std::string name, std::string path, const EntryFacts& facts) {
  vfs::FileMeta meta;
  meta.name = std::move(name);
  meta.path = std::move(path);
  meta.hidden = !meta.name.empty() && meta.name.front() == '.' && meta.name != "/";
  meta.is_symlink = facts.is_symlink;
  meta.is_dir = facts.is_dir;
  if (facts.has_identity) meta.version_tag = identity_text(facts.device, facts.inode);
  if (facts.has_metadata) {
    meta.size = facts.is_dir ? 0 : facts.size;
    meta.modified = millis_since_epoch(facts.modified);
    meta.mode = facts.mode;
  }
  meta.child_count = facts.child_count;
  return meta;
}

namespace {
constexpr std::uint64_t kEntriesPerStopTest = 64;
}  // namespace

namespace {

/// True when `status` is the top of a mounted file system that the mount table gives a network type.
bool is_network_mount(const os::FileStatus& status) {
  if (!status.is_mount_root) return false;
  // Read only for a mount's top, which few folders hold: the mount table is not read for every listing.
  const std::vector<os::MountEntry> mounts = os::read_mounts();
  return std::any_of(mounts.begin(), mounts.end(), [&](const os::MountEntry& mount) {
    return mount.major == status.device_major && mount.minor == status.device_minor &&
           volumes::is_network_file_system(mount.file_system);
  });
}

std::optional<std::uint32_t> count_folder(int folder_fd, const std::string& name, const StopTest& stop) {
  auto folder = os::open_folder_at(folder_fd, name);
  if (!folder) return std::nullopt;
  os::FolderReader reader(folder->get());
  std::uint32_t count = 0;
  for (std::uint64_t read = 1;; ++read) {
    auto entry = reader.next_view();
    if (!entry) return std::nullopt;
    if (!*entry) return count;
    if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
    // Not after every entry: the test may take a lock that several counting threads share.
    if (stop && read % kEntriesPerStopTest == 0 && stop()) return std::nullopt;
  }
}

}  // namespace

bool is_plain_folder(const os::FileStatus& own) { return own.is_dir() && !own.is_mount_root; }

std::optional<std::uint32_t> count_plain_folder(int folder_fd, const std::string& name, const StopTest& stop) {
  return count_folder(folder_fd, name, stop);
}

std::optional<std::uint32_t> count_entries(int folder_fd, const std::string& name, const StopTest& stop) {
  // From what the file system last learnt, so a stopped server is not asked.
  auto status = os::cached_stat_at(folder_fd, name);
  if (status && is_network_mount(*status)) return std::nullopt;
  return count_folder(folder_fd, name, stop);
}

std::optional<std::uint32_t> count_entries(int folder_fd, const std::string& name, const os::FileStatus& own,
                                           const StopTest& stop) {
  // A link is counted as what it leads to, which may be a mount's top itself.
  if (own.is_symlink()) return count_entries(folder_fd, name, stop);
  if (is_network_mount(own)) return std::nullopt;
  return count_folder(folder_fd, name, stop);
}

}  // namespace localfs
