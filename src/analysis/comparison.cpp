#include "analysis/comparison.h"

#include <algorithm>
#include <future>
#include <map>
#include <optional>
#include <utility>

#include "analysis/content_digest.h"
#include "analysis/walk_limited.h"
#include "runtime/parallel_map.h"
#include "vfs/pause_point.h"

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

/// The status of a key present on both sides, or none when it is settled by the content digests of both
/// files (same size, verification on).
base::Result<std::optional<std::string>> both_sides_status(vfs::Vfs& location, bool verify,
                                                           const vfs::FileMeta& source,
                                                           const vfs::FileMeta& destination) {
  using Status = std::optional<std::string>;
  if (source.is_dir != destination.is_dir || source.is_symlink != destination.is_symlink) {
    return Status(kRowTypeConflict);
  }
  if (source.is_symlink) {
    auto source_target = location.read_link(source.path);
    if (!source_target) return base::fail(std::move(source_target.error()));
    auto destination_target = location.read_link(destination.path);
    if (!destination_target) return base::fail(std::move(destination_target.error()));
    return Status(*source_target == *destination_target ? kRowEqual : kRowDifferent);
  }
  if (source.is_dir) return Status(kRowContainer);
  if (source.size != destination.size) return Status(kRowDifferent);
  if (!verify) return Status(same_modified(source, destination) ? kRowMetadataEqual : kRowDifferent);
  return Status();
}

}  // namespace

std::string rebuilt_path(std::string_view root, std::string_view relative) {
  std::string path(root);
  if (!path.ends_with('/')) path += '/';
  path += relative;
  return path;
}

namespace {

std::string_view last_name(std::string_view relative) {
  const std::size_t slash = relative.rfind('/');
  return slash == std::string_view::npos ? relative : relative.substr(slash + 1);
}

void write_side(base::JsonWriter& out, const std::optional<vfs::FileMeta>& side, std::string_view root,
                std::string_view relative) {
  if (!side) {
    out.null();
    return;
  }
  const vfs::FileMeta& file = *side;
  const std::uint32_t flags = (file.is_dir ? 1U : 0U) | (file.is_symlink ? 2U : 0U) | (file.hidden ? 4U : 0U) |
                              (file.incomplete_upload ? 8U : 0U);
  const bool own_name = file.name != last_name(relative);
  const bool own_path = file.path != rebuilt_path(root, relative);
  // How many members to write: those up to the last one that differs from its default.
  std::size_t count = own_path              ? 7
                      : own_name            ? 6
                      : file.child_count    ? 5
                      : file.mode           ? 4
                      : file.modified       ? 3
                      : file.size != 0      ? 2
                      : flags != 0          ? 1
                                            : 0;
  out.begin_array();
  if (count > 0) out.value(flags);
  if (count > 1) out.value(file.size);
  if (count > 2) out.value(file.modified);
  if (count > 3) out.value(file.mode);
  if (count > 4) out.value(file.child_count);
  if (count > 5) own_name ? out.value(file.name) : out.null();
  if (count > 6) out.value(file.path);
  out.end_array();
}

}  // namespace

void serialize_folder_comparison(base::JsonWriter& out, const FolderComparison& comparison) {
  std::vector<std::string_view> statuses;
  out.reserve(64 * comparison.rows.size() + 256);
  out.begin_object();
  out.key("id").value(comparison.id);
  out.key("source_root").value(comparison.source_root);
  out.key("destination_root").value(comparison.destination_root);
  out.key("status").value(comparison.status);
  out.key("errors");
  base::write_json_value(out, comparison.errors);
  out.key("verified").value(comparison.verified);
  out.key("rows").begin_array();
  for (const ComparisonRow& row : comparison.rows) {
    auto known = std::find(statuses.begin(), statuses.end(), std::string_view(row.status));
    const auto index = static_cast<std::uint64_t>(known - statuses.begin());
    if (known == statuses.end()) statuses.emplace_back(row.status);
    out.begin_array();
    out.value(row.relative);
    out.value(index);
    write_side(out, row.source, comparison.source_root, row.relative);
    write_side(out, row.destination, comparison.destination_root, row.relative);
    if (row.target != rebuilt_path(comparison.destination_root, row.relative)) out.value(row.target);
    out.end_array();
  }
  out.end_array();
  // The status texts come after the rows that index them, as the rows name them first.
  out.key("statuses").begin_array();
  for (std::string_view status : statuses) out.value(status);
  out.end_array();
  out.end_object();
}

bool is_strictly_inside(std::string_view inner, std::string_view outer) {
  return inner.size() > outer.size() && inner.starts_with(outer) && inner[outer.size()] == '/';
}

