// The conflict scan, the stream walk of local sources, the dropped-path sources and the same-volume query.
#include <unordered_set>

#include "commands/helpers.h"
#include "commands/transfers.h"
#include "location/location.h"
#include "os/file_features.h"
#include "os/files.h"
#include "os/item_changes.h"
#include "os/trash.h"
#include "transfer/streams.h"

namespace commands {

// Pairs each path with its file name, in the shape that scan_conflicts turns into its stream loss
// entries. A path whose name cannot be read gives the lambda's rejection, not a pair with an empty
// name.
Outcome<std::vector<std::pair<std::string, std::string>>> file_names_each(const vfs::Vfs& locations,
                                                                               const std::vector<std::string>& paths) {
  return map_each(paths, [&locations](const std::string& path)
                             -> Outcome<std::pair<std::string, std::string>> {
    auto name = locations.file_name(path);
    if (!name) return failure::reject(std::move(name.error()));
    return std::pair<std::string, std::string>(path, std::move(*name));
  });
}

}  // namespace commands

namespace commands::transfers {
namespace {

// Looks for the first item at or below root that has alternate streams, and stops there. The
// folders still to visit are kept on an explicit stack, so a deep tree does not use up the call
// stack. What cannot be read is passed over, so false means that none was found.
bool carries_streams(const std::string& root) {
  std::vector<std::string> stack{root};
  while (!stack.empty()) {
    std::string path = std::move(stack.back());
    stack.pop_back();
    auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::no_follow);
    // Links are never followed, so a link back to a parent cannot make the walk endless, and a
    // mount root is not entered, even when it is the root itself.
    if (!status || status->is_symlink() || status->is_mount_root) continue;
    // This comes before the folder test because a folder can have streams of its own.
    if (auto streams = transfer::list_alternate_streams(path); streams && !streams->empty()) return true;
    if (!status->is_dir()) continue;
    auto folder = os::open_folder_nofollow_at(os::kCurrentFolder, path);
    if (!folder) continue;
    os::FolderReader reader(folder->get());
    for (;;) {
      auto entry = reader.next();
      // A read error and the end of the folder both end the listing; the entries pushed so far are
      // still checked.
      if (!entry || !*entry) break;
      stack.push_back(path + (path.ends_with('/') ? "" : "/") + (*entry)->name);
    }
  }
  return false;
}

}  // namespace

void serialize_conflict_report(base::JsonWriter& out, const ConflictReport& report) {
  base::write_json_value(out, report);
}

// Returns the locations, not the local paths, of the sources that would lose streams. If the
// destination keeps named streams, or its flags cannot be read, the list is empty and no source is
// walked.
std::vector<std::string> find_stream_loss(const std::string& destination,
                                          const std::vector<std::pair<std::string, std::string>>& sources) {
  auto features = transfer::volume_file_system_flags(destination);
  if (!features || (*features & transfer::kNamedStreams) != 0) return {};
  std::vector<std::string> losing;
  for (const auto& [location, path] : sources) {
    if (carries_streams(path)) losing.push_back(location);
  }
  return losing;
}

// Works in three steps: name clashes for each source, the trash of a local destination, then
// stream loss for copies. A failed lookup in any step rejects the whole scan, so a caller never
// gets a report that is half filled. The disk work of the last two steps goes through
// run_blocking.
Outcome<ConflictReport> scan_conflicts(vfs::Vfs& locations, const TaskRunner& blocking,
                                             const std::string& destination, std::vector<std::string> sources,
                                             bool is_move) {
  ConflictReport report{destination, {}, {}};
  for (const std::string& source : sources) {
    auto name = locations.file_name(source);
    if (!name) return failure::reject(std::move(name.error()));
    auto target = locations.join(destination, *name);
    if (!target) return failure::reject(std::move(target.error()));
    // A source that already lies in the destination joins back to itself: /b/x.txt sent to /b
    // gives /b/x.txt. That is not reported as a conflict.
    if (*target == source) continue;
    // The name is looked up below the destination as a write into it reaches it: a folder traded for a link
    // since it was shown is refused, never answered with the names of the folder the link leads to.
    auto target_meta = locations.destination_entry(*target);
    if (!target_meta) return failure::reject(std::move(target_meta.error()));
    // The outer result tells whether the lookup worked, the inner one whether the name is taken. A
    // free name needs no stat of its source.
    if (!*target_meta) continue;
    auto source_meta = locations.stat(source);
    if (!source_meta) return failure::reject(std::move(source_meta.error()));
    // Only two real folders can merge. A link on either side, even one that leads to a folder,
    // makes this false, as does a file against a folder.
    const bool can_merge = source_meta->is_dir && !source_meta->is_symlink && (*target_meta)->is_dir &&
                           !(*target_meta)->is_symlink;
    report.conflicts.push_back(Conflict{std::move(*source_meta), std::move(**target_meta), can_merge});
  }
  auto local_destination = location::local_path_of(destination);
  // The trash is asked about only when something could be replaced in a local folder; otherwise
  // destination_trash keeps its default.
  if (!report.conflicts.empty() && local_destination) {
    auto trash = run_blocking<bool>(blocking, [folder = std::string(*local_destination)] {
      return base::Result<bool>(os::has_usable_trash(os::current_trash_config(), folder));
    });
    if (!trash) return tl::unexpected(std::move(trash.error()));
    report.destination_trash = *trash;
  }
  // A move ends here, so stream_loss is filled only for a copy into a local folder.
  if (is_move || !local_destination) return report;
  std::vector<std::pair<std::string, std::string>> local_sources;
  for (const std::string& source : sources) {
    // Sources without a local path are left out of the walk. The location travels with the path
    // because the report names sources by location.
    if (auto path = location::local_path_of(source)) local_sources.emplace_back(source, std::string(*path));
  }
  auto losing = run_blocking<std::vector<std::string>>(
      blocking, [folder = std::string(*local_destination), local_sources = std::move(local_sources)] {
        return base::Result<std::vector<std::string>>(find_stream_loss(folder, local_sources));
      });
  if (!losing) return tl::unexpected(std::move(losing.error()));
  auto named = file_names_each(locations, *losing);
  if (!named) return tl::unexpected(std::move(named.error()));
  for (auto& [path, name] : *named) report.stream_loss.push_back(StreamLoss{std::move(path), std::move(name)});
  return report;
}

