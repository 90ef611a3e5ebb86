/*
 * Keeps named search queries and named collections of file locations, and opens a collection as if
 * its files were search results. Saving and removing edit the library inside LibraryStore::change,
 * while loading and opening read it from the store's path. A collection holds only locations, so
 * opening one reads each file's details anew and records every hit under a fresh operation id for
 * the tab. All three commands do their work on the blocking pool.
 */
#include "commands/library_commands.h"

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "base/json_read.h"
#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/tab_helpers.h"
#include "library/library.h"
#include "router/router.h"
#include "search/results.h"
#include "search/running.h"
#include "state/backend.h"

namespace commands {
namespace {

using library::Library;
using library::LibraryStore;

// Counts bytes, not characters: in UTF-8 sixty "é" fill the limit and one more is refused. The
// messages below spell out all three limits as text, so a changed number has to be changed there
// too.
constexpr std::size_t kMostNameBytes = 120;
constexpr std::size_t kMostItems = 200;
constexpr std::size_t kMostEntries = 10'000;

Read<search::Query> read_query(const nlohmann::json& value) {
  auto query = base::read_parsed_json<search::Query>(value);
  if (!query) return tl::unexpected(std::move(query.error().message));
  return std::move(*query);
}

// Which fields matter depends on the request: query is read only when saving a "query", and side,
// tab_id and names only when saving a "collection". A removal uses just kind and name.
struct SaveRequest {
  std::string kind;
  std::string name;
  std::optional<search::Query> query;
  PaneSide side;
  std::string tab_id;
  std::vector<std::string> names;
  bool remove = false;
};

Outcome<JsonText> save_item(state::Backend& backend, LibraryStore& store, SaveRequest request) {
  // The name comes first, before the lock and any file access.
  const std::string name(base::trim_white_space(request.name));
  // The check sees the trimmed name, so a name of spaces alone counts as empty. Saving and
  // removing share the trimmed form, so " Work " and "Work" mean the same item.
  if (name.empty() || name.size() > kMostNameBytes) return failure::reject(base::ErrorKind::invalid_input, "Use a name between 1 and 120 bytes");
  // Carries a failed selection out of the callback below, which can return only a base::Status and
  // would otherwise reduce the failure to its message.
  std::optional<failure::Failure> refused;
  auto changed = store.change([&](Library& library) -> base::Status {
    if (request.kind == "query") {
      if (request.remove) {
        // Erasing a name that is not there is no error; the answer is then simply the library
        // without it.
        library.queries.erase(name);
      } else if (!request.query) {
        return base::fail("Missing query");
      } else {
        library.queries.insert_or_assign(name, std::move(*request.query));
      }
    } else if (request.kind == "collection") {
      if (request.remove) {
        library.collections.erase(name);
      } else {
        // The store's lock and guard first, then the navigation lock inside the resolution.
        auto selection = resolve_selection(backend, request.side, request.tab_id, request.names);
        if (!selection) {
          refused = std::move(selection.error());
          return base::fail(refused->message);
        }
        if (selection->entries.size() > kMostEntries) return base::fail("Collections are limited to 10000 entries");
        std::vector<std::string> locations;
        locations.reserve(selection->entries.size());
        // Only the paths are stored. Sizes and other details would go stale, and open reads them
        // again.
        for (const vfs::FileMeta& entry : selection->entries) locations.push_back(entry.path);
        library.collections.insert_or_assign(name, std::move(locations));
      }
    } else {
      return base::fail("Unknown library item");
    }
    // Checked after the edit, so that replacing an item costs nothing: at 200 items an overwrite
    // stays at 200 and passes, while a new name makes 201 and fails. A query and a collection of
    // the same name count as two.
    if (library.queries.size() + library.collections.size() > kMostItems) {
      return base::fail("Library is limited to 200 items");
    }
    return {};
  });
  // Must come before the test of changed, which has failed as well in this case but holds only the
  // message.
  if (refused) return tl::unexpected(std::move(*refused));
  if (!changed) return failure::reject(std::move(changed.error()));
  return JsonText{library::answer_json(*changed)};
}

Outcome<JsonText> open(state::Backend& backend, search::Searches& searches, const LibraryStore& store,
                       const std::string& name, PaneSide side, const std::string& tab_id) {
  // Only the tab's existence matters here, so the location is dropped. Checking it first means an
  // unknown tab is refused before the library is read.
  if (auto tab = tab_location(backend, side, tab_id); !tab) return tl::unexpected(std::move(tab.error()));
  auto library = library::load(store.path());
  if (!library) return failure::reject(std::move(library.error()));
  auto found = library->collections.find(name);
  if (found == library->collections.end()) return failure::reject(base::ErrorKind::not_found, "Collection no longer exists");
  const auto since_1970 = std::chrono::duration_cast<std::chrono::nanoseconds>(
                              std::chrono::system_clock::now().time_since_epoch())
                              .count();
  if (since_1970 < 0) return failure::reject(base::ErrorKind::other, "the system clock is set before 1970");
  // The time in nanoseconds sets this opening apart from earlier ones: a clock 1.5 seconds past
  // 1970 gives collection-1500000000.
  const std::string op_id = "collection-" + std::to_string(since_1970);
  // Ties the id to the tab before the loop records hits under the same pair.
  searches.results->register_tab(tab_id, op_id);
  std::vector<search::SearchHit> hits;
  const std::vector<std::string>& locations = found->second;
  // Applies the saving limit again, because the list comes from a file and may be longer; entries
  // past 10,000 are left out. The first location that cannot be read ends the call with its error,
  // so no partial list is answered.
  for (std::size_t i = 0; i < locations.size() && i < kMostEntries; ++i) {
    auto meta = backend.router->stat(locations[i]);
    if (!meta) return failure::reject(std::move(meta.error()));
    auto parent = backend.router->parent(locations[i]);
    if (!parent) return failure::reject(std::move(parent.error()));
    search::SearchHit hit;
    hit.file = std::move(*meta);
    // A location without a parent gets an empty text rather than an error.
    hit.parent = parent->value_or(std::string());
    hit.reference = search::hit_reference(op_id, i);
    // Records the same reference and details that the answer carries, and has to run before the
    // hit is moved into the list.
    searches.results->record_hit(tab_id, op_id, hit.reference, hit.file);
    hits.push_back(std::move(hit));
  }
  return JsonText{search::serialize_hits(hits)};
}

}  // namespace

std::vector<CommandRow> library_commands(TaskRunner blocking_pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"load_library", RunKind::task, bind_command([blocking_pool](LibraryStore& store) {
                    return run_blocking<JsonText>(blocking_pool, [&store]() -> base::Result<JsonText> {
                      auto library = library::load(store.path());
                      if (!library) return base::fail(std::move(library.error()));
                      return JsonText{library::answer_json(*library)};
                    });
                  }, state<LibraryStore>())});
  // The query is optional because collections and removals have none; save_item itself refuses a
  // "query" save without one. The answer is the whole library after the change, in the same form
  // that load_library gives.
  rows.push_back({"save_library_item", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, LibraryStore& store, std::string kind,
                                               std::string name, std::optional<search::Query> query, PaneSide side,
                                               std::string tab_id, std::vector<std::string> names, bool remove) {
                    SaveRequest request{std::move(kind), std::move(name), std::move(query), side,
                                        std::move(tab_id), std::move(names), remove};
                    return run_blocking<JsonText>(blocking_pool, [&backend, &store, request = std::move(request)] {
                      return save_item(backend, store, std::move(request));
                    });
                  }, state<state::Backend>(), state<LibraryStore>(), text("kind"), text("name"),
                  optional(record("query", read_query)), pane("paneId"), text("tabId"), text_list("fileNames"),
                  flag("remove"))});
  rows.push_back({"open_collection", RunKind::task,
                  bind_command([blocking_pool](state::Backend& backend, search::Searches& searches,
                                               LibraryStore& store, std::string name, PaneSide side,
                                               std::string tab_id) {
                    return run_blocking<JsonText>(blocking_pool, [&, name = std::move(name), tab_id = std::move(tab_id)] {
                      return open(backend, searches, store, name, side, tab_id);
                    });
                  }, state<state::Backend>(), state<search::Searches>(), state<LibraryStore>(), text("name"),
                  pane("paneId"), text("tabId"))});
  return rows;
}

}  // namespace commands
