/*
 * Offers folders that complete a partly typed location. The query is resolved against the base and
 * parsed, split_folder cuts it into the folder to list and the name prefix, and the router lists
 * that folder through a filter. The matches are then sorted, cut to the limit and turned into
 * rows. Errors from these steps are passed on, and complete_path converts them for its caller.
 */
#include "router/completion.h"

#include <algorithm>

#include "base/unicode.h"
#include "location/location.h"
#include "os/text_case.h"
#include "router/resolve.h"
#include "router/router.h"
#include "router/typed_location.h"

namespace router {
namespace {

struct FolderAndPrefix {
  std::string folder;
  std::string prefix;
};

// The prefix is the text after the last separator and may be empty, which then matches every name.
base::Result<FolderAndPrefix> split_folder(const location::ParsedLocation& parsed) {
  if (const auto* device = parsed.get<location::ParsedLocation::Device>()) {
    auto shell_path = location::parse_device_location(device->rest);
    if (!shell_path) return base::fail(shell_path.error());
    const std::size_t last = shell_path->rfind('\\');
    // The decoded name always holds the This PC prefix's "\"; a folder must lie below the device itself.
    const std::size_t device_end = shell_path->find('\\');
    // With one separator at most, the text reaches no further than the device, so there is no
    // folder to list.
    if (last == std::string::npos || last == device_end) {
      return base::fail(base::ErrorKind::invalid_input, std::string(kChooseDeviceFolder));
    }
    return FolderAndPrefix{location::device_location_of(std::string_view(*shell_path).substr(0, last)),
                           shell_path->substr(last + 1)};
  }
  if (const auto* root = parsed.get<location::ParsedLocation::VirtualRoot>()) {
    // A virtual root has no partial name, so everything it lists is a match.
    return FolderAndPrefix{std::string(location::virtual_root_location(root->root)), {}};
  }
  const LocationRoot root = *location_root(parsed);
  const std::string& path = root.inner_path;
  // A lone "~" is the home folder itself, not the start of a name, so its contents are offered.
  if (path == "~") {
    return FolderAndPrefix{root.root_prefix + (parsed.get<location::ParsedLocation::Local>() ? "~" : "/~"), {}};
  }
  std::string folder = ".";
  std::string prefix = path;
  if (const std::size_t last = path.rfind('/'); last != std::string::npos) {
    // The slash stays with the folder: "/et" gives "/" and "et", where cutting before it would
    // leave an empty folder.
    folder = path.substr(0, last + 1);
    prefix = path.substr(last + 1);
  }
  std::string location = root.root_prefix;
  // Outside local locations a "/" must divide the root prefix from a relative folder.
  if (!parsed.get<location::ParsedLocation::Local>() && !folder.starts_with('/')) location += '/';
  return FolderAndPrefix{location + folder, prefix};
}

// Points into the listing, which must stay alive and unchanged while candidates are in use.
// `exact` means that the prefix also matches in case.
struct Candidate {
  const vfs::FileMeta* entry;
  std::string lowered;
  bool exact;
};

}  // namespace

void serialize_completion_rows(base::JsonWriter& out, const std::vector<CompletionRow>& rows) {
  base::write_json_value(out, rows);
}

base::Result<std::vector<CompletionRow>> complete_folders(Router& router, std::string_view base,
                                                         std::string_view query, bool show_hidden,
                                                         std::size_t limit) {
  if (base::trim_white_space(query).empty()) return std::vector<CompletionRow>();
  auto location = resolve_typed_location(base, query);
  if (!location) return base::fail(location.error());
  auto parsed = location::parse_location(*location);
  if (!parsed) return base::fail(parsed.error());
  auto split = split_folder(*parsed);
  if (!split) return base::fail(split.error());
  auto canonical = router.resolve(split->folder);
  if (!canonical) return base::fail(canonical.error());
  const std::string& prefix = split->prefix;
  const std::string lowered_prefix = os::lower_case(prefix);
  // Typing a leading dot asks for hidden names even when they are not shown otherwise.
  const bool offer_hidden = show_hidden || prefix.starts_with('.');
  // Filtered while the folder is read: of a large folder only the few folders offered are kept.
  auto entries = router.list_names(*canonical, [&](const vfs::FileMeta& entry) {
    return entry.is_dir && (!entry.hidden || offer_hidden) && os::lower_case(entry.name).starts_with(lowered_prefix);
  });
  if (!entries) return base::fail(entries.error());

  std::vector<Candidate> kept;
  for (const vfs::FileMeta& entry : *entries) {
    kept.push_back(Candidate{&entry, os::lower_case(entry.name), entry.name.starts_with(prefix)});
  }
  // Matches in the typed case come first, then lower-case order; the raw name separates names that
  // differ only in case. For "do" the order is "downloads", "Documents", "Dog".
  std::stable_sort(kept.begin(), kept.end(), [](const Candidate& a, const Candidate& b) {
    if (a.exact != b.exact) return a.exact;
    if (a.lowered != b.lowered) return a.lowered < b.lowered;
    return a.entry->name < b.entry->name;
  });
  // Cut only after sorting, so the best matches remain and not the first ones listed.
  if (kept.size() > limit) kept.resize(limit);

  std::vector<CompletionRow> rows;
  rows.reserve(kept.size());
  for (const Candidate& candidate : kept) {
    const std::string& path = candidate.entry->path;
    const auto local = location::local_path_of(path);
    // The second value is the text with a final "/", so that typing can go on inside the folder;
    // local folders use their plain path there.
    rows.push_back(CompletionRow{path, (local ? std::string(*local) : path) + "/"});
  }
  return rows;
}

// Applies the fixed limit kCompletionRows and turns an error into a Failure.
tl::expected<std::vector<CompletionRow>, failure::Failure> complete_path(Router& router, const std::string& base_path,
                                                                       const std::string& query, bool show_hidden) {
  auto rows = complete_folders(router, base_path, query, show_hidden, kCompletionRows);
  if (!rows) return tl::unexpected(failure::failure_from_error(std::move(rows.error())));
  return std::move(*rows);
}

}  // namespace router
