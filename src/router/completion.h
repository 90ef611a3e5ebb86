#pragma once
/// Folder completion for the path box: the subfolders of the folder named so far whose names begin with
/// the last, unfinished part of the typed text.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>


#include "base/json_read.h"
#include "base/json_write.h"
#include "base/result.h"
#include "failure/failure.h"

namespace router {

class Router;

inline constexpr std::string_view kChooseDeviceFolder = "Choose a device folder";

/// The rows the complete_path command answers at most.
inline constexpr std::size_t kCompletionRows = 50;

/// One offered folder.
struct CompletionRow {
  std::string path;   ///< the folder's location as the router lists it
  std::string value;  ///< the text for the path box: a local folder's path + "/", else its location + "/"

  friend bool operator==(const CompletionRow&, const CompletionRow&) = default;
};

/// {"path","value"}.
constexpr auto json_shape(const CompletionRow*) {
  using base::json_member;
  return base::json_record<CompletionRow>("CompletionRow", base::JsonForms::object,
                                          json_member<&CompletionRow::path>("path"),
                                          json_member<&CompletionRow::value>("value"));
}

/// Appends [{"path", "value"}, ...] in row order.
void serialize_completion_rows(base::JsonWriter& out, const std::vector<CompletionRow>& rows);

/// The folders `query`, typed in a tab showing `base`, could continue with. The query is resolved
/// (`resolve_typed_location`) and split at its last "/" into the folder to list and a name prefix; that
/// folder is resolved and its names listed once, filtered as they are read (`Router::list_names`: kinds,
/// no metadata). Kept: folders (not files) whose lower-cased name (full Unicode mapping) begins with the
/// lower-cased prefix, hidden ones only when `show_hidden` is set or the prefix
/// begins with ".". Order: names that begin with the prefix exactly (letter case included) first, then by
/// lower-cased name, then by name (bytes compared); the first `limit` rows. A query of only white space
/// answers no rows without reading anything. Fails with the message of the resolution, listing or parser,
/// or "Choose a device folder" for a device location with no folder below the device.
[[nodiscard]] base::Result<std::vector<CompletionRow>> complete_folders(Router& router, std::string_view base,
                                                                       std::string_view query, bool show_hidden,
                                                                       std::size_t limit);

/// The complete_path command: `complete_folders` with at most 50 rows; a failure becomes the failure record
/// of its message.
[[nodiscard]] tl::expected<std::vector<CompletionRow>, failure::Failure> complete_path(Router& router,
                                                                                     const std::string& base_path,
                                                                                     const std::string& query,
                                                                                     bool show_hidden);

}  // namespace router
