#include "commands/files/frame.h"

#include <algorithm>

#include "commands/files/files.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "operations/undo.h"
#include "operations/writing_run.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "state/undo_history.h"

namespace commands::files {

std::string curly_quoted(std::string_view text) { return "\u201C" + std::string(text) + "\u201D"; }

Outcome<void> require_write(state::Backend& backend, const std::string& location) {
  if (!backend.router->capabilities(location).write) return reject(std::string(operations::kLocationReadOnly));
  return {};
}

Outcome<std::string> writable_tab_folder(state::Backend& backend, operations::RecordedChange& change,
                                         state::PaneSide side, const std::string& tab_id, const std::string& label) {
  auto location = tab_location(backend, side, tab_id);
  if (!location) return tl::unexpected(std::move(location.error()));
  change.describe(label, *location, {});
  if (auto writable = require_write(backend, *location); !writable) return tl::unexpected(writable.error());
  return location;
}

Outcome<std::string> join_name(state::Backend& backend, const std::string& folder, const std::string& name) {
  auto joined = backend.router->join(folder, name);
  if (!joined) return reject(std::move(joined.error()));
  return std::move(*joined);
}

void record_created(state::Backend& backend, runtime::ElasticPool& pool, std::string label, const std::vector<std::string>& paths) {
  // A created folder is captured with its tree, whose listings may wait on a slow mount: an elastic pool.
  auto groups = operations::capture_created(backend.router, paths, pool);
  state::push_undo(backend, std::move(label), std::move(groups));
}

std::vector<std::string> parents_of(state::Backend& backend, const std::vector<vfs::FileMeta>& entries) {
  std::vector<std::string> parents;
  for (const vfs::FileMeta& entry : entries) {
    auto parent = backend.router->breadcrumb_parent(entry.path);
    if (parent && std::find(parents.begin(), parents.end(), *parent) == parents.end()) {
      parents.push_back(std::move(*parent));
    }
  }
  return parents;
}

}  // namespace commands::files
