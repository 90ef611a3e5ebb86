#include "search/index_runs.h"

#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace search {

/// The folder part of an entry's path: the folder of "/a" is "/".
static std::string_view folder_of_path(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t end = slash == std::string_view::npos ? 0 : std::max<std::size_t>(slash, 1);
  return path.substr(0, end);
}

/// What a run's rules say of the entries of one folder: whether the folder is the search's root or below
/// it; whether a folder on the way down from the snapshot's root is hidden (hidden items not shown) or
/// matched by the ignore set; the breadcrumb parent the folder's entries carry.
struct FolderVerdict {
  bool inside_root = false;
  bool left_out = false;
  std::string breadcrumb;
};

/// What makes two runs judge an entry alike, apart from `recursive` (a test of the entry alone).
struct RuleKey {
  std::string root;
  bool hidden = false;
  std::vector<std::string> ignore;
  bool case_sensitive = false;
  /// Held weakly: the location is told apart by its own life, never by an address another may take.
  std::weak_ptr<vfs::Vfs> location;

  friend bool operator==(const RuleKey& one, const RuleKey& other) {
    return one.root == other.root && one.hidden == other.hidden && one.ignore == other.ignore &&
           one.case_sensitive == other.case_sensitive && !one.location.owner_before(other.location) &&
           !other.location.owner_before(one.location);
  }
};

enum : std::uint8_t { kNotWorkedOut = 0, kEntryKept = 1, kEntryLeftOut = 2 };

/// The verdicts of one set of rules over one snapshot: each folder's, and whether the ignore set matches
/// each entry's own name, each worked out once, when a search first asks.
class RuleVerdicts {
 public:
  RuleVerdicts(RuleKey key, IgnoreMatchers ignore, std::size_t entries, std::size_t folders)
      : key(std::move(key)), ignore_(std::move(ignore)), own_name_(entries), folder_done_(folders), folders_(folders) {}

  const RuleKey key;

  bool ignored(std::string_view part) const { return ignore_.matches(part); }

  /// Whether the ignore set matches the last of `parts` (the entry's own name), kept by entry.
  bool own_name_ignored(std::size_t index, const std::vector<std::string>& parts) const {
    if (parts.empty()) return false;
    std::uint8_t known = own_name_[index].load(std::memory_order_relaxed);
    if (known == kNotWorkedOut) {
      known = ignored(parts.back()) ? kEntryLeftOut : kEntryKept;
      own_name_[index].store(known, std::memory_order_relaxed);
    }
    return known == kEntryLeftOut;
  }

  /// The verdict of folder `folder`, worked out by `work` the first time it is asked for. The verdict is
  /// written before it is marked done and never changed after.
  template <class Work>
  const FolderVerdict& folder(std::size_t folder, Work&& work) const {
    if (folder_done_[folder].load(std::memory_order_acquire) != kNotWorkedOut) return folders_[folder];
    std::lock_guard lock(folders_lock_);
    if (folder_done_[folder].load(std::memory_order_relaxed) == kNotWorkedOut) {
      folders_[folder] = work();
      folder_done_[folder].store(kEntryKept, std::memory_order_release);
    }
    return folders_[folder];
  }

 private:
  const IgnoreMatchers ignore_;
  mutable std::vector<std::atomic<std::uint8_t>> own_name_;
  mutable std::vector<std::atomic<std::uint8_t>> folder_done_;
  mutable std::mutex folders_lock_;
  mutable std::vector<FolderVerdict> folders_;
};

class SnapshotTables {
 public:
  /// The most sets of rules whose verdicts are kept; the one used longest ago goes first.
  static constexpr std::size_t kKeptRules = 8;

  explicit SnapshotTables(const search_index::Snapshot& snapshot) {
    const std::vector<search_index::Entry>& entries = snapshot.entries;
    std::size_t bytes = 0;
    for (const search_index::Entry& entry : entries) bytes += entry.file.name.size();
    names_.reserve(bytes);
    starts_.reserve(entries.size() + 1);
    ascii_.reserve(entries.size());
    folder_of_.reserve(entries.size());
    std::unordered_map<std::string_view, std::uint32_t> ids;
    starts_.push_back(0);
    for (std::size_t index = 0; index < entries.size(); ++index) {
      const vfs::FileMeta& file = entries[index].file;
      names_ += file.name;
      ascii_.push_back(is_ascii(file.name));
      starts_.push_back(names_.size());
      const auto [found, added] =
          ids.try_emplace(folder_of_path(file.path), static_cast<std::uint32_t>(folder_first_.size()));
      if (added) folder_first_.push_back(index);
      folder_of_.push_back(found->second);
    }
  }

