/*
 * Turns requests to extract archives, build one archive from a selection, or compress folders
 * separately into recorded operations. A command handler packs the shared state into
 * ArchiveServices and calls a public function, which resolves the selected names and refuses what
 * cannot run. The work then goes through extract_planned, build_recorded or compress_recorded,
 * which fill a RunSpec, create the matching archive step and hand both to operations::run. A retry
 * enters at these same three functions, with the recorded step and its sources in place of a tab
 * selection. A password is only borrowed on the way down, so the handler's string must stay intact
 * until the run has returned.
 */
#include "commands/archives_commands.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <strings.h>
#include <utility>

#include "archive/build.h"
#include "archive/steps.h"
#include "archive_formats/kinds.h"
#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/transfers.h"
#include "location/location.h"
#include "operations/writing_run.h"
#include "router/resolve.h"
#include "router/router.h"
#include "transfer/write_journal.h"

namespace commands {
namespace {

// Handed to both local path checks in plan_extraction, so that the archives and a chosen
// destination are checked under the same wording.
constexpr std::string_view kExtracting = "Extracting archives";

// For an entry named notes.txt the message reads “notes.txt” is not a supported archive.
std::string not_an_archive(const std::string& name) { return "\u201c" + name + "\u201d is not a supported archive"; }

/// The checked request, before registration.
struct ExtractPlan {
  // The folder the selection was made in. It is kept even when another destination is chosen,
  // because the run's record and the retry step both carry it.
  std::string tab_location;
  // The resolved entries rather than the requested names; on a retry, the sources handed in by the
  // caller.
  std::vector<vfs::FileMeta> archives;
  std::optional<std::string> destination;  ///< the destination location, when given
  // The folders to list again afterwards: the chosen destination alone, or else the parent of each
  // archive. Parents are not merged, so three archives from one folder put its path here three
  // times.
  std::vector<std::string> refresh;
};

// Checks run from the cheapest to those that ask the router about the destination, and the first
// failure refuses the whole request, so one unsuitable entry keeps the other archives from being
// unpacked too. Nothing is registered or written here; recording the refusal is left to
// extract_archives.
Outcome<ExtractPlan> plan_extraction(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                           const std::vector<std::string>& names, const std::string& mode,
                                           const std::optional<std::string>& destination) {
  // The mode must be settled here, because extract_planned only compares it with "folder" and
  // would treat any other word as "here".
  if (mode != "here" && mode != "folder") return failure::reject(base::ErrorKind::invalid_input, "Unknown extraction method");
  auto selection = resolve_selection(backend, side, tab_id, names);
  // The selection already fails with a command failure, which is passed on as it is; the router
  // and location calls below give base errors, which failure::reject has to wrap.
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject(base::ErrorKind::invalid_input, "Select archives to extract");
  router::Router& router = *backend.router;
  for (const vfs::FileMeta& entry : selection->entries) {
    auto local = location::require_local_path(entry.path, kExtracting);
    if (!local) return failure::reject(std::move(local.error()));
    // The archive kind is judged by the name alone, without opening the file. Folders and links
    // are therefore refused first, since either may carry a name that looks like an archive's.
    if (entry.is_dir || entry.is_symlink || !archive_formats::archive_kind_from_name(*local)) {
      return failure::reject(base::ErrorKind::invalid_input, not_an_archive(entry.name));
    }
  }
  // The entries are moved out of the selection here, so the code below must read plan.archives;
  // selection->entries no longer holds them. The initialisers follow the field order of
  // ExtractPlan.
  ExtractPlan plan{selection->location, std::move(selection->entries), std::nullopt, {}};
  if (destination) {
    // From here on the resolved form is used, not the text of the request: the checks, the plan
    // and the refresh list all have to speak of the same location.
    auto resolved = router.destination_folder(*destination);
    if (!resolved) return failure::reject(std::move(resolved.error()));
    if (auto local = location::require_local_path(*resolved, kExtracting); !local) {
      return failure::reject(std::move(local.error()));
    }
    if (!router.capabilities(*resolved).write) return failure::reject(operations::location_read_only());
    auto meta = router.stat(*resolved);
    if (!meta) return failure::reject(std::move(meta.error()));
    // An entry reported as a link is refused even when it also counts as a folder, so the
    // destination has to be a real folder.
    if (!meta->is_dir || meta->is_symlink) return failure::reject(base::ErrorKind::not_found, "Choose an existing destination folder");
    plan.destination = *resolved;
    plan.refresh.push_back(*resolved);
  } else {
    for (const vfs::FileMeta& entry : plan.archives) {
      // An archive without a breadcrumb parent adds no refresh path; that does not stop the
      // extraction.
      if (auto parent = router.breadcrumb_parent(entry.path)) plan.refresh.push_back(*parent);
    }
  }
  return plan;
}

/// "policy": one of the five conflict choices by name; anything else is refused by the argument reader.
struct ConflictChoiceReader {
  // The match is exact and case-sensitive: "skip" gives ConflictChoice::skip, while "Skip", a
  // number or null falls through to the message that lists the accepted words.
  Read<operations::ConflictChoice> operator()(const nlohmann::json& value, const CallContext&) const {
    using operations::ConflictChoice;
    static constexpr std::pair<std::string_view, ConflictChoice> kChoices[] = {
        {"error", ConflictChoice::error},     {"skip", ConflictChoice::skip},   {"keep_both", ConflictChoice::keep_both},
        {"replace", ConflictChoice::replace}, {"merge", ConflictChoice::merge}};
    // The type is tested first because get_ref throws when the JSON value is not a string.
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
  // The last crumb stands for the location itself. When the router gives no trail, the location is
  // returned unchanged, so the caller still has a destination to record.
  const std::vector<vfs::Crumb> crumbs = router.breadcrumbs(location);
  return crumbs.empty() ? location : crumbs.back().path;
}

// The view borrows the caller's string and copies nothing, so that string must outlive the step
// built from the view. A missing password stays missing.
std::optional<std::string_view> password_view(const std::optional<std::string>& password) {
  return password ? std::optional<std::string_view>(*password) : std::nullopt;
}

/// What every build of these commands is handed: the router, the write journal, and whether a folder of
/// a location elsewhere makes files appear only once their writer is shut down (asked of its backend).
archive::BuildParts build_parts(const ArchiveServices& services) {
  // This is a reference to the shared pointer, but the lambda below captures by value and so holds
  // its own share of the router, which stays alive as long as the callback does.
  const std::shared_ptr<router::Router>& router = services.backend->router;
  archive::AppearsWhole appears_whole = [router](const std::string& folder) -> base::Result<bool> {
    auto backend = router::resolve_backend(*router, folder);
    // A folder whose backend cannot be resolved gives an error instead of a guessed yes or no,
    // leaving the decision to whoever asked.
    if (!backend) return base::fail(std::move(backend.error()));
    return backend->backend->writes_appear_on_shutdown();
  };
  // Only the router is shared; the journal and the pool go in as plain pointers, so both must
  // outlive the build that uses these parts.
  return {router, services.backend->write_journal.get(), std::move(appears_whole), services.pool};
}

/// The checked extraction under `op_id`, recorded in the history so that a retry unpacks the archives
/// that failed again with the same mode and destination.
Outcome<OperationOutcome> extract_planned(const ArchiveServices& services, const ExtractPlan& plan,
                                          const std::string& mode, const std::string& op_id) {
  // The label is made from the names of the checked entries, whereas a refusal in extract_archives
  // has only the requested names to go by.
  std::vector<std::string> archive_names;
  for (const vfs::FileMeta& archive : plan.archives) archive_names.push_back(archive.name);
  operations::RunSpec spec{
      .services = transfers::run_services(services),
      .op_id = op_id,
      .label = operations::operation_label("Extracting", archive_names, "archives"),
      .undo = std::string("Extract archives"),
      .retry = operations::ExtractionStep{mode, plan.destination, plan.tab_location},
      .sources = plan.archives,
      // Each archive waits for the write slot only to place what it unpacked.
      .turn = operations::TurnTaking::per_item,
      .counting = operations::ItemCounting::step,
  };
  // The record names the tab's folder; a destination chosen by the user reaches the run through
  // the step, the retry step and the refresh paths.
  spec.outputs.destination = plan.tab_location;
  spec.outputs.refresh_paths = plan.refresh;
  // The mode shrinks to a flag here: "folder" becomes true and "here" false. The retry step keeps
  // the word itself, so a retry passes through this line with the same result.
  archive::ExtractStep step(services.backend->router, plan.destination, mode == "folder",
                            services.backend->write_journal.get(), *services.pool);
  return answer_operation(operations::run(std::move(spec), step), *services.backend, *services.pool);
}

/// One archive of `entries` at `target` (its name `final_name`) under `op_id`, recorded in the history so
/// that a retry builds it again from the same entries. A build with a password is recorded without a way
/// back: the password is never kept. A build that fails is rejected with its error, its kind kept.
Outcome<OperationOutcome> build_recorded(const ArchiveServices& services, const std::string& location,
                                         const std::vector<vfs::FileMeta>& entries, const std::string& target,
                                         const std::string& final_name, const std::string& format,
                                         const std::optional<std::string>& password, const std::string& op_id) {
  state::Backend& backend = *services.backend;
  operations::RunSpec spec{
      .services = transfers::run_services(services),
      .op_id = op_id,
      .label = "Creating " + final_name,
      .undo = "Create archive " + final_name,
      .sources = entries,
      .counting = operations::ItemCounting::step,
      .messages = operations::ItemMessages::as_given,
  };
  // The target is the one left after any keep_both renaming, so a retry aims at the name this run
  // used and not at the one first asked for. With a password the field stays unset.
  if (!password) spec.retry = operations::ArchiveStep{target, format, location};
  spec.outputs.destination = crumb_form(*backend.router, location);
  spec.outputs.refresh_paths = {target};
  // The step holds a view into `password`, which is why it is created and run within this call,
  // while the caller's string is still there.
  archive::BuildStep step(build_parts(services), target, final_name, format, password_view(password));
  base::Result<operations::OperationEnd> end = operations::run(std::move(spec), step);
  // A run can end without an error and still not have worked. That case is answered as a
  // cancellation, since answer_operation would otherwise be handed an end for which no archive was
  // made. Real errors skip this line and keep their kind.
  if (end && !end->worked) return failure::reject(base::cancelled().value());
  return answer_operation(std::move(end), backend, *services.pool);
}

/// One archive beside each of `folders` under `op_id`, recorded so that a retry compresses the folders that
/// failed again; as `build_recorded`, a password leaves no way back.
Outcome<OperationOutcome> compress_recorded(const ArchiveServices& services, const std::string& location,
                                            const std::vector<vfs::FileMeta>& folders, const std::string& format,
                                            const std::optional<std::string>& password, const std::string& op_id) {
  state::Backend& backend = *services.backend;
  std::vector<std::string> folder_names;
  for (const vfs::FileMeta& entry : folders) folder_names.push_back(entry.name);
  operations::RunSpec spec{
      .services = transfers::run_services(services),
      .op_id = op_id,
      .label = operations::operation_label("Compressing", folder_names, "folders"),
      .undo = operations::CountedUndo{"Compress", "folders"},
      .sources = folders,
      .counting = operations::ItemCounting::step,
  };
  // No target is recorded, unlike for a single archive: the step gets just the format and works
  // from the folders themselves, so the sources of a retry are enough.
  if (!password) spec.retry = operations::CompressionStep{format, location};
  spec.outputs.destination = crumb_form(*backend.router, location);
  for (const vfs::FileMeta& entry : folders) {
    // The refresh list follows the folders' own parents, not the tab's location, because each
    // archive is placed beside its folder.
    if (auto parent = backend.router->breadcrumb_parent(entry.path)) spec.outputs.refresh_paths.push_back(*parent);
  }
  archive::CompressStep step(build_parts(services), format, password_view(password));
  return answer_operation(operations::run(std::move(spec), step), backend, *services.pool);
}

}  // namespace

// Planning and running are kept apart so that a retry can enter extract_planned with a plan of its
// own. Until the plan stands, no run exists under `op_id`.
Outcome<OperationOutcome> extract_archives(const ArchiveServices& services, state::PaneSide side,
                                                 const std::string& tab_id, const std::vector<std::string>& names,
                                                 const std::string& mode, const std::optional<std::string>& destination,
                                                 const std::string& op_id) {
  auto plan = plan_extraction(*services.backend, side, tab_id, names, mode, destination);
  if (!plan) {
    // A refused plan still goes to the history under `op_id`. The label uses the names as
    // requested, because the selection itself may be what failed, and the destination is the
    // unresolved text, or empty when none was given.
    return refuse_run(services.history, op_id, operations::operation_label("Extracting", names, "archives"),
                      destination.value_or(std::string()), std::move(plan.error()));
  }
  return extract_planned(services, *plan, mode, op_id);
}

// Settles the final name before anything runs: the location must be writable, the selection not
// empty and the target free, or freed by renaming. The label, the undo text and the target then
// all come from that one name.
Outcome<OperationOutcome> create_archive(const ArchiveServices& services, state::PaneSide side,
                                         const std::string& tab_id, const std::vector<std::string>& names,
                                         const std::string& name, const std::string& format,
                                         operations::ConflictChoice policy, const std::optional<std::string>& password,
                                         const std::string& op_id) {
  state::Backend& backend = *services.backend;
  router::Router& router = *backend.router;
  auto selection = resolve_selection(backend, side, tab_id, names);
  // This failure returns directly, because `refused` reads selection->location and so can only be
  // used once the selection exists.
  if (!selection) return tl::unexpected(std::move(selection.error()));
  // What refuses the archive before its run starts is recorded as the run's refusal.
  auto refused = [&](failure::Failure failure) {
    // Refusals carry the requested name, even when they happen after a free name was being sought.
    return refuse_run(services.history, op_id, "Creating " + name, selection->location, std::move(failure));
  };
  if (!router.capabilities(selection->location).write) {
    return refused(failure::failure_from_error(operations::location_read_only()));
  }
  if (selection->entries.empty()) {
    return refused(failure::failure_from_error({base::ErrorKind::invalid_input, "Select entries to archive"}));
  }
  std::string final_name = name;
  auto target = router.join(selection->location, final_name);
  if (!target) return refused(failure::failure_from_error(std::move(target.error())));
  if (router.exists(*target)) {
    // Only keep_both gets past a taken name. "error", "skip", "replace" and "merge" all end in the
    // same refusal here, so an existing archive is not overwritten by choosing "replace".
    if (policy != operations::ConflictChoice::keep_both) {
      return refused(failure::failure_from_error({base::ErrorKind::already_exists, "Archive name already exists"}));
    }
    auto free = router.free_name(selection->location, name);
    if (!free) return refused(failure::failure_from_error(std::move(free.error())));
    // Both the name and the target must change together: the target says where the archive is
    // built, while the name goes into the label, the undo text and the step.
    final_name = std::move(*free);
    target = router.join(selection->location, final_name);
    if (!target) return refused(failure::failure_from_error(std::move(target.error())));
  }

  return build_recorded(services, selection->location, selection->entries, *target, final_name, format, password,
                        op_id);
}

// One entry that is not a real folder refuses the whole selection before any archive is started.
// The names of the archives are not decided here; the step derives them from the folders and the
// format.
Outcome<OperationOutcome> compress_folders(const ArchiveServices& services, state::PaneSide side,
                                           const std::string& tab_id, const std::vector<std::string>& names,
                                           const std::string& format, const std::optional<std::string>& password,
                                           const std::string& op_id) {
  state::Backend& backend = *services.backend;
  auto selection = resolve_selection(backend, side, tab_id, names);
  if (!selection) return tl::unexpected(std::move(selection.error()));
  if (selection->entries.empty()) return failure::reject(base::ErrorKind::invalid_input, "Select folders to compress");
  std::vector<std::string> folder_names;
  for (const vfs::FileMeta& entry : selection->entries) {
    // A link to a folder is refused as well, with the same message as a plain file.
    if (!entry.is_dir || entry.is_symlink) return failure::reject(base::ErrorKind::invalid_input, "\u201c" + entry.name + "\u201d is not a folder");
    folder_names.push_back(entry.name);
  }
  return compress_recorded(services, selection->location, selection->entries, format, password, op_id);
}

// The type held by `step` decides which kind of run is repeated, and `sources` replaces the tab
// selection, so a tab that has since moved elsewhere does not matter. Each branch ends in the
// function that made the first run, which records the new one under the new `op_id` with its own
// retry step.
Outcome<OperationOutcome> retry_archive_step(const ArchiveServices& services, const operations::RetryStep& step,
                                             const std::vector<vfs::FileMeta>& sources, const std::string& op_id) {
  router::Router& router = *services.backend->router;
  if (const auto* extraction = std::get_if<operations::ExtractionStep>(&step)) {
    // The plan is rebuilt from the recorded step, in ExtractPlan's field order, and the refresh
    // list is worked out again by the rule plan_extraction uses: the destination if there was one,
    // otherwise the archives' parents.
    ExtractPlan plan{extraction->tab_location, sources, extraction->destination, {}};
    if (plan.destination) {
      plan.refresh.push_back(*plan.destination);
    } else {
      for (const vfs::FileMeta& archive : sources) {
        if (auto parent = router.breadcrumb_parent(archive.path)) plan.refresh.push_back(*parent);
      }
    }
    return extract_planned(services, plan, extraction->mode, op_id);
  }
  if (const auto* build = std::get_if<operations::ArchiveStep>(&step)) {
    // The conflict choice is not part of the recorded step, so a name taken in the meantime
    // refuses the retry, even if the first request said keep_both.
    if (router.exists(build->target)) return failure::reject(base::ErrorKind::already_exists, "Archive name already exists");
    auto final_name = router.file_name(build->target);
    if (!final_name) return failure::reject(std::move(final_name.error()));
    // No password is passed, because a build that had one recorded no ArchiveStep and cannot
    // arrive here.
    return build_recorded(services, build->tab_location, sources, build->target, *final_name, build->format,
                          std::nullopt, op_id);
  }
  if (const auto* compression = std::get_if<operations::CompressionStep>(&step)) {
    return compress_recorded(services, compression->tab_location, sources, compression->format, std::nullopt, op_id);
  }
  // Reached when the step belongs to another kind of operation than the three handled above.
  return failure::reject(base::ErrorKind::not_found, "No failed entries to retry");
}

// Each handler captures `pool` by reference, so the pool must outlive the returned rows. The
// readers listed after a handler match its parameters by position: first the four shared states,
// then the request's arguments. A parameter added to or moved in one list needs the same change in
// the other.
std::vector<CommandRow> archives_commands(runtime::ElasticPool& pool) {
  using operations::ActiveOperations;
  using operations::EventSink;
  std::vector<CommandRow> rows;
  rows.push_back({"extract_archives", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string mode, std::optional<std::string> destination,
                              std::string op_id) -> Outcome<JsonText> {
                        // The initialisers follow the field order of ArchiveServices. The backend
                        // is moved in and shared for the whole call; the operations, history and
                        // pool are borrowed by address.
                        const ArchiveServices services{std::move(backend), &operations, sink.emit, &pool, &history};
                        auto outcome = extract_archives(services, side, tab_id, names, mode, destination, op_id);
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(),
                      state<operations::OperationHistory>(), state<EventSink>(), pane("paneId"),
                      text("tabId"), text_list("fileNames"), text("mode"), optional(text("destination")),
                      text("opId"))});
  rows.push_back({"create_archive", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string name, std::string format, operations::ConflictChoice policy,
                              std::optional<std::string> password, std::string op_id) -> Outcome<JsonText> {
                        const ArchiveServices services{std::move(backend), &operations, sink.emit, &pool, &history};
                        auto outcome =
                            create_archive(services, side, tab_id, names, name, format, policy, password, op_id);
                        // The overwrite comes after create_archive has returned, because the build
                        // reads the password through a view into this very string, and before the
                        // error check, so that success and failure both pass through it.
                        // explicit_bzero is used because a plain memset on a string about to be
                        // destroyed may be optimised away.
                        if (password) explicit_bzero(password->data(), password->size());
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(),
                      state<operations::OperationHistory>(), state<EventSink>(),
                      pane("paneId"), text("tabId"), text_list("fileNames"), text("name"), text("format"),
                      Required<ConflictChoiceReader>{"policy", {}}, optional(text("password")), text("opId"))});
  rows.push_back({"compress_folders", RunKind::task,
                  bind_command(
                      [&pool](std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                              operations::OperationHistory& history, EventSink& sink,
                              state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                              std::string format, std::optional<std::string> password,
                              std::string op_id) -> Outcome<JsonText> {
                        const ArchiveServices services{std::move(backend), &operations, sink.emit, &pool, &history};
                        auto outcome = compress_folders(services, side, tab_id, names, format, password, op_id);
                        // Same order as in create_archive: after the run that reads the string,
                        // and ahead of both returns.
                        if (password) explicit_bzero(password->data(), password->size());
                        if (!outcome) return tl::unexpected(std::move(outcome.error()));
                        return JsonText{operation_outcome_reply(*outcome)};
                      },
                      transfers::shared_state<state::Backend>(), state<ActiveOperations>(),
                      state<operations::OperationHistory>(), state<EventSink>(),
                      pane("paneId"), text("tabId"), text_list("fileNames"), text("format"),
                      optional(text("password")), text("opId"))});
  return rows;
}

}  // namespace commands