// Turns dropped text into a resolved location. Only the parent goes through resolve; the item's
// own name is joined on as it stands, so whatever resolve does to a path is not done to the last
// part. Text that is not a local path is refused first.
Outcome<std::string> dropped_source(vfs::Vfs& locations, const std::string& text) {
  if (auto local = location::require_local_path(text, "Native file exchange"); !local) {
    return failure::reject(std::move(local.error()));
  }
  const std::string canonical = location::canonical_location(text);
  base::Result<std::string> source = [&]() -> base::Result<std::string> {
    auto parent = locations.breadcrumb_parent(canonical);
    // Without a parent there is no name to split off, so the whole location is resolved.
    if (!parent) return locations.resolve(canonical);
    auto resolved_parent = locations.resolve(*parent);
    if (!resolved_parent) return resolved_parent;
    auto name = locations.file_name(canonical);
    if (!name) return name;
    return locations.join(*resolved_parent, *name);
  }();
  if (!source) return failure::reject(std::move(source.error()));
  return std::move(*source);
}

// All or nothing: one entry that cannot be resolved or found rejects the list. The size limit is
// checked before any lookup, on the raw count with duplicates included.
Outcome<std::vector<std::string>> dropped_sources(vfs::Vfs& locations, const std::vector<std::string>& paths) {
  if (paths.size() > kMaxDroppedEntries) return failure::reject(base::ErrorKind::limit, "Too many dropped entries");
  std::vector<std::string> sources;
  std::unordered_set<std::string> seen;
  for (const std::string& text : paths) {
    auto source = dropped_source(locations, text);
    if (!source) return tl::unexpected(std::move(source.error()));
    if (auto meta = locations.stat(*source); !meta) return failure::reject(std::move(meta.error()));
    // Duplicates are judged after resolving, so two spellings of one item count once, and the
    // first keeps its place: A, B, A gives A, B. The set stores its own copy, which is why the
    // string can be moved afterwards.
    if (seen.insert(*source).second) sources.push_back(std::move(*source));
  }
  return sources;
}

// Follows links, so a link counts as the volume it leads to. If either path cannot be read the
// answer is false.
bool same_local_volume(const std::string& first, const std::string& second) {
  auto one = os::stat_at(os::kCurrentFolder, first, os::LinkMode::follow);
  auto two = os::stat_at(os::kCurrentFolder, second, os::LinkMode::follow);
  return one && two && one->device() == two->device();
}

// Compares the two locations by kind, and different kinds never match. Local paths need a disk
// query, hence run_blocking; the other kinds only compare a host, account or connection. Anything
// that cannot be parsed or queried counts as another volume.
bool same_volume(const TaskRunner& blocking, const std::string& source_dir, const std::string& dest_path) {
  auto source = location::parse_location(source_dir);
  auto destination = location::parse_location(dest_path);
  if (!source || !destination) return false;
  if (const auto* local = source->get<location::ParsedLocation::Local>()) {
    const auto* other = destination->get<location::ParsedLocation::Local>();
    if (!other) return false;
    auto same = run_blocking<bool>(blocking, [first = std::string(local->path), second = std::string(other->path)] {
      return base::Result<bool>(same_local_volume(first, second));
    });
    return same && *same;
  }
  if (const auto* ssh = source->get<location::ParsedLocation::Ssh>()) {
    const auto* other = destination->get<location::ParsedLocation::Ssh>();
    return other && other->host == ssh->host;
  }
  if (const auto* drive = source->get<location::ParsedLocation::GoogleDrive>()) {
    const auto* other = destination->get<location::ParsedLocation::GoogleDrive>();
    return other && other->account == drive->account;
  }
  if (const auto* remote = source->get<location::ParsedLocation::Remote>()) {
    const auto* other = destination->get<location::ParsedLocation::Remote>();
    // Among remote kinds only WebDav can match; for the others the answer is false even when the
    // connection is the same.
    return remote->kind == location::RemoteKind::WebDav && other && other->kind == location::RemoteKind::WebDav &&
           other->connection_id == remote->connection_id;
  }
  return false;
}

}  // namespace commands::transfers
