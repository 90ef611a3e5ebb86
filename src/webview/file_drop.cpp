/*
 * Turns the text of a URI list into either a full list of local paths or one reason for refusing
 * the drop, and writes that result as the JSON the page receives. The first step notes which kinds
 * of URI it had to leave out and picks the reason only after the whole list is read. The second
 * step maps the reason to its fixed text and rounds the position to whole numbers.
 */
#include "webview/file_drop.h"

#include <cmath>

#include "base/json_read.h"
#include "base/unicode.h"
#include "os/system_path.h"
#include "os/uri_list.h"

namespace webview {

DroppedPaths paths_from_uri_list(std::string_view text) {
  DroppedPaths drop;
  bool other_seen = false;
  bool unreadable_seen = false;
  for (std::string_view uri : os::uri_list_lines(text)) {
    auto path = os::local_path_of_file_uri(uri);
    if (!path) {
      other_seen = true;
      continue;
    }
    // The cheap tests run first, so the name check sees only valid UTF-8 that begins with a slash.
    if (path->find('\0') != std::string::npos || !base::is_valid_utf8(*path) || !path->starts_with('/') ||
        !os::check_shown_names(*path)) {
      unreadable_seen = true;
      continue;
    }
    drop.paths.push_back(std::move(*path));
  }
  // One item the drop cannot take refuses the whole drop: copying only the others would leave the user
  // thinking all of it arrived.
  if (unreadable_seen) {
    // This reason outranks the other one: a web address together with a file whose path is not
    // UTF-8 gives unreadable_path.
    drop.refusal = DropRefusalKind::unreadable_path;
  } else if (other_seen) {
    drop.refusal = drop.paths.empty() ? DropRefusalKind::no_local_file : DropRefusalKind::not_only_local;
  }
  // A list that is empty or holds only comment lines sets neither flag, yet a drop without paths
  // must still carry a reason.
  if (drop.paths.empty() && !drop.refusal) drop.refusal = DropRefusalKind::no_local_file;
  if (drop.refusal) drop.paths.clear();
  return drop;
}

namespace {

struct DropPosition {
  std::int64_t x = 0;
  std::int64_t y = 0;
};

constexpr auto json_shape(const DropPosition*) {
  return base::json_record<DropPosition>("DropPosition", base::JsonForms::object,
                                         base::json_member<&DropPosition::x>("x"),
                                         base::json_member<&DropPosition::y>("y"));
}

struct FileDrop {
  std::vector<std::string> paths;
  DropPosition position;
  std::optional<std::string> reason;
};

/// {"paths","position":{"x","y"}}.
constexpr auto json_shape(const FileDrop*) {
  return base::json_record<FileDrop>("FileDrop", base::JsonForms::object,
                                     base::json_member<&FileDrop::paths>("paths"),
                                     base::json_member<&FileDrop::position>("position"),
                                     base::json_member<&FileDrop::reason>("reason", base::JsonMissing::defaulted));
}

}  // namespace

std::string file_drop_payload(const DroppedPaths& drop, double x, double y) {
  std::optional<std::string> reason;
  if (drop.refusal) {
    // A new refusal kind needs a case here, or its payload goes out with no reason set.
    switch (*drop.refusal) {
      case DropRefusalKind::no_local_file: reason = "no local file"; break;
      case DropRefusalKind::not_only_local: reason = "not only local files"; break;
      case DropRefusalKind::unreadable_path: reason = "unreadable path"; break;
    }
  }
  base::JsonWriter writer;
  // Halves round away from zero, so 10.5 becomes 11 and -10.5 becomes -11.
  base::write_json_value(writer, FileDrop{drop.paths, {std::lround(x), std::lround(y)}, std::move(reason)});
  return writer.take();
}

}  // namespace webview
