#include "analysis/comparison.h"

#include <future>
#include <map>
#include <utility>

#include "analysis/content_digest.h"
#include "analysis/walk_limited.h"

namespace analysis {
namespace {

/// A relative key: the names from the root down. The map orders keys name by name as byte strings, with a
/// prefix first, which puts a folder right before everything inside it.
using RelativeKey = std::vector<std::string>;
using KeyedEntries = std::map<RelativeKey, vfs::FileMeta>;

KeyedEntries keyed(WalkedTree& tree) {
  KeyedEntries entries;
  for (WalkedEntry& entry : tree.entries) entries.emplace(std::move(entry.parts), std::move(entry.file));
  return entries;
}

std::string joined_names(const RelativeKey& key) {
  std::string text;
  for (const std::string& name : key) {
    if (!text.empty()) text += '/';
    text += name;
  }
  return text;
}

bool same_modified(const vfs::FileMeta& source, const vfs::FileMeta& destination) {
  return source.modified == destination.modified;
}

/// What one run carries from key to key.
struct RowContext {
  const std::shared_ptr<vfs::Vfs>& location;
  runtime::ElasticPool& pool;
  vfs::OperationControl& control;
  bool verify = false;
  std::uint64_t budget = 0;
  FolderComparison& comparison;
};

/// The status of a key present on both sides.
base::Result<std::string> both_sides_status(RowContext& run, const vfs::FileMeta& source,
                                            const vfs::FileMeta& destination) {
  if (source.is_dir != destination.is_dir || source.is_symlink != destination.is_symlink) {
    return std::string(kRowTypeConflict);
  }
  if (source.is_symlink) {
    auto source_target = run.location->read_link(source.path);
    if (!source_target) return base::fail(std::move(source_target.error()));
    auto destination_target = run.location->read_link(destination.path);
    if (!destination_target) return base::fail(std::move(destination_target.error()));
    return std::string(*source_target == *destination_target ? kRowEqual : kRowDifferent);
  }
  if (source.is_dir) return std::string(kRowContainer);
  if (source.size != destination.size) return std::string(kRowDifferent);
  if (!run.verify) return std::string(same_modified(source, destination) ? kRowMetadataEqual : kRowDifferent);
  // The destination's digest is computed even when the source's failed, so both messages are kept.
  auto source_digest = content_digest(run.location, source, run.control, run.budget, run.pool);
  auto destination_digest = content_digest(run.location, destination, run.control, run.budget, run.pool);
  if (source_digest && destination_digest) {
    return std::string(*source_digest == *destination_digest ? kRowEqual : kRowDifferent);
  }
  run.comparison.verified = false;
  if (!source_digest) run.comparison.errors.push_back(std::move(source_digest.error().message));
  if (!destination_digest) run.comparison.errors.push_back(std::move(destination_digest.error().message));
  return std::string(kRowUnverified);
}

}  // namespace

void serialize_folder_comparison(base::JsonWriter& out, const FolderComparison& comparison) {
  base::write_json_value(out, comparison);
}

bool is_strictly_inside(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

base::Result<FolderComparison> compare_folders(runtime::ElasticPool& pool, const std::shared_ptr<vfs::Vfs>& location,
                                               const std::string& source_root, const std::string& destination_root,
                                               bool verify, const std::shared_ptr<vfs::OperationControl>& control,
                                               std::uint64_t budget) {
  std::future<WalkedTree> destination_walk =
      pool.submit([&pool, location, destination_root, control] {
        return walk_limited(pool, location, destination_root, control);
      });
  WalkedTree source_tree = walk_limited(pool, location, source_root, control);
  WalkedTree destination_tree = destination_walk.get();

  FolderComparison comparison;
  comparison.source_root = source_root;
  comparison.destination_root = destination_root;
  comparison.verified = verify;
  const bool walks_complete = source_tree.status == kWalkComplete && destination_tree.status == kWalkComplete;
  comparison.errors = std::move(source_tree.errors);
  comparison.errors.insert(comparison.errors.end(), std::make_move_iterator(destination_tree.errors.begin()),
                           std::make_move_iterator(destination_tree.errors.end()));

  const KeyedEntries sources = keyed(source_tree);
  const KeyedEntries destinations = keyed(destination_tree);
  std::vector<const RelativeKey*> keys;
  keys.reserve(sources.size() + destinations.size());
  // Both maps are in key order already: merging them gives every key once, in order.
  auto source_at = sources.begin();
  auto destination_at = destinations.begin();
  while (source_at != sources.end() || destination_at != destinations.end()) {
    if (destination_at == destinations.end() || (source_at != sources.end() && source_at->first < destination_at->first)) {
      keys.push_back(&(source_at++)->first);
    } else if (source_at == sources.end() || destination_at->first < source_at->first) {
      keys.push_back(&(destination_at++)->first);
    } else {
      keys.push_back(&source_at->first);
      ++source_at;
      ++destination_at;
    }
  }

  RowContext run{location, pool, *control, verify, budget, comparison};
  for (const RelativeKey* key : keys) {
    if (control->is_cancelled()) {
      comparison.verified = false;
      comparison.errors.emplace_back(kComparisonCancelledMessage);
      break;
    }
    auto source = sources.find(*key);
    auto destination = destinations.find(*key);
    std::string target = destination_root;
    for (const std::string& name : *key) {
      auto joined = location->join(target, name);
      if (!joined) return base::fail(std::move(joined.error()));
      target = std::move(*joined);
    }
    ComparisonRow row;
    row.relative = joined_names(*key);
    row.target = std::move(target);
    if (source != sources.end()) row.source = source->second;
    if (destination != destinations.end()) row.destination = destination->second;
    if (!row.destination) {
      row.status = kRowMissing;
    } else if (!row.source) {
      row.status = kRowDestinationOnly;
    } else {
      auto status = both_sides_status(run, *row.source, *row.destination);
      if (!status) return base::fail(std::move(status.error()));
      row.status = std::move(*status);
    }
    comparison.rows.push_back(std::move(row));
  }
  comparison.status =
      std::string(comparison.errors.empty() && walks_complete ? kComparisonComplete : kComparisonPartial);
  return comparison;
}

}  // namespace analysis
