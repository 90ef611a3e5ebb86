/*
 * Runs searches below a folder and builds the index that index searches read. Both commands work
 * on the tab's location or a given root, register the operation under the caller's id, and name
 * the index through `snapshot_root`, so a later search of the same folder finds what was built. A
 * search sends progress as events while it runs and answers with the progress the run returns; a
 * build walks the folder and saves a snapshot only when the walk is complete.
 */
#include "commands/search_commands.h"

#include <chrono>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "analysis/walk_limited.h"
#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/tab_helpers.h"
#include "failure/failure.h"
#include "location/location.h"
#include "router/location_errors.h"
#include "router/router.h"
#include "search/results.h"
#include "search/stream.h"
#include "tags/tags.h"

namespace commands {
namespace {

std::int64_t unix_time_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives 0; a negative number would turn into a huge one when the index
  // build casts it to unsigned.
  return millis < 0 ? 0 : millis;
}

/// The tag a search's text names after "tag:" (any case), trimmed; none for a text that names no tag.
std::optional<std::string> tag_of(std::string_view text) {
  constexpr std::string_view kTagPrefix = "tag:";
  const std::string_view trimmed = base::trim_white_space(text);
  if (trimmed.size() < kTagPrefix.size() || base::ascii_lower(trimmed.substr(0, kTagPrefix.size())) != kTagPrefix) {
    return std::nullopt;
  }
  // The text " TAG: work " gives "work". A bare "tag:" gives an empty tag, not none, so it is
  // still handled as a tag search.
  return std::string(base::trim_white_space(trimmed.substr(kTagPrefix.size())));
}

/// The folder a command works on: `root` resolved when given, else the tab's location.
Outcome<std::string> chosen_folder(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                         const std::optional<std::string>& root) {
  if (!root) return tab_location(backend, side, tab_id);
  auto resolved = backend.router->resolve(*root);
  if (!resolved) return failure::reject(std::move(resolved.error()));
  return std::move(*resolved);
}

}  // namespace

// A location that already has the local scheme is kept as it is; an absolute local path is turned
// into its location form, and anything else fails with the local-only message. Loading and writing
// an index must both use this result, or a saved index would not be found.
base::Result<std::string> snapshot_root(const std::string& location) {
  if (location::local_scheme_path(location)) return location;
  const std::optional<std::string_view> path = location::local_path_of(location);
  if (!path || !location::is_absolute_local_path(*path)) {
    return base::fail(std::string(search_index::kLocalOnlyMessage));
  }
  return location::local_location_of(*path);
}

Outcome<JsonText> search_stream(state::Backend& backend, search::Searches& searches,
                                      operations::ActiveOperations& operations, const operations::EventSink& events,
                                      const search_index::Indexes& indexes, tags::Tags& tags, runtime::ElasticPool& pool,
                                      state::PaneSide side, const std::string& tab_id, search::Query query,
                                      const std::string& op_id, std::optional<bool> fresh) {
  // The tab is looked up first, also when the query names its own root.
  auto location = tab_location(backend, side, tab_id);
  if (!location) return tl::unexpected(std::move(location.error()));
  // With no root in the query this gives the tab's location again; otherwise the query's root is
  // resolved and used in its place.
  auto root = chosen_folder(backend, side, tab_id, query.root);
  if (!root) return tl::unexpected(std::move(root.error()));
  search::SearchRequest request;
  if (std::optional<std::string> tag = tag_of(query.text)) {
    // Tags are kept by the items' paths on this computer; an item of any other location carries none.
    auto tagged = tags.paths_tagged(*tag);
    if (!tagged) return failure::reject(std::move(tagged.error()));
    // The set is held by a shared pointer to const, so copies of this function share one set and
    // can read it from several threads. It is fixed here, so a later tag change does not reach
    // this search.
    request.tagged = [paths = std::make_shared<const std::set<std::string>>(std::move(*tagged))](const vfs::FileMeta& entry) {
      const std::optional<std::string_view> path = location::local_path_of(entry.path);
      return path && paths->contains(std::string(*path));
    };
  }
  // The registration is kept in a local until the function returns, because the search below works
  // with its control.
  auto registration = operations.register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));

  request.fresh = fresh.value_or(false);
  // The index is read only when needed: a search that can reuse an earlier run for this tab, root
  // and query skips it, while `fresh` forces the load. A load that fails rejects the search before
  // it starts. `query` is still read here, so it may be moved into the request only afterwards.
  if (query.engine == "index" &&
      (request.fresh || !search::find_reusable_run(searches.runs, tab_id, *root, query))) {
    auto snapshot_of = snapshot_root(*root);
    if (!snapshot_of) return failure::reject(std::move(snapshot_of.error()));
    auto snapshot = indexes.load(*snapshot_of);
    if (!snapshot) return failure::reject(std::move(snapshot.error()));
    request.snapshot = std::move(*snapshot);
  }
  request.op_id = op_id;
  request.tab_id = tab_id;
  // Copied, not moved, since a failed run is classified against this root below.
  request.root = *root;
  request.query = std::move(query);
  request.location = backend.router;
  request.control = registration->control();
  request.now_ms = unix_time_millis();
  auto progress = search::run_search(searches, std::move(request), pool, [&events](const search::SearchProgress& sent) {
    // An event that cannot be sent is dropped; the search goes on.
    if (events.emit) events.emit(search::kSearchResultsEvent, search::serialize_search_progress(sent));
  });
  if (!progress) return tl::unexpected(router::classify_location_error(*backend.router, *root,
                                                                       failure::failure_from_error(std::move(progress.error()))));
  return JsonText{search::serialize_search_progress(*progress)};
}

