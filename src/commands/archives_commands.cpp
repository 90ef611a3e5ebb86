#include "commands/archives_commands.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <strings.h>
#include <utility>

#include "archive/build.h"
#include "archivefs/extraction.h"
#include "archivefs/kinds.h"
#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/workflow.h"
#include "location/location.h"
#include "operations/snapshot.h"
#include "router/router.h"
#include "vfs/pause_point.h"

namespace commands {
namespace {

constexpr std::string_view kExtracting = "Extracting archives";

std::string not_an_archive(const std::string& name) { return "\u201c" + name + "\u201d is not a supported archive"; }

/// What placing one unpacked archive gave: the locations moved into place, in order, and at most two texts:
/// the failure that stopped the moves, then the failure to remove the temporary folder.
struct Placed {
  std::vector<std::string> moved;
  std::vector<std::string> errors;
};

/// Moves the unpacked items into `target` (mode "folder": the payload itself under `folder_name`; mode
/// "here": each entry of the payload, by name), each under the first free name, by renames that never
/// overwrite; then removes the temporary folder with whatever is left in it.
Placed move_into_place(router::Router& router, const std::string& target, operations::OperationControl& control,
                       const std::optional<std::string>& folder_name, archivefs::extract::TemporaryFolder& temporary) {
  Placed placed;
  const std::string payload = temporary.payload_path();
  std::vector<std::pair<std::string, std::string>> moves;  // (item location, name)
  if (folder_name) {
    moves.emplace_back(payload, *folder_name);
  } else if (auto listed = router.list_dir(payload); !listed) {
    placed.errors.push_back(listed.error().message);
  } else {
    for (const vfs::FileMeta& entry : *listed) {
      if (!base::is_valid_utf8(entry.name)) {
        placed.errors.push_back("Invalid member name");
        moves.clear();
        break;
      }
      moves.emplace_back(entry.path, entry.name);
    }
    std::sort(moves.begin(), moves.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  }
  for (const auto& [item, name] : moves) {
    auto step = [&]() -> base::Result<std::string> {
      if (auto go_on = vfs::pause_point(control); !go_on) return base::fail(std::move(go_on.error()));
      auto free = router.free_name(target, name);
      if (!free) return base::fail(std::move(free.error()));
      auto destination = router.join(target, *free);
      if (!destination) return base::fail(std::move(destination.error()));
      if (auto renamed = router.rename(item, *destination); !renamed) return base::fail(std::move(renamed.error()));
      return std::move(*destination);
    }();
    if (!step) {
      placed.errors.push_back(step.error().message);
      break;
    }
    placed.moved.push_back(std::move(*step));
  }
  if (auto removed = temporary.remove(); !removed) placed.errors.push_back(removed.error().message);
  return placed;
}

/// The checked request, before registration.
struct ExtractPlan {
  std::string tab_location;
  std::vector<vfs::FileMeta> archives;
  std::optional<std::string> destination;  ///< the destination location, when given
  std::vector<std::string> refresh;
};

Outcome<ExtractPlan> plan_extraction(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                           const std::vector<std::string>& names, const std::string& mode,
                                           const std::optional<std::string>& destination) {
  if (mode != "here" && mode != "folder") return failure::reject("Unknown extraction method");
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject("Select archives to extract");
  router::Router& router = *backend.router;
  for (const vfs::FileMeta& entry : selection->entries) {
    auto local = router::require_local_path(entry.path, kExtracting);
    if (!local) return tl::unexpected(std::move(local.error()));
    if (entry.is_dir || entry.is_symlink || !archivefs::archive_kind_from_name(*local)) {
      return failure::reject(not_an_archive(entry.name));
    }
  }
  ExtractPlan plan{selection->location, std::move(selection->entries), std::nullopt, {}};
  if (destination) {
    auto resolved = router.resolve(*destination);
    if (!resolved) return failure::reject(std::move(resolved.error()));
    if (auto local = router::require_local_path(*resolved, kExtracting); !local) {
      return tl::unexpected(std::move(local.error()));
    }
    if (!router.capabilities(*resolved).write) return failure::reject(std::string(workflow::kLocationReadOnly));
    auto meta = router.stat(*resolved);
    if (!meta) return failure::reject(std::move(meta.error()));
    if (!meta->is_dir || meta->is_symlink) return failure::reject("Choose an existing destination folder");
    plan.destination = *resolved;
    plan.refresh.push_back(*resolved);
  } else {
    for (const vfs::FileMeta& entry : plan.archives) {
      if (auto parent = router.breadcrumb_parent(entry.path)) plan.refresh.push_back(*parent);
    }
  }
  return plan;
}

/// Unpacks and places one archive; answers the message that ended it before placing, if any.
std::optional<std::string> extract_one(const ArchiveServices& services, workflow::RunningOperation& running,
                                       workflow::OperationOutputs& outputs, const ExtractPlan& plan,
                                       const vfs::FileMeta& archive, bool folder_mode) {
  router::Router& router = *services.backend->router;
  operations::OperationControl& control = running.control();
  std::optional<std::string> target = plan.destination;
  if (!target) target = router.breadcrumb_parent(archive.path);
  if (!target) return "Invalid archive location";
  if (!router.capabilities(*target).write) return std::string(workflow::kLocationReadOnly);
  auto target_path = router::require_local_path(*target, kExtracting);
  if (!target_path) return target_path.error().message;
  auto archive_path = router::require_local_path(archive.path, kExtracting);
  if (!archive_path) return archive_path.error().message;

  // The unpacking ends before `running` does, so a share that does not own the block is enough.
  const std::shared_ptr<operations::OperationControl> share(std::shared_ptr<void>(), &control);
  auto unpacked = archivefs::extract::extract_to_temporary(*archive_path, *target_path, share);
  if (!unpacked) return unpacked.error().message;

  std::optional<workflow::WriteSlot> slot = workflow::wait_for_turn(running);
  if (!slot) {
    if (auto removed = unpacked->remove(); !removed) return "cancelled; " + removed.error().message;
    return std::string(base::kCancelledMessage);
  }
  const operations::EntrySnapshot listed{archive, std::nullopt};
  if (auto same = operations::verify_unchanged(listed, services.backend->router, archive.path, *services.pool);
      !same) {
    std::string message = same.error().message;
    if (auto removed = unpacked->remove(); !removed) message += "; " + removed.error().message;
    return message;
  }
  const std::optional<std::string> folder_name =
      folder_mode ? std::optional(archivefs::extract::extract_folder_name(archive.name)) : std::nullopt;
  Placed placed = move_into_place(router, *target, control, folder_name, *unpacked);
  for (const std::string& moved : placed.moved) {
    workflow::record_output(outputs, services.backend->router, moved, *services.pool);
  }
  for (const std::string& error : placed.errors) {
    if (control.is_cancelled() && error == base::kCancelledMessage) continue;
    workflow::push_operation_error(outputs, archive.name, error);
  }
  return std::nullopt;
}

/// "policy": one of the five conflict choices by name; anything else is refused by the argument reader.
struct ConflictChoiceReader {
  Read<operations::ConflictChoice> operator()(const nlohmann::json& value, const CallContext&) const {
    using operations::ConflictChoice;
    static constexpr std::pair<std::string_view, ConflictChoice> kChoices[] = {
        {"error", ConflictChoice::error},     {"skip", ConflictChoice::skip},   {"keep_both", ConflictChoice::keep_both},
        {"replace", ConflictChoice::replace}, {"merge", ConflictChoice::merge}};
    if (value.is_string()) {
      for (const auto& [name, choice] : kChoices) {
        if (value.get_ref<const std::string&>() == name) return choice;
      }
    }
    return tl::unexpected<std::string>(R"(expected "error", "skip", "keep_both", "replace" or "merge")");
  }
};

/// `location` in the form its breadcrumb trail gives, the form `record_output` compares parents in.
std::string crumb_form(const router::Router& router, const std::string& location) {
  const std::vector<vfs::Crumb> crumbs = router.breadcrumbs(location);
  return crumbs.empty() ? location : crumbs.back().path;
}

std::optional<std::string_view> password_view(const std::optional<std::string>& password) {
  return password ? std::optional<std::string_view>(*password) : std::nullopt;
}

/// A share of the running operation's block that does not own it: every build ends before the operation.
std::shared_ptr<vfs::OperationControl> control_share(workflow::RunningOperation& running) {
  return std::shared_ptr<vfs::OperationControl>(std::shared_ptr<void>(), &running.control());
}

/// The archive of one selected folder beside it; the message that ended it otherwise.
base::Result<std::optional<std::string>> compress_one(const ArchiveServices& services,
                                                      workflow::RunningOperation& running,
                                                      workflow::OperationOutputs& outputs, const vfs::FileMeta& folder,
                                                      const std::string& format,
                                                      const std::optional<std::string>& password) {
  router::Router& router = *services.backend->router;
  const std::optional<std::string> parent = router.breadcrumb_parent(folder.path);
  if (!parent) return base::fail(base::ErrorKind::invalid_input, "A root folder cannot be compressed");
  if (!router.capabilities(*parent).write) {
    return base::fail(base::ErrorKind::permission, std::string(workflow::kLocationReadOnly));
  }
  auto name = router.free_name(*parent, folder.name + "." + format);
  if (!name) return base::fail(std::move(name.error()));
  auto target = router.join(*parent, *name);
  if (!target) return base::fail(std::move(target.error()));
  auto built = archive::build_archive(services.backend->router, archive::ArchiveRequest{{folder}, *target, format, password_view(password)},
                                      control_share(running), *services.pool);
  if (!built) return base::fail(std::move(built.error()));
  workflow::record_output(outputs, services.backend->router, *target, *services.pool);
  return std::move(*built);
}

}  // namespace

Outcome<OperationOutcome> extract_archives(const ArchiveServices& services, state::PaneSide side,
                                                 const std::string& tab_id, const std::vector<std::string>& names,
                                                 const std::string& mode, const std::optional<std::string>& destination,
                                                 const std::string& op_id) {
  state::Backend& backend = *services.backend;
  auto plan = plan_extraction(backend, side, tab_id, names, mode, destination);
  if (!plan) return tl::unexpected(std::move(plan.error()));
  std::vector<std::string> archive_names;
  for (const vfs::FileMeta& archive : plan->archives) archive_names.push_back(archive.name);
  const std::string label = workflow::operation_label("Extracting", archive_names, "archives");

  auto registration = services.operations->register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  workflow::RunningOperation running =
      workflow::start_operation_progress(services.emit, services.backend, std::move(*registration), label);
  operations::OperationControl& control = running.control();
  workflow::OperationOutputs outputs;
  outputs.destination = plan->tab_location;
  outputs.refresh_paths = plan->refresh;
  for (const vfs::FileMeta& archive : plan->archives) {
    if (control.is_cancelled()) break;
    control.set_current(archive.name);
    auto ended = extract_one(services, running, outputs, *plan, archive, mode == "folder");
    if (!ended) continue;
    const bool mentions_temporary = base::ascii_lower(*ended).find("temporary folder") != std::string::npos;
    if (control.is_cancelled() && !mentions_temporary) continue;
    if (!control.is_cancelled()) control.failed.fetch_add(1);
    workflow::push_operation_error(outputs, archive.name, *ended);
  }
  running.finish_progress();
  if (outputs.output_count > 0) workflow::push_operation_undo("Extract archives", outputs, backend);
  return workflow::finish_operation(outputs, backend, *services.pool);
}

Outcome<OperationOutcome> create_archive(const ArchiveServices& services, state::PaneSide side,
                                         const std::string& tab_id, const std::vector<std::string>& names,
                                         const std::string& name, const std::string& format,
                                         operations::ConflictChoice policy, const std::optional<std::string>& password,
                                         const std::string& op_id) {
  state::Backend& backend = *services.backend;
  router::Router& router = *backend.router;
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (!router.capabilities(selection->location).write) return failure::reject(std::string(workflow::kLocationReadOnly));
  if (selection->entries.empty()) return failure::reject("Select entries to archive");
  std::string final_name = name;
  auto target = router.join(selection->location, final_name);
  if (!target) return failure::reject(std::move(target.error()));
  if (router.exists(*target)) {
    if (policy != operations::ConflictChoice::keep_both) return failure::reject("Archive name already exists");
    auto free = router.free_name(selection->location, name);
    if (!free) return failure::reject(std::move(free.error()));
    final_name = std::move(*free);
    target = router.join(selection->location, final_name);
    if (!target) return failure::reject(std::move(target.error()));
  }

  auto registration = services.operations->register_operation(op_id);
  if (!registration) return failure::reject(std::move(registration.error()));
  workflow::RunningOperation running =
      workflow::start_operation_progress(services.emit, services.backend, std::move(*registration), "Creating " + final_name);
  std::optional<workflow::WriteSlot> slot = workflow::wait_for_turn(running);
  if (!slot) {
    running.finish_progress();
    return failure::reject(base::cancelled().value());
  }
  auto built = archive::build_archive(services.backend->router, archive::ArchiveRequest{selection->entries, *target, format, password_view(password)},
                                      control_share(running), *services.pool);
  running.finish_progress();
  workflow::OperationOutputs outputs;
  outputs.destination = crumb_form(router, selection->location);
  outputs.refresh_paths = {*target};
  if (built && router.exists(*target)) {
    workflow::record_output(outputs, services.backend->router, *target, *services.pool);
    workflow::push_operation_undo("Create archive " + final_name, outputs, backend);
  }
  slot.reset();
  if (!built) return failure::reject(std::move(built.error()));
  if (*built) outputs.errors.push_back(std::move(**built));
  return workflow::finish_operation(outputs, backend, *services.pool);
}

Outcome<OperationOutcome> compress_folders(const ArchiveServices& services, state::PaneSide side,
                                           const std::string& tab_id, const std::vector<std::string>& names,
                                           const std::string& format, const std::optional<std::string>& password,
                                           const std::string& op_id) {
  state::Backend& backend = *services.backend;
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject("Select folders to compress");
  std::vector<std::string> folder_names;
  for (const vfs::FileMeta& entry : selection->entries) {
    if (!entry.is_dir || entry.is_symlink) return failure::reject("\u201c" + entry.name + "\u201d is not a folder");
    folder_names.push_back(entry.name);
  }
  workflow::WritingOperation operation{services.backend, services.operations, services.emit, op_id,
                                       workflow::operation_label("Compressing", folder_names, "folders"),
                                       "Compress", "folders", {}, services.pool};
  operation.outputs.destination = crumb_form(*backend.router, selection->location);
  for (const vfs::FileMeta& entry : selection->entries) {
    if (auto parent = backend.router->breadcrumb_parent(entry.path)) operation.outputs.refresh_paths.push_back(*parent);
  }
  auto work = [&](workflow::RunningOperation& running, workflow::OperationOutputs& outputs) {
    operations::OperationControl& control = running.control();
    for (const vfs::FileMeta& folder : selection->entries) {
      if (control.is_cancelled()) break;
      control.set_current(folder.name);
      auto made = compress_one(services, running, outputs, folder, format, password);
      if (made) {
        if (*made) outputs.errors.push_back(std::move(**made));
        continue;
      }
      const std::string& message = made.error().message;
      if (control.is_cancelled()) {
        if (base::ascii_lower(message).find("temporary folder") != std::string::npos) {
          workflow::push_operation_error(outputs, folder.name, message);
        }
        continue;
      }
      control.failed.fetch_add(1);
      workflow::push_operation_error(outputs, folder.name, message);
    }
  };
  return workflow::run_writing_operation(std::move(operation), work);
}

std::vector<CommandRow> archives_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  std::vector<CommandRow> rows;
  rows.push_back({"extract_archives", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string mode, std::optional<std::string> destination,
                              std::string op_id) -> Outcome<JsonText> {
                        const ArchiveServices services{std::move(backend), &operations, sink.emit, &pool};
                        auto outcome = extract_archives(services, side, tab_id, names, mode, destination, op_id);
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), state<EventSink>(), pane("paneId"),
                      text("tabId"), text_list("fileNames"), text("mode"), optional(text("destination")),
                      text("opId"))});
  rows.push_back({"create_archive", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string name, std::string format, operations::ConflictChoice policy,
                              std::optional<std::string> password, std::string op_id) -> Outcome<JsonText> {
                        const ArchiveServices services{std::move(backend), &operations, sink.emit, &pool};
                        auto outcome =
                            create_archive(services, side, tab_id, names, name, format, policy, password, op_id);
                        if (password) explicit_bzero(password->data(), password->size());
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), state<EventSink>(),
                      pane("paneId"), text("tabId"), text_list("fileNames"), text("name"), text("format"),
                      Required<ConflictChoiceReader>{"policy", {}}, optional(text("password")), text("opId"))});
  rows.push_back({"compress_folders", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string format, std::optional<std::string> password,
                              std::string op_id) -> Outcome<JsonText> {
                        const ArchiveServices services{std::move(backend), &operations, sink.emit, &pool};
                        auto outcome = compress_folders(services, side, tab_id, names, format, password, op_id);
                        if (password) explicit_bzero(password->data(), password->size());
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(), state<EventSink>(),
                      pane("paneId"), text("tabId"), text_list("fileNames"), text("format"),
                      optional(text("password")), text("opId"))});
  return rows;
}

}  // namespace commands
