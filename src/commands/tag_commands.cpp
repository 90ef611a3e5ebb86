/*
 * Stores and reads the tags of local items and answers with JSON text written by hand. A request's
 * names or location are first turned into local paths on the task's own thread, then the tag store
 * is called through the blocking pool, and the result is keyed by location, so the window can
 * match it to its entries. Locations that are not local are refused before the store is reached.
 * The tag counts need no location and skip the first step.
 */
#include "commands/tag_commands.h"

#include <map>
#include <optional>

#include "base/json_write.h"
#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/tab_helpers.h"
#include "location/location.h"
#include "os/system_path.h"
#include "router/router.h"
#include "state/backend.h"
#include "tags/tags.h"

namespace commands {
namespace {

// Handed to `require_local_path` for both tagging and loading, so both name the same action when a
// location is not local.
constexpr std::string_view kAction = "Tags";
constexpr std::string_view kNotUtf8 = "Cannot tag a non-UTF-8 path";

// Maps each selected entry's location to the wanted tags, echoed as given rather than read back
// from the store. The answer is built while the paths are checked, but it is returned only after
// the store has accepted them; an entry that is not local ends the call before anything is stored.
// With entries /a/x and /a/y and the wanted tag red, the answer is
// {"/a/x":["red"],"/a/y":["red"]}.
Outcome<JsonText> tag_items(const TaskRunner& blocking_pool, state::Backend& backend, tags::Tags& tags,
                            PaneSide side, const std::string& tab_id, const std::vector<std::string>& names,
                            const std::vector<std::string>& wanted) {
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  std::vector<std::string> paths;
  base::JsonWriter answer;
  answer.begin_object();
  for (const vfs::FileMeta& entry : selection->entries) {
    auto path = location::require_local_path(entry.path, kAction);
    if (!path) return failure::reject(std::move(path.error()));
    paths.push_back(std::move(*path));
    // The key is the entry's own location text, while the store gets the local path made from it;
    // the window knows the item by the former.
    answer.key(entry.path).begin_array();
    for (const std::string& tag : wanted) answer.value(tag);
    answer.end_array();
  }
  answer.end_object();
  // The lambda borrows this function's locals by reference. That holds because `run_blocking`
  // hands back the result here, before they go out of scope.
  auto set = run_blocking<void>(blocking_pool, [&tags, &paths, &wanted]() -> base::Status {
    // A name shown with U+FFFD is tagged only when it really is that text; a name that is not UTF-8 would
    // be stored under a path that names another item, or none.
    for (const std::string& path : paths) {
      if (path.find("\xEF\xBF\xBD") == std::string::npos) continue;
      auto real = os::system_path(path);
      if (!real) return base::fail(std::move(real.error()));
      if (!base::is_valid_utf8(*real)) return base::fail(base::ErrorKind::invalid_input, std::string(kNotUtf8));
    }
    // Reached only when every path has passed the check above, so one refused path leaves the
    // whole selection as it was.
    return tags.set_tags(paths, wanted);
  });
  if (!set) return tl::unexpected(std::move(set.error()));
  return JsonText{answer.take()};
}

// Answers with the tagged items of one folder. The location is resolved first, and the resolved
// text serves both the local check and the joins, so the keys of the answer follow the resolved
// form and not the text that was sent.
Outcome<JsonText> load_tags(const TaskRunner& blocking_pool, state::Backend& backend, tags::Tags& tags,
                            const std::string& location) {
  router::Router& router = *backend.router;
  auto folder = router.resolve(location);
  if (!folder) return failure::reject(std::move(folder.error()));
  auto path = location::require_local_path(*folder, kAction);
  if (!path) return failure::reject(std::move(path.error()));
  auto inside = run_blocking<std::map<std::string, std::vector<std::string>>>(
      blocking_pool, [&tags, path = *path] { return tags.tags_in_folder(path); });
  if (!inside) return tl::unexpected(std::move(inside.error()));
  // The map's keys are const, so its entries are copied into plain pairs, the form
  // `join_names_each` takes.
  const std::vector<std::pair<std::string, std::vector<std::string>>> items(inside->begin(), inside->end());
  auto joined = join_names_each(router, *folder, items);
  if (!joined) return tl::unexpected(std::move(joined.error()));
  // Sorts by the full location and makes it unique: should two names join to the same location,
  // one of them stays, so the JSON object does not repeat a key.
  std::map<std::string, std::vector<std::string>> by_location(joined->begin(), joined->end());
  base::JsonWriter answer;
  answer.begin_object();
  for (const auto& [item, item_tags] : by_location) {
    answer.key(item).begin_array();
    for (const std::string& tag : item_tags) answer.value(tag);
    answer.end_array();
  }
  answer.end_object();
  return JsonText{answer.take()};
}

// Answers with an array of [tag, count] pairs in the order the store returns them. Counts of 3 for
// red and 1 for blue give [["red",3],["blue",1]]. An array keeps that order, which an object's
// keys need not.
Outcome<JsonText> list_all_tags(const TaskRunner& blocking_pool, tags::Tags& tags) {
  auto counts = run_blocking<std::vector<std::pair<std::string, std::uint64_t>>>(
      blocking_pool, [&tags] { return tags.tag_counts(); });
  if (!counts) return tl::unexpected(std::move(counts.error()));
  base::JsonWriter answer;
  answer.begin_array();
  for (const auto& [tag, count] : *counts) answer.begin_array().value(tag).value(count).end_array();
  answer.end_array();
  return JsonText{answer.take()};
}

}  // namespace

// The tags are copied, because the caller's list is const and stays usable. A refused join becomes
// the failure of the whole call, so callers get either all items or none.
Outcome<std::vector<std::pair<std::string, std::vector<std::string>>>> join_names_each(
    const vfs::Vfs& locations, const std::string& folder,
    const std::vector<std::pair<std::string, std::vector<std::string>>>& items) {
  return map_each(items, [&](const std::pair<std::string, std::vector<std::string>>& item)
                             -> Outcome<std::pair<std::string, std::vector<std::string>>> {
    auto joined = locations.join(folder, item.first);
    if (!joined) return failure::reject(std::move(joined.error()));
    return std::pair(std::move(*joined), item.second);
  });
}

// Each row's lambda holds its own copy of the runner, since the rows outlive this call. The
// readers listed after a lambda fill its parameters by position: "paneId" goes to `side`, "tabId"
// to `tab_id`. Two neighbours of the same type, such as the two text lists, can be swapped without
// a compile error, so change both orders together.
std::vector<CommandRow> tag_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"tag_items", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, tags::Tags& tags, PaneSide side,
                                               std::string tab_id, std::vector<std::string> names,
                                               std::vector<std::string> wanted) {
                    return tag_items(blocking_pool, backend, tags, side, tab_id, names, wanted);
                  }, state<state::Backend>(), state<tags::Tags>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text_list("tags"))});
  rows.push_back({"load_tags", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, tags::Tags& tags, std::string path) {
                    return load_tags(blocking_pool, backend, tags, path);
                  }, state<state::Backend>(), state<tags::Tags>(), text("path"))});
  // Takes the tag store alone, with no backend, because the counts are not tied to a folder or
  // tab.
  rows.push_back({"list_all_tags", RunKind::task, bind_command([blocking_pool](tags::Tags& tags) {
                    return list_all_tags(blocking_pool, tags);
                  }, state<tags::Tags>())});
  return rows;
}

}  // namespace commands
