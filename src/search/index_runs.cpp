#include "search/index_runs.h"

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>

namespace search {
namespace {

/// The snapshot's entries as an index run holds them. The run's rules (inside the root, the root's own
/// entries alone with `recursive` off, nothing hidden or inside a hidden folder unless hidden items are
/// shown, nothing with a part the ignore set matches), the breadcrumb of the folder and the copy of the
/// entry are paid for only by an entry whose name a search has accepted, once.
class SnapshotEntries final : public UnbuiltEntries {
 public:
  SnapshotEntries(const RunKey& key, std::shared_ptr<const search_index::Snapshot> snapshot,
                  std::shared_ptr<vfs::Vfs> location, IgnoreMatchers ignore)
      : root_(key.root),
        recursive_(key.recursive),
        hidden_(key.hidden),
        snapshot_(std::move(snapshot)),
        location_(std::move(location)),
        ignore_(std::move(ignore)) {
    if (hidden_) return;
    for (const search_index::Entry& entry : snapshot_->entries) {
      if (entry.file.hidden && entry.file.is_dir && !entry.file.is_symlink) hidden_folders_.insert(entry.parts);
    }
  }

  std::size_t size() const override { return snapshot_->entries.size(); }

  std::string_view name(std::size_t index) const override { return snapshot_->entries[index].file.name; }

  std::optional<RunEntry> build(std::size_t index) const override {
    {
      std::lock_guard lock(built_lock_);
      if (auto found = built_.find(index); found != built_.end()) return found->second;
    }
    std::optional<RunEntry> entry = tested(index);
    std::lock_guard lock(built_lock_);
    built_.emplace(index, entry);
    return entry;
  }

 private:
  /// What an entry's folder decides for every entry in it: whether the folder is the search's root or
  /// below it; whether a folder on the way down from the snapshot's root is hidden (hidden items not
  /// shown) or matched by the ignore set; the breadcrumb parent the folder's entries carry.
  struct FolderVerdict {
    bool inside_root = false;
    bool left_out = false;
    std::string breadcrumb;
  };

  /// Entry `index` through the run's rules. The folder's part of them is worked out once per folder, so
  /// the hits of one folder pay for its ancestors' rules and its breadcrumb once.
  std::optional<RunEntry> tested(std::size_t index) const {
    const search_index::Entry& entry = snapshot_->entries[index];
    if (!recursive_ && entry.parts.size() != 1) return std::nullopt;
    if (!hidden_ && entry.file.hidden) return std::nullopt;
    if (!entry.parts.empty() && ignored(entry.parts.back())) return std::nullopt;
    const FolderVerdict& folder = folder_verdict(entry);
    // An entry whose folder is the root or below it is below the root; any other is asked about alone (the
    // root itself, or an entry outside it).
    if (!folder.inside_root && !location_->is_same_or_inside(entry.file.path, root_)) return std::nullopt;
    if (folder.left_out) return std::nullopt;
    const std::uint64_t depth = entry.parts.empty() ? 0 : entry.parts.size() - 1;
    return RunEntry{entry.file, folder.breadcrumb, depth};
  }

  /// The verdict of the folder holding `entry`, kept by the folder's part of the entry's path.
  const FolderVerdict& folder_verdict(const search_index::Entry& entry) const {
    const std::string_view path = entry.file.path;
    const std::size_t slash = path.rfind('/');
    // The folder of "/a" is "/".
    const std::size_t end = slash == std::string_view::npos ? 0 : std::max<std::size_t>(slash, 1);
    const std::string folder(path.substr(0, end));
    {
      std::lock_guard lock(folders_lock_);
      if (auto found = folders_.find(folder); found != folders_.end()) return found->second;
    }
    FolderVerdict verdict;
    verdict.inside_root = location_->is_same_or_inside(folder, root_);
    const std::size_t ancestors = entry.parts.empty() ? 0 : entry.parts.size() - 1;
    verdict.left_out = (!hidden_ && inside_hidden_folder(entry.parts)) ||
                       std::any_of(entry.parts.begin(), entry.parts.begin() + static_cast<std::ptrdiff_t>(ancestors),
                                   [this](const std::string& part) { return ignored(part); });
    if (!verdict.left_out) verdict.breadcrumb = location_->breadcrumb_parent(entry.file.path).value_or("");
    std::lock_guard lock(folders_lock_);
    // Node-based: the reference stays valid while other folders are added.
    return folders_.emplace(folder, std::move(verdict)).first->second;
  }

  bool inside_hidden_folder(const std::vector<std::string>& parts) const {
    if (hidden_folders_.empty()) return false;
    std::vector<std::string> ancestor;
    for (std::size_t count = 1; count < parts.size(); ++count) {
      ancestor.push_back(parts[count - 1]);
      if (hidden_folders_.contains(ancestor)) return true;
    }
    return false;
  }

  bool ignored(const std::string& part) const {
    for (const auto& pattern : ignore_) {
      if (re2::RE2::PartialMatch(part, *pattern)) return true;
    }
    return false;
  }

  const std::string root_;
  const bool recursive_;
  const bool hidden_;
  const std::shared_ptr<const search_index::Snapshot> snapshot_;
  const std::shared_ptr<vfs::Vfs> location_;
  const IgnoreMatchers ignore_;
  std::set<std::vector<std::string>> hidden_folders_;
  /// What `build` answered, kept: a search that reuses the run tests and builds only the entries no
  /// search before it has accepted.
  mutable std::mutex built_lock_;
  mutable std::unordered_map<std::size_t, std::optional<RunEntry>> built_;
  mutable std::mutex folders_lock_;
  mutable std::unordered_map<std::string, FolderVerdict> folders_;
};

}  // namespace

std::shared_ptr<SearchRun> build_index_run(const RunKey& key, std::shared_ptr<const search_index::Snapshot> snapshot,
                                           std::shared_ptr<vfs::Vfs> location, const IgnoreMatchers& ignore,
                                           MonotonicClock clock) {
  auto run = std::make_shared<SearchRun>(key, kNeverExpires, /*from_index=*/true, std::move(clock));
  run->add_warning("Index snapshot from " + std::to_string(snapshot->created) +
                   " ms since epoch; rebuild to include new files");
  const std::uint64_t scanned = snapshot->entries.size();
  run->append_unbuilt(std::make_shared<SnapshotEntries>(key, std::move(snapshot), std::move(location), ignore),
                      scanned);
  run->finish(kScanComplete);
  return run;
}

}  // namespace search