  std::string_view name(std::size_t index) const {
    return std::string_view(names_).substr(starts_[index], starts_[index + 1] - starts_[index]);
  }
  /// As `name_matches(names, name(index))`, without looking at the name again to learn it is ASCII.
  bool name_accepted(const NameMatcher& names, std::size_t index) const {
    if (names.ascii && ascii_[index]) return names.ascii->matches(name(index));
    return name_matches(names, name(index));
  }
  std::uint32_t folder_of(std::size_t index) const { return folder_of_[index]; }
  /// The first entry of the folder: every entry of a folder has the same folder path and ancestors.
  std::size_t folder_first(std::uint32_t folder) const { return folder_first_[folder]; }

  /// The parts of every folder of the snapshot that is hidden (not a link), made on first use.
  const std::set<std::vector<std::string>>& hidden_folders(const search_index::Snapshot& snapshot) const {
    std::call_once(hidden_once_, [&] {
      for (const search_index::Entry& entry : snapshot.entries) {
        if (entry.file.hidden && entry.file.is_dir && !entry.file.is_symlink) hidden_folders_.insert(entry.parts);
      }
    });
    return hidden_folders_;
  }

  /// The verdicts of the rules `key`, kept ones when some run had the same rules.
  std::shared_ptr<const RuleVerdicts> verdicts(const RuleKey& key, const IgnoreMatchers& ignore) const {
    std::lock_guard lock(rules_lock_);
    for (auto kept = rules_.begin(); kept != rules_.end(); ++kept) {
      if ((*kept)->key != key) continue;
      std::rotate(rules_.begin(), kept, kept + 1);
      return rules_.front();
    }
    rules_.insert(rules_.begin(), std::make_shared<RuleVerdicts>(key, ignore, folder_of_.size(), folder_first_.size()));
    if (rules_.size() > kKeptRules) rules_.pop_back();
    return rules_.front();
  }

 private:
  std::string names_;
  std::vector<std::size_t> starts_;
  std::vector<bool> ascii_;
  std::vector<std::uint32_t> folder_of_;
  std::vector<std::size_t> folder_first_;

  mutable std::once_flag hidden_once_;
  mutable std::set<std::vector<std::string>> hidden_folders_;

  mutable std::mutex rules_lock_;
  /// Most recently used first.
  mutable std::vector<std::shared_ptr<RuleVerdicts>> rules_;
};

std::shared_ptr<SnapshotTables> SnapshotTablesCache::tables(const std::shared_ptr<const search_index::Snapshot>& snapshot) {
  {
    std::lock_guard lock(lock_);
    std::erase_if(kept_, [](const auto& kept) { return kept.first.expired(); });
    for (auto kept = kept_.begin(); kept != kept_.end(); ++kept) {
      if (kept->first.lock() != snapshot) continue;
      std::rotate(kept_.begin(), kept, kept + 1);
      return kept_.front().second;
    }
  }
  // Made outside the lock: a search over another snapshot does not wait for it.
  auto made = std::make_shared<SnapshotTables>(*snapshot);
  std::lock_guard lock(lock_);
  // Another search over the same snapshot may have made its tables meanwhile: one set serves both.
  for (const auto& kept : kept_) {
    if (kept.first.lock() == snapshot) return kept.second;
  }
  kept_.insert(kept_.begin(), {snapshot, made});
  if (kept_.size() > kKept) kept_.pop_back();
  return made;
}

std::size_t SnapshotTablesCache::size() const {
  std::lock_guard lock(lock_);
  return static_cast<std::size_t>(
      std::count_if(kept_.begin(), kept_.end(), [](const auto& kept) { return !kept.first.expired(); }));
}

