#include "analysis/report.h"

#include <map>
#include <set>
#include <utility>

#include "analysis/content_digest.h"

namespace analysis {

void serialize_folder_report(base::JsonWriter& out, const FolderReport& report) { base::write_json_value(out, report); }

FolderReport folder_report(runtime::ElasticPool& pool, const std::shared_ptr<vfs::Vfs>& location,
                           const std::string& folder, const std::shared_ptr<vfs::OperationControl>& control,
                           std::uint64_t budget, const TagNamesFile& tag_names_file) {
  FolderReport report;
  // The walk's listings are kept until the digests are done: they read each file from its folder as the
  // walk opened it.
  std::shared_ptr<vfs::WalkListings> listings;
  report.inventory = walk_limited(pool, location, folder, control, &listings);
  Inventory& inventory = report.inventory;

  std::set<std::string> seen_tags;
  std::map<std::uint64_t, std::vector<vfs::FileMeta>> by_size;
  for (InventoryEntry& entry : inventory.entries) {
    if (entry.file.is_dir || entry.file.is_symlink) continue;
    if (entry.file.version_tag && tag_names_file(entry.file) && !seen_tags.insert(*entry.file.version_tag).second) {
      continue;
    }
    by_size[entry.file.size].push_back(std::move(entry.file));
  }
  inventory.entries.clear();

  // Every file that shares its size is digested, smallest sizes first, on the location's candidate
  // concurrency; the budget is charged in that order as one digest after another would charge it.
  std::vector<DigestFile> candidates;
  for (const auto& [size, files] : by_size) {
    if (files.size() < 2) continue;
    for (const vfs::FileMeta& file : files) candidates.push_back({&file, listings.get()});
  }
  const std::uint64_t starting_budget = budget;
  control->set_current(folder);
  std::vector<base::Result<std::string>> digests =
      digest_in_order(candidates, location, *control, budget, pool, location->limits(folder).candidate_concurrency);
  std::size_t next = 0;
  for (auto& [size, files] : by_size) {
    if (files.size() < 2) continue;
    std::map<std::string, std::vector<vfs::FileMeta>> by_digest;
    for (vfs::FileMeta& file : files) {
      base::Result<std::string>& digest = digests[next++];
      if (control->is_cancelled()) {
        inventory.status = std::string(kWalkCancelled);
        break;
      }
      if (!digest) {
        ++report.skipped;
        if (inventory.errors.size() < kWalkKeptErrors) inventory.errors.push_back(file.path + ": " + digest.error().message);
        continue;
      }
      by_digest[*digest].push_back(std::move(file));
    }
    for (auto& [digest, same] : by_digest) {
      if (same.size() >= 2) report.duplicates.push_back(std::move(same));
    }
    if (control->is_cancelled()) {
      inventory.status = std::string(kWalkCancelled);
      break;
    }
  }
  if (report.skipped > 0 && inventory.status == kWalkComplete) inventory.status = std::string(kWalkPartial);
  report.verified_bytes = starting_budget - budget;
  return report;
}

}  // namespace analysis