base::Result<FolderComparison> compare_folders(runtime::ElasticPool& pool, const std::shared_ptr<vfs::Vfs>& location,
                                               const std::string& source_root, const std::string& destination_root,
                                               bool verify, const std::shared_ptr<vfs::OperationControl>& control,
                                               std::uint64_t budget) {
  // Each walk's listings are kept until the digests are done: they read each file from its folder as the
  // walk opened it.
  std::shared_ptr<vfs::WalkListings> source_listings;
  std::shared_ptr<vfs::WalkListings> destination_listings;
  std::future<WalkedTree> destination_walk =
      pool.submit([&pool, location, destination_root, control, &destination_listings] {
        return walk_limited(pool, location, destination_root, control, &destination_listings);
      });
  WalkedTree source_tree = walk_limited(pool, location, source_root, control, &source_listings);
  WalkedTree destination_tree = destination_walk.get();

  FolderComparison comparison;
  comparison.source_root = source_root;
  comparison.destination_root = destination_root;
  comparison.verified = verify;
  const bool walks_complete = source_tree.status == kWalkComplete && destination_tree.status == kWalkComplete;
  comparison.errors = std::move(source_tree.errors);
  comparison.errors.insert(comparison.errors.end(), std::make_move_iterator(destination_tree.errors.begin()),
                           std::make_move_iterator(destination_tree.errors.end()));

  std::vector<std::string> targets;  // the targets of the current key's ancestors, the root's child first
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

  bool cancelled = false;
  for (const RelativeKey* key : keys) {
    if (control->is_cancelled()) {
      cancelled = true;
      break;
    }
    auto source = sources.find(*key);
    auto destination = destinations.find(*key);
    // A key's parent key is a row before it (a folder comes right before what it holds), so each target is
    // its parent's joined with one name.
    targets.resize(key->size() - 1);
    const std::string& parent = targets.empty() ? destination_root : targets.back();
    auto joined = location->join(parent, key->back());
    if (!joined) return base::fail(std::move(joined.error()));
    targets.push_back(*joined);
    ComparisonRow row;
    row.relative = joined_names(*key);
    row.target = std::move(*joined);
    if (source != sources.end()) row.source = source->second;
    if (destination != destinations.end()) row.destination = destination->second;
    if (!row.destination) {
      row.status = kRowMissing;
    } else if (!row.source) {
      row.status = kRowDestinationOnly;
    } else {
      auto status = both_sides_status(*location, verify, *row.source, *row.destination);
      if (!status) return base::fail(std::move(status.error()));
      if (*status) row.status = std::move(**status);
    }
    comparison.rows.push_back(std::move(row));
  }

  // The rows left without a status are the pairs that the content digests settle.
  std::vector<DigestFile> files;
  for (const ComparisonRow& row : comparison.rows) {
    if (!row.status.empty()) continue;
    files.push_back({&*row.source, source_listings.get()});
    files.push_back({&*row.destination, destination_listings.get()});
  }
  std::vector<base::Result<std::string>> digests =
      digest_in_order(files, location, *control, budget, pool, location->limits(source_root).candidate_concurrency);
  std::size_t next = 0;
  for (std::size_t at = 0; at < comparison.rows.size(); ++at) {
    ComparisonRow& row = comparison.rows[at];
    if (!row.status.empty()) continue;
    base::Result<std::string>& source_digest = digests[next++];
    base::Result<std::string>& destination_digest = digests[next++];
    if (source_digest && destination_digest) {
      row.status = *source_digest == *destination_digest ? kRowEqual : kRowDifferent;
      continue;
    }
    row.status = kRowUnverified;
    comparison.verified = false;
    auto is_cut = [](const base::Result<std::string>& digest) {
      return !digest && digest.error().kind == base::ErrorKind::cancelled;
    };
    // After a source cut by a cancel, the destination's digest meets the cancel too, once it has been
    // checked and opened, as it does when it comes after the source's.
    if (is_cut(source_digest) && destination_digest) destination_digest = base::cancelled();
    const bool cut = is_cut(source_digest) || is_cut(destination_digest);
    if (!source_digest) comparison.errors.push_back(std::move(source_digest.error().message));
    if (!destination_digest) comparison.errors.push_back(std::move(destination_digest.error().message));
    // A cancel met by a digest ends the rows after this one, as it ends the run before its next key.
    if (cut) {
      comparison.rows.resize(at + 1);
      cancelled = true;
      break;
    }
  }
  if (cancelled) {
    comparison.verified = false;
    comparison.errors.emplace_back(kComparisonCancelledMessage);
  }
  comparison.status =
      std::string(comparison.errors.empty() && walks_complete ? kComparisonComplete : kComparisonPartial);
  return comparison;
}

}  // namespace analysis