namespace {

/// The snapshot's entries as an index run holds them. Names are read from the snapshot's tables; the run's
/// rules (inside the root, the root's own entries alone with `recursive` off, nothing hidden or inside a
/// hidden folder unless hidden items are shown, nothing with a part the ignore set matches), the breadcrumb
/// of the folder and the copy of the entry are paid for only by an entry whose name a search has accepted.
/// What a folder decides for its entries is kept with the tables, for this run and every later run with
/// the same rules.
class SnapshotEntries final : public UnbuiltEntries {
 public:
  SnapshotEntries(const RunKey& key, std::shared_ptr<const search_index::Snapshot> snapshot,
                  std::shared_ptr<const SnapshotTables> tables, std::shared_ptr<vfs::Vfs> location,
                  const IgnoreMatchers& ignore)
      : root_(key.root),
        recursive_(key.recursive),
        hidden_(key.hidden),
        snapshot_(std::move(snapshot)),
        tables_(std::move(tables)),
        location_(std::move(location)),
        verdicts_(tables_->verdicts(RuleKey{key.root, key.hidden, key.ignore, key.case_sensitive, location_},
                                    ignore)) {}

  std::size_t size() const override { return snapshot_->entries.size(); }

  std::string_view name(std::size_t index) const override { return tables_->name(index); }
  bool name_accepted(const NameMatcher& names, std::size_t index) const override {
    return tables_->name_accepted(names, index);
  }

  std::optional<RunEntry> build(std::size_t index) const override {
    const search_index::Entry& entry = snapshot_->entries[index];
    if (!recursive_ && entry.parts.size() != 1) return std::nullopt;
    if (!hidden_ && entry.file.hidden) return std::nullopt;
    if (verdicts_->own_name_ignored(index, entry.parts)) return std::nullopt;
    const FolderVerdict& folder = verdicts_->folder(tables_->folder_of(index), [&] {
      return folder_verdict(snapshot_->entries[tables_->folder_first(tables_->folder_of(index))]);
    });
    // An entry whose folder is the root or below it is below the root; any other is asked about alone (the
    // root itself, or an entry outside it).
    if (!folder.inside_root && !location_->is_same_or_inside(entry.file.path, root_)) return std::nullopt;
    if (folder.left_out) return std::nullopt;
    const std::uint64_t depth = entry.parts.empty() ? 0 : entry.parts.size() - 1;
    return RunEntry{entry.file, folder.breadcrumb, depth};
  }

 private:
  /// The verdict of the folder holding `entry`.
  FolderVerdict folder_verdict(const search_index::Entry& entry) const {
    FolderVerdict verdict;
    verdict.inside_root = location_->is_same_or_inside(std::string(folder_of_path(entry.file.path)), root_);
    const std::size_t ancestors = entry.parts.empty() ? 0 : entry.parts.size() - 1;
    verdict.left_out = (!hidden_ && inside_hidden_folder(entry.parts)) ||
                       std::any_of(entry.parts.begin(), entry.parts.begin() + static_cast<std::ptrdiff_t>(ancestors),
                                   [this](const std::string& part) { return verdicts_->ignored(part); });
    if (!verdict.left_out) verdict.breadcrumb = location_->breadcrumb_parent(entry.file.path).value_or("");
    return verdict;
  }

  bool inside_hidden_folder(const std::vector<std::string>& parts) const {
    const std::set<std::vector<std::string>>& hidden = tables_->hidden_folders(*snapshot_);
    if (hidden.empty()) return false;
    std::vector<std::string> ancestor;
    for (std::size_t count = 1; count < parts.size(); ++count) {
      ancestor.push_back(parts[count - 1]);
      if (hidden.contains(ancestor)) return true;
    }
    return false;
  }

  const std::string root_;
  const bool recursive_;
  const bool hidden_;
  const std::shared_ptr<const search_index::Snapshot> snapshot_;
  const std::shared_ptr<const SnapshotTables> tables_;
  const std::shared_ptr<vfs::Vfs> location_;
  const std::shared_ptr<const RuleVerdicts> verdicts_;
};

}  // namespace

std::shared_ptr<SearchRun> build_index_run(const RunKey& key, std::shared_ptr<const search_index::Snapshot> snapshot,
                                           std::shared_ptr<vfs::Vfs> location, const IgnoreMatchers& ignore,
                                           SnapshotTablesCache& cache, MonotonicClock clock) {
  auto run = std::make_shared<SearchRun>(key, kNeverExpires, /*from_index=*/true, std::move(clock));
  run->add_warning("Index snapshot from " + std::to_string(snapshot->created) +
                   " ms since epoch; rebuild to include new files");
  const std::uint64_t scanned = snapshot->entries.size();
  std::shared_ptr<SnapshotTables> tables = cache.tables(snapshot);
  run->append_unbuilt(
      std::make_shared<SnapshotEntries>(key, std::move(snapshot), std::move(tables), std::move(location), ignore),
      scanned);
  run->finish(kScanComplete);
  return run;
}

}  // namespace search