Outcome<std::uint64_t> build_search_index(state::Backend& backend, operations::ActiveOperations& operations,
                                                const search_index::Indexes& indexes, runtime::ElasticPool& pool,
                                                state::PaneSide side, const std::string& tab_id,
                                                const std::optional<std::string>& root, const std::string& op_id) {
  auto folder = chosen_folder(backend, side, tab_id, root);
  if (!folder) return tl::unexpected(std::move(folder.error()));
  auto registration = operations.register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  auto snapshot_of = snapshot_root(*folder);
  if (!snapshot_of) return failure::reject(std::move(snapshot_of.error()));

  // The walk uses the folder as it was chosen, while the snapshot is named by its `snapshot_root`
  // form. A folder elsewhere was rejected above, before any time is spent on walking it.
  analysis::WalkedTree tree = analysis::walk_limited(pool, backend.router, *folder, registration->control());
  // A walk that did not complete writes nothing, because a partial index would hide files from
  // later searches. The errors are joined for the message: "a" and "b" become "a; b".
  if (tree.status != analysis::kWalkComplete) {
    std::string joined;
    for (const std::string& error : tree.errors) {
      if (!joined.empty()) joined += "; ";
      joined += error;
    }
    return failure::reject(base::ErrorKind::other, "Index was not saved: " + tree.status + " " + joined);
  }
  search_index::Snapshot snapshot;
  snapshot.root = *snapshot_of;
  snapshot.created = static_cast<std::uint64_t>(unix_time_millis());
  snapshot.entries.reserve(tree.entries.size());
  // Each entry's file and parts are moved out, so the entries of `tree` must not be used after
  // this loop.
  for (analysis::WalkedEntry& entry : tree.entries) {
    snapshot.entries.push_back(search_index::Entry{std::move(entry.file), std::move(entry.parts)});
  }
  const std::uint64_t count = snapshot.entries.size();
  if (auto written = search_index::write_snapshot(search_index::snapshot_path(indexes.folder(), *snapshot_of), snapshot);
      !written) {
    return failure::reject(std::move(written.error()));
  }
  return count;
}

// Each row lists its argument readers in the order of the lambda's parameters. A missing `fresh`
// counts as false, and a missing `root` means the tab's location. Both lambdas refer to `pool`,
// which has to outlive the rows.
std::vector<CommandRow> search_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  using search::Searches;
  using search_index::Indexes;
  using state::Backend;
  std::vector<CommandRow> rows;
  rows.push_back({"search_stream", RunKind::task,
                  bind_command([&pool](Backend& backend, Searches& searches, ActiveOperations& operations,
                                       EventSink& events, Indexes& indexes, tags::Tags& tags, PaneSide side,
                                       std::string tab_id, search::Query query, std::string op_id,
                                       std::optional<bool> fresh) {
                    return search_stream(backend, searches, operations, events, indexes, tags, pool, side, tab_id,
                                         std::move(query), op_id, fresh);
                  }, state<Backend>(), state<Searches>(), state<ActiveOperations>(), state<EventSink>(),
                  state<Indexes>(), state<tags::Tags>(), pane("paneId"), text("tabId"), strict_record<search::Query>("query"),
                  text("opId"), optional(flag("fresh")))});
  rows.push_back({"build_search_index", RunKind::task,
                  bind_command([&pool](Backend& backend, ActiveOperations& operations, Indexes& indexes,
                                       PaneSide side, std::string tab_id, std::optional<std::string> root,
                                       std::string op_id) {
                    return build_search_index(backend, operations, indexes, pool, side, tab_id, root, op_id);
                  }, state<Backend>(), state<ActiveOperations>(), state<Indexes>(), pane("paneId"), text("tabId"),
                  optional(text("root")), text("opId"))});
  return rows;
}

}  // namespace commands
