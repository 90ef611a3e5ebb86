#include "localfs/entries.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

#include "os/text_case.h"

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

std::string identity_text(std::uint64_t device, std::uint64_t inode) {
  char text[48];
  char* end = std::to_chars(text, text + 20, device, 16).ptr;
  *end++ = ':';
  end = std::to_chars(end, text + sizeof text, inode, 16).ptr;
  return std::string(text, end);
}

}  // namespace

std::string file_identity(const os::FileStatus& status) { return identity_text(status.device(), status.inode); }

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

std::optional<std::uint32_t> count_entries(int folder_fd, const std::string& name, const StopTest& stop) {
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

namespace {

/// False when lower-casing cannot change `name`: ASCII without capitals (in every locale).
bool may_change_when_lowered(std::string_view name) {
  for (char c : name) {
    if ((c >= 'A' && c <= 'Z') || static_cast<unsigned char>(c) >= 0x80) return true;
  }
  return false;
}

/// Eight bytes of `text` from `offset` as a big-endian number, zeros past its end: numbers compare as the
/// bytes do.
std::uint64_t big_endian_at(std::string_view text, std::size_t offset) {
  unsigned char bytes[8] = {};
  if (offset < text.size()) std::memcpy(bytes, text.data() + offset, std::min<std::size_t>(8, text.size() - offset));
  std::uint64_t value = 0;
  for (unsigned char byte : bytes) value = (value << 8) | byte;
  return value;
}

}  // namespace

ListingKey::ListingKey(std::string_view name, bool is_dir, std::optional<std::string_view> lowered,
                       std::size_t position)
    : lowered_(lowered ? *lowered : std::string_view()), name_(name), position_(position), is_dir_(is_dir) {
  std::string_view text = this->lowered();
  head_[0] = big_endian_at(text, 0);
  head_[1] = big_endian_at(text, 8);
}

bool operator<(const ListingKey& a, const ListingKey& b) {
  if (a.is_dir_ != b.is_dir_) return a.is_dir_;
  if (a.head_[0] != b.head_[0]) return a.head_[0] < b.head_[0];
  if (a.head_[1] != b.head_[1]) return a.head_[1] < b.head_[1];
  int order = 0;
  if (!a.lowered_.empty() || !b.lowered_.empty()) order = a.lowered().compare(b.lowered());
  if (order == 0) order = a.name_.compare(b.name_);
  return order != 0 ? order < 0 : a.position_ < b.position_;
}

void ListingRun::add(std::string_view name, bool is_dir, std::size_t position) {
  std::optional<std::string_view> lowered;
  if (may_change_when_lowered(name)) {
    std::string text = os::lower_case(name);
    if (text != name) lowered = lowered_.emplace_back(std::move(text));
  }
  keys_.emplace_back(name, is_dir, lowered, position);
}

void ListingRun::sort() { std::sort(keys_.begin(), keys_.end()); }

void sort_listing(std::vector<vfs::FileMeta>& entries) {
  ListingRun run;
  run.reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) run.add(entries[i].name, entries[i].is_dir, i);
  run.sort();
  std::vector<vfs::FileMeta> sorted;
  sorted.reserve(entries.size());
  for (const ListingKey& key : run.keys()) sorted.push_back(std::move(entries[key.position()]));
  entries = std::move(sorted);
}

}  // namespace localfs
