#include "search/index_runs.h"

#include <set>
#include <string>

namespace search {

std::shared_ptr<SearchRun> build_index_run(const RunKey& key, const search_index::Snapshot& snapshot,
                                           vfs::Vfs& location, const IgnoreMatchers& ignore, MonotonicClock clock) {
  auto run = std::make_shared<SearchRun>(key, kNeverExpires, /*from_index=*/true, std::move(clock));
  run->add_warning("Index snapshot from " + std::to_string(snapshot.created) +
                   " ms since epoch; rebuild to include new files");
  std::set<std::vector<std::string>> hidden_folders;
  if (!key.hidden) {
    for (const search_index::Entry& entry : snapshot.entries) {
      if (entry.file.hidden && entry.file.is_dir && !entry.file.is_symlink) hidden_folders.insert(entry.parts);
    }
  }
  const auto inside_hidden_folder = [&hidden_folders](const std::vector<std::string>& parts) {
    std::vector<std::string> ancestor;
    for (std::size_t count = 1; count < parts.size(); ++count) {
      ancestor.push_back(parts[count - 1]);
      if (hidden_folders.contains(ancestor)) return true;
    }
    return false;
  };
  const auto ignored = [&ignore](const std::vector<std::string>& parts) {
    for (const std::string& part : parts) {
      for (const auto& pattern : ignore) {
        if (re2::RE2::PartialMatch(part, *pattern)) return true;
      }
    }
    return false;
  };
  std::vector<RunEntry> kept;
  for (const search_index::Entry& entry : snapshot.entries) {
    if (!location.is_same_or_inside(entry.file.path, key.root)) continue;
    if (!key.recursive && entry.parts.size() != 1) continue;
    if (!key.hidden && (entry.file.hidden || inside_hidden_folder(entry.parts))) continue;
    if (ignored(entry.parts)) continue;
    const std::uint64_t depth = entry.parts.empty() ? 0 : entry.parts.size() - 1;
    kept.push_back(RunEntry{entry.file, location.breadcrumb_parent(entry.file.path).value_or(""), depth});
  }
  run->append(std::move(kept), snapshot.entries.size());
  run->finish(kScanComplete);
  return run;
}

}  // namespace search
