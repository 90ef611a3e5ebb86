/*
 * Totals the bytes, files and folders below one or more locations and answers them as JSON. Both
 * commands register a cancellable operation under the caller's id, let the router walk with that
 * operation's stop token, and share one conversion of the outcome to JSON. One of them first turns
 * a tab and entry names into locations, while the other takes its location as given. The
 * registration is held in a local until the function returns, so it spans the walks.
 */
#include "commands/size_commands.h"

#include <limits>
#include <utility>

#include "base/json_read.h"
#include "commands/arguments.h"
#include "commands/tab_helpers.h"
#include "failure/failure.h"
#include "router/router.h"

namespace vfs {

/// The wire form of a folder size: {"bytes","files","dirs","partial"}. Declared here, beside its one writer,
/// so that the records header of every location does not change with a reply of this command.
constexpr auto json_shape(const FolderSize*) {
  using base::json_member;
  // The parameter is unnamed and never read: its type alone selects this overload. The members are
  // listed in the order of the reply.
  return base::json_record<FolderSize>("FolderSize", base::JsonForms::object,
                                       json_member<&FolderSize::bytes>("bytes"),
                                       json_member<&FolderSize::files>("files"),
                                       json_member<&FolderSize::dirs>("dirs"),
                                       json_member<&FolderSize::partial>("partial"));
}

}  // namespace vfs

namespace commands {
namespace {

// Compares `b` with the room left above `a`, because the sum itself would wrap. With `a` five
// below the maximum and `b` = 10, the room is 5, so the result is the maximum; a plain addition
// would give 4.
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

Outcome<operations::OperationRegistration> register_reader(operations::ActiveOperations& operations,
                                                                 const std::string& op_id) {
  auto registration = operations.register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  // Ownership moves to the caller, which keeps the registration for as long as it walks.
  return std::move(*registration);
}

Outcome<JsonText> size_answer(Outcome<vfs::FolderSize> size) {
  if (!size) return tl::unexpected(std::move(size.error()));
  base::JsonWriter out;
  serialize_folder_size(out, *size);
  return JsonText{out.take()};
}

}  // namespace

void serialize_folder_size(base::JsonWriter& out, const vfs::FolderSize& size) { base::write_json_value(out, size); }

Outcome<vfs::FolderSize> measure(state::Backend& backend, operations::ActiveOperations& operations,
                                       runtime::WorkerPool& walk_pool, state::PaneSide side, const std::string& tab_id,
                                       const std::vector<std::string>& names, const std::string& op_id) {
  // The selection is resolved before the id is registered, so an unknown name fails without
  // registering anything. It holds copies of the entries, and the navigation lock is already
  // released when the walks begin.
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  std::vector<std::string> locations;
  for (const vfs::FileMeta& entry : selection->entries) locations.push_back(entry.path);
  // Any name that cannot be resolved has failed above, so the list is empty only when no names
  // were given.
  if (locations.empty()) locations.push_back(selection->location);

  auto registration = register_reader(operations, op_id);
  if (!registration) return tl::unexpected(std::move(registration.error()));
  // One token serves every walk, so a single cancel ends the current walk and the ones still to
  // come.
  const std::stop_token cancel = registration->control()->stop_token();
  vfs::FolderSize totals;
  for (const std::string& location : locations) {
    // A cancelled walk returns at once with what it counted, so the loop needs no test of its own.
    vfs::FolderSize size = backend.router->walk(location, walk_pool, cancel);
    totals.bytes = saturating_sum(totals.bytes, size.bytes);
    totals.files = saturating_sum(totals.files, size.files);
    totals.dirs = saturating_sum(totals.dirs, size.dirs);
    // One incomplete walk marks the whole total as partial, and later complete walks do not clear
    // it. A name given twice is walked and added twice.
    totals.partial = totals.partial || size.partial;
  }
  return totals;
}

Outcome<vfs::FolderSize> folder_size(state::Backend& backend, operations::ActiveOperations& operations,
                                           runtime::WorkerPool& walk_pool, const std::string& path,
                                           const std::string& op_id) {
  auto registration = register_reader(operations, op_id);
  if (!registration) return tl::unexpected(std::move(registration.error()));
  const auto& control = registration->control();
  vfs::FolderSize size = backend.router->walk(path, walk_pool, control->stop_token());
  // Tested after the walk because a stopped walk still returns a size, which would otherwise pass
  // for the full total.
  if (control->is_cancelled()) return failure::reject(base::cancelled().value());
  return size;
}

std::vector<CommandRow> size_commands(runtime::ElasticPool& walk_pool) {
  using operations::ActiveOperations;
  using state::Backend;
  std::vector<CommandRow> rows;
  // The pool is captured by reference, unlike the copied strings of a call, so it must outlive the
  // returned rows.
  rows.push_back({"measure", RunKind::task,
                  bind_command([&walk_pool](Backend& backend, ActiveOperations& operations, PaneSide side,
                                            std::string tab_id, std::vector<std::string> names, std::string op_id) {
                    return size_answer(measure(backend, operations, walk_pool, side, tab_id, names, op_id));
                  }, state<Backend>(), state<ActiveOperations>(), pane("paneId"), text("tabId"),
                  text_list("fileNames"), text("opId"))});
  rows.push_back({"folder_size", RunKind::task,
                  bind_command([&walk_pool](Backend& backend, ActiveOperations& operations, std::string path,
                                            std::string op_id) {
                    return size_answer(folder_size(backend, operations, walk_pool, path, op_id));
                  }, state<Backend>(), state<ActiveOperations>(), text("path"), text("opId"))});
  return rows;
}

}  // namespace commands
