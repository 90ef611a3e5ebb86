// The internal clipboard commands and the exchange of file lists with the desktop clipboard.
#include "commands/clipboard_commands.h"

#include <cerrno>
#include <unordered_set>

#include "base/json_write.h"
#include "commands/arguments.h"
#include "commands/helpers.h"
#include "commands/outcome.h"
#include "commands/tab_helpers.h"
#include "commands/transfer_arguments.h"
#include "commands/transfers.h"
#include "location/location.h"
#include "navigation/tabs.h"
#include "os/files.h"
#include "router/router.h"
#include "router/transfer_targets.h"

namespace commands::transfers {
namespace {

constexpr std::string_view kNativeClipboard = "Native clipboard";
constexpr std::string_view kNothingToPaste = "nothing to paste: copy or cut something first";
// Ends in a colon and a space because the failure's message is appended to it.
constexpr std::string_view kNotUpdated = "Files were processed, but the native clipboard could not be updated: ";

// An empty list gives no mark rather than a mark without paths. The paste relies on this: it
// passes the sources that failed, so a cut that moved everything clears the mark.
std::optional<state::ClipboardMark> mark_of(std::vector<std::string> paths, bool is_move) {
  if (paths.empty()) return std::nullopt;
  return state::ClipboardMark{is_move ? state::ClipboardMark::Operation::cut : state::ClipboardMark::Operation::copy,
                              std::move(paths)};
}

/// The path with its parent folder made canonical; as it is when it has no parent and name, or the parent
/// cannot be resolved.
std::string with_canonical_parent(const std::string& path) {
  // Only the parent is resolved, so a last component that is a link stays that link. If /link
  // leads to /data, "/link/a" becomes "/data/a". For "/a" the slash is at 0, the parent is "/",
  // and the ending check keeps the result from becoming "//a".
  const std::size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash + 1 == path.size()) return path;
  const std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  auto real = os::real_path(parent);
  if (!real) return path;
  return *real + (real->ends_with('/') ? "" : "/") + path.substr(slash + 1);
}

/// The mark's paths for a file list read from the desktop clipboard, as `dropped_sources` makes them, except
/// that a path missing at the read is kept, so that the paste names it as not there.
Outcome<std::vector<std::string>> import_sources(vfs::Vfs& locations, const NativeFiles& read) {
  std::vector<std::string> sources;
  std::unordered_set<std::string> seen;
  for (std::size_t index = 0; index < read.paths.size(); ++index) {
    // The flags run parallel to the paths, index by index. A path that was there goes through the
    // check one at a time, so its single result is at the front, while a missing one takes the
    // other call, which keeps it.
    if (!read.missing[index]) {
      auto checked = dropped_sources(locations, {read.paths[index]});
      if (!checked) return tl::unexpected(std::move(checked.error()));
      // Duplicates are judged on the converted source, since two different paths may convert to
      // the same one. The first occurrence keeps its place in the order. The set stores its own
      // copy before the string is moved into the list.
      if (seen.insert(checked->front()).second) sources.push_back(std::move(checked->front()));
      continue;
    }
    auto source = dropped_source(locations, read.paths[index]);
    if (!source) return tl::unexpected(std::move(source.error()));
    if (seen.insert(*source).second) sources.push_back(std::move(*source));
  }
  return sources;
}

}  // namespace

// Both callers build this reply while they still hold the interface lock, so the revision and the
// mark in it belong together. A call without that lock could pair a new revision with an older
// mark.
std::string clipboard_reply(const state::UiState& ui) {
  // The part of the state a change of the mark alone touches.
  static constexpr auto shape = base::json_record<state::UiState>(
      "ClipboardReply", base::JsonForms::object, base::json_member<&state::UiState::revision>("revision"),
      base::json_member<&state::UiState::clipboard>("clipboard"),
      base::json_member<&state::UiState::undo_label>("undo_label"));
  base::JsonWriter out;
  base::write_json_record(out, ui, shape);
  return out.take();
}

Outcome<std::string> paste_destination(state::Backend& backend, state::PaneSide side, const std::string& tab_id,
                                             const std::optional<std::string>& into) {
  // Without a named folder the target is the tab's own location. With one, the name is resolved as
  // a selection of exactly one entry, which is why the front entry is the folder meant.
  if (!into) return tab_location(backend, side, tab_id);
  auto selection = resolve_selection(backend, side, tab_id, {*into});
  if (!selection) return tl::unexpected(std::move(selection.error()));
  const vfs::FileMeta& entry = selection->entries.front();
  if (!entry.is_dir) return failure::reject(base::ErrorKind::invalid_input, entry.name + " is not a folder");
  // A folder the listing showed is written into as it was shown; a link the listing showed is the user's
  // choice of the folder it leads to, followed now.
  auto resolved =
      entry.is_symlink ? backend.router->resolve(entry.path) : backend.router->destination_folder(entry.path);
  if (!resolved) return failure::reject(std::move(resolved.error()));
  return std::move(*resolved);
}

// The paste calls this twice: before the run, where a failure only means that there is no desktop
// list to keep in step, and after it, where a failure becomes an error line of the outcome.
Outcome<std::vector<std::string>> local_clipboard_paths(const std::vector<std::string>& locations) {
  return map_each(locations, [](const std::string& location) -> Outcome<std::string> {
    auto path = location::require_local_path(location, kNativeClipboard);
    if (!path) return failure::reject(std::move(path.error()));
    return std::move(*path);
  });
}

// Takes the path from listing entries instead of from a mark. A failure rejects the export before
// the desktop clipboard is touched.
Outcome<std::vector<std::string>> export_local_paths(const std::vector<vfs::FileMeta>& entries) {
  return map_each(entries, [](const vfs::FileMeta& entry) -> Outcome<std::string> {
    auto path = location::require_local_path(entry.path, kNativeClipboard);
    if (!path) return failure::reject(std::move(path.error()));
    return std::move(*path);
  });
}

// Shrinks the desktop's cut list to the paths that a paste could not move. Where the list is no
// longer the one the paste started from, or needs no change, it answers success without writing.
// The file lock is held from the comparison to the update of the record, so the other functions
// here that take this lock cannot change the record in between.
base::Status update_native_clipboard(desktop::Clipboard& clipboard, const std::vector<std::string>& snapshot,
                                     std::uint32_t sequence, const std::vector<std::string>& remaining) {
  auto held = clipboard.file_lock.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  desktop::FileRecord& record = clipboard.record;
  // The record must still be the same cut: files present, marked as a move, same paths, same
  // sequence. With a snapshot taken at sequence 7 and a record now at 9, another list has taken
  // its place and is left alone. Sequence 0 identifies no list, so it is refused even when both
  // sides are 0.
  if (!record.files || !record.is_move || !desktop::same_paths(*record.files, snapshot) || record.sequence != sequence ||
      sequence == 0) {
    return {};
  }
  // Nothing was moved, so the list on the desktop clipboard is still right and a write would only
  // give it a new state.
  if (desktop::same_paths(remaining, snapshot)) return {};
  // The new list may only be a part of the old one; a single path from elsewhere stops the update.
  // When everything was moved, the remaining list is empty, the loop finds nothing to object to,
  // and the empty list is written.
  for (const std::string& path : remaining) {
    if (std::none_of(snapshot.begin(), snapshot.end(),
                     [&path](const std::string& kept) { return desktop::same_path(kept, path); })) {
      return {};
    }
  }
  // The sequence of the original cut goes along with this write, whereas a fresh export passes
  // none. A write that succeeds but hands back no list leaves the record as it was.
  auto written = clipboard.system().write_file_list(remaining, /*cut=*/true, sequence);
  if (!written) return base::fail(std::move(written.error()));
  if (*written) {
    // The record takes the paths the write reports, not the ones passed in. Setting the written
    // sequence as well lets the next import recognise the list as this program's own and keep the
    // mark.
    record.files = std::move((*written)->paths);
    record.is_move = true;
    record.sequence = (*written)->sequence;
    record.written_sequence = (*written)->sequence;
  }
  return {};
}

// Gives the files on the desktop clipboard, or none when the present mark already stands for them.
// Reading the list and storing it in the record happen under one hold of the file lock, so the
// record's paths, operation and sequence come from the same read.
base::Result<std::optional<NativeFiles>> read_native_clipboard(desktop::Clipboard& clipboard) {
  auto held = clipboard.file_lock.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto list = clipboard.system().read_file_list();
  if (!list) return base::fail(std::move(list.error()));
  NativeFiles read{{}, {}, list->cut};
  std::unordered_set<std::string> seen;
  for (const std::string& path : list->paths) {
    // Links are not followed, so a link whose target is gone still counts as present. Only "no
    // such entry" and "a parent is not a folder" count as missing; another error, such as denied
    // access, leaves the path to the stricter check at import.
    auto status = os::stat_at(os::kCurrentFolder, path, os::LinkMode::no_follow);
    const bool missing = !status && (status.error() == ENOENT || status.error() == ENOTDIR);
    std::string canonical = with_canonical_parent(path);
    // Two spellings of one entry, reached through different parent links, become equal here and
    // count once. The check comes before both insertions, so that paths and missing flags keep
    // equal lengths.
    if (!seen.insert(canonical).second) continue;
    read.paths.push_back(std::move(canonical));
    read.missing.push_back(missing);
  }
  // A list this program wrote stands as the mark it came from, also when an item of it has gone since:
  // the paste then names that item as not there.
  const bool unchanged = list->sequence != 0 && (clipboard.record.written_sequence == list->sequence ||
                                                 clipboard.record.marked_sequence == list->sequence);
  // The record is brought up to date even when the answer below is none, so a later cut comparison
  // works with the current list. The paths are copied because they may still be returned.
  clipboard.record.files = read.paths;
  clipboard.record.is_move = list->cut;
  clipboard.record.sequence = list->sequence;
  // If a mark was made at sequence 12, a read that still finds 12 gives none and the mark stays; a
  // read at 13 gives the new list. A list with sequence 0 is handed over on each read, as it
  // cannot be recognised.
  if (unchanged) return std::optional<NativeFiles>();
  return std::optional<NativeFiles>(std::move(read));
}

// Puts a new list on the desktop clipboard whatever it holds now, so no expected sequence is
// passed. The record changes only when the write hands back a list, and after a failed write it
// still describes the earlier one.
base::Status write_native_clipboard(desktop::Clipboard& clipboard, std::vector<std::string> paths, bool is_move) {
  auto held = clipboard.file_lock.lock();
  if (held.poisoned()) return base::fail(runtime::kPoisonedLockMessage);
  auto written = clipboard.system().write_file_list(std::move(paths), is_move, std::nullopt);
  if (!written) return base::fail(std::move(written.error()));
  if (*written) {
    clipboard.record.files = std::move((*written)->paths);
    clipboard.record.is_move = is_move;
    clipboard.record.sequence = (*written)->sequence;
    clipboard.record.written_sequence = (*written)->sequence;
  }
  return {};
}

namespace {

using operations::ActiveOperations;
using operations::EventSink;
using operations::OperationHistory;

// The backend and the clipboard are shared, since they are passed on to the transfer services and
// to a blocking task. The plain pointers refer to managed state objects and must stay valid until
// the paste returns.
struct PasteStates {
  std::shared_ptr<state::Backend> backend;
  ActiveOperations* operations;
  OperationHistory* history;
  EventSink* sink;
  std::shared_ptr<desktop::Clipboard> clipboard;
};

// Copies the mark, runs the transfer without holding the navigation lock, then settles what is
// left of a cut: first the mark, then the desktop clipboard. The listings are refreshed last.
// Failures of single entries travel in the outcome; a rejection means that the paste could not
// start, the run as a whole failed, or a step after it could not finish.
Outcome<JsonText> paste(const PasteStates& states, const TaskRunner& blocking, runtime::ElasticPool& pool,
                              state::PaneSide side, const std::string& tab_id, const std::optional<std::string>& into,
                              operations::TransferPolicy policy, const std::string& op_id) {
  state::Backend& backend = *states.backend;
  {
    // Without a state there is no mark either; that is what the user needs to hear.
    std::lock_guard lock(backend.navigation_mutex);
    if (!backend.ui) return failure::reject(base::ErrorKind::not_found, std::string(kNothingToPaste));
  }
  auto destination = paste_destination(backend, side, tab_id, into);
  if (!destination) return tl::unexpected(std::move(destination.error()));
  std::optional<state::ClipboardMark> mark;
  {
    // The state is checked again because the lock was released while the destination was resolved.
    // The mark is copied, so this run keeps one fixed list of sources even if the user marks
    // something else meanwhile.
    std::lock_guard lock(backend.navigation_mutex);
    if (backend.ui) mark = backend.ui->clipboard;
  }
  if (!mark) return failure::reject(base::ErrorKind::not_found, std::string(kNothingToPaste));
  const bool is_move = mark->operation == state::ClipboardMark::Operation::cut;
  const std::vector<std::string>& sources = mark->paths;

  // Taken before the run, while the sources are still in place, and only for a cut of local paths
  // that the desktop clipboard holds as a cut too. A copy, or a cut with remote sources, leaves it
  // empty and the desktop clipboard is not touched afterwards.
  std::optional<std::pair<std::vector<std::string>, std::uint32_t>> snapshot;
  if (is_move) {
    if (auto local = local_clipboard_paths(sources)) {
      if (auto [holds, sequence] = states.clipboard->holds_cut(*local); holds) snapshot.emplace(std::move(*local), sequence);
    }
  }

  auto result = run_transfer_command(
      policy, transfer_services(states.backend, states.operations, states.history, states.sink->emit, pool), op_id,
      sources, *destination, is_move);
  // A rejected run leaves here before the mark is changed, so the same cut can be pasted again.
  if (!result) return tl::unexpected(std::move(result.error()));

  if (is_move) {
    bool replaced = false;
    {
      // The lock covers only the exchange of the mark. It is released at the end of this block,
      // before the desktop clipboard is written and the listings are refreshed.
      auto locked = navigation::lock_ui(backend);
      if (!locked) return tl::unexpected(std::move(locked.error()));
      std::optional<state::ClipboardMark>& current = locked->ui->clipboard;
      // A mark made while the run went on is the user's newer choice: it stays.
      if (current && current->operation == mark->operation && current->paths == sources) {
        // What failed stays cut: after a cut of a, b and c where only b failed, the mark holds b
        // alone. With no failures the mark is cleared.
        current = mark_of(result->failed, /*is_move=*/true);
        ++locked->ui->revision;
        replaced = true;
      }
    }
    // Without a replaced mark the user has chosen something newer, and the desktop list is then
    // left as it is too.
    if (replaced && snapshot) {
      auto remaining = local_clipboard_paths(result->failed);
      Outcome<void> updated = remaining ? run_blocking<void>(blocking, [clipboard = states.clipboard,
                                                                              snapshot = *snapshot,
                                                                              remaining = std::move(*remaining)] {
        return update_native_clipboard(*clipboard, snapshot.first, snapshot.second, remaining);
      })
                                              : Outcome<void>(tl::unexpected(std::move(remaining.error())));
      // The files have been moved by now, so a failed clipboard update must not reject the paste.
      // It becomes one more error line, and its kind is added in the same step because the two
      // lists are matched by position.
      if (!updated) {
        result->errors.push_back(std::string(kNotUpdated) + updated.error().message);
        result->error_kinds.push_back(failure::error_kind_of(updated.error().kind));
      }
    }
  }

  // Must come before the next call, which moves the names out of the result; computed afterwards,
  // the targets would be derived from a list already emptied.
  router::TransferTargets targets = router::transfer_sources(*backend.router, is_move, sources, *destination, result->names);
  auto outcome = refresh_after_change(targets.targets, targets.replace, /*refresh_local=*/false,
                                      std::move(result->names), std::move(result->errors), backend, pool);
  if (!outcome) return tl::unexpected(std::move(outcome.error()));
  // The refresh takes only the names and errors, so the notes and kinds are carried over here.
  outcome->notes = std::move(result->notes);
  // Each error with its kind, as the transfer commands answer, so the window advises by kind.
  outcome->error_kinds = std::move(result->error_kinds);
  return JsonText{operation_outcome_reply(*outcome)};
}

}  // namespace

std::vector<CommandRow> clipboard_commands(TaskRunner blocking, runtime::ElasticPool& pool) {
  // Several handlers keep the task runner, so they share one. The pool is kept as a plain pointer
  // and has to outlive the rows.
  auto shared = std::make_shared<TaskRunner>(std::move(blocking));
  runtime::ElasticPool* walks = &pool;
  std::vector<CommandRow> rows;

  rows.push_back({"mark_clipboard", RunKind::task,
                  bind_command([](std::shared_ptr<desktop::Clipboard> clipboard, state::Backend& backend,
                                  state::PaneSide side, std::string tab_id, bool is_move,
                                  std::vector<std::string> names) -> Outcome<JsonText> {
                    auto selection = resolve_selection(backend, side, tab_id, names);
                    if (!selection) return tl::unexpected(std::move(selection.error()));
                    std::vector<std::string> paths;
                    for (const vfs::FileMeta& entry : selection->entries) paths.push_back(entry.path);
                    // A move removes its sources, so one path in a place that cannot be written
                    // refuses the whole cut. This happens before the clipboard record or the mark
                    // changes, and the earlier mark survives. A copy needs no such right.
                    if (is_move) {
                      for (const std::string& path : paths) {
                        if (!backend.router->capabilities(path).write) {
                          return failure::reject(operations::location_read_only());
                        }
                      }
                    }
                    // The mark is newer than what the desktop clipboard holds now: a paste keeps it until the
                    // desktop clipboard changes again.
                    {
                      // The file lock ends with this block, before the interface lock is taken, so
                      // the two are not held together here.
                      auto held = clipboard->file_lock.lock();
                      if (held.poisoned()) return failure::reject(base::ErrorKind::other, std::string(runtime::kPoisonedLockMessage));
                      clipboard->record.marked_sequence = clipboard->system().sequence();
                    }
                    auto locked = navigation::lock_ui(backend);
                    if (!locked) return tl::unexpected(std::move(locked.error()));
                    locked->ui->clipboard = mark_of(std::move(paths), is_move);
                    ++locked->ui->revision;
                    // Built while the lock is still held, so the answer shows this mark and not a
                    // later one.
                    return JsonText{clipboard_reply(*locked->ui)};
                  },
                  shared_state<desktop::Clipboard>(), state<state::Backend>(), pane("paneId"), text("tabId"),
                  operation("operation"), text_list("fileNames"))});

  rows.push_back({"paste_clipboard", RunKind::task,
                  bind_command([shared, walks](std::shared_ptr<desktop::Clipboard> clipboard,
                                               std::shared_ptr<state::Backend> backend, ActiveOperations& operations,
                                               OperationHistory& history, EventSink& sink, state::PaneSide side,
                                               std::string tab_id, std::optional<std::string> into,
                                               operations::TransferPolicy policy, std::string op_id) {
                    return paste({std::move(backend), &operations, &history, &sink, std::move(clipboard)}, *shared,
                                 *walks, side, tab_id, into, std::move(policy), op_id);
                  },
                  shared_state<desktop::Clipboard>(), shared_state<state::Backend>(),
                  state<ActiveOperations>(), state<OperationHistory>(), state<EventSink>(),
                  pane("paneId"), text("tabId"), optional(text("into")), policy("policy"), text("opId"))});

  rows.push_back({"paste_conflicts", RunKind::task,
                  bind_command([shared](state::Backend& backend, state::PaneSide side, std::string tab_id,
                                        std::optional<std::string> into) -> Outcome<JsonText> {
                    // Resolved the same way as in the paste, so the conflicts reported are those
                    // of the folder that the paste would write into.
                    auto destination = paste_destination(backend, side, tab_id, into);
                    if (!destination) return tl::unexpected(std::move(destination.error()));
                    std::optional<state::ClipboardMark> mark;
                    {
                      std::lock_guard lock(backend.navigation_mutex);
                      if (backend.ui) mark = backend.ui->clipboard;
                    }
                    // With no mark the answer is a report for the destination with empty lists.
                    // Unlike the paste, this query does not reject when there is nothing to paste.
                    ConflictReport report{*destination, {}, {}};
                    if (mark) {
                      auto scanned = scan_conflicts(*backend.router, *shared, *destination, mark->paths,
                                                    mark->operation == state::ClipboardMark::Operation::cut);
                      if (!scanned) return tl::unexpected(std::move(scanned.error()));
                      report = std::move(*scanned);
                    }
                    base::JsonWriter out;
                    serialize_conflict_report(out, report);
                    return JsonText{out.take()};
                  },
                  state<state::Backend>(), pane("paneId"), text("tabId"), optional(text("into")))});

  rows.push_back({"import_native_clipboard", RunKind::task,
                  bind_command([shared](std::shared_ptr<desktop::Clipboard> clipboard,
                                        state::Backend& backend) -> Outcome<JsonText> {
                    auto read = run_blocking<std::optional<NativeFiles>>(
                        *shared, [clipboard] { return read_native_clipboard(*clipboard); });
                    if (!read) return tl::unexpected(std::move(read.error()));
                    // No list means that the present mark stands. The page gets JSON null, and
                    // neither the mark nor the revision changes.
                    if (!*read) return JsonText{"null"};
                    auto sources = import_sources(*backend.router, **read);
                    if (!sources) return tl::unexpected(std::move(sources.error()));
                    auto locked = navigation::lock_ui(backend);
                    if (!locked) return tl::unexpected(std::move(locked.error()));
                    // The desktop list replaces the mark, whoever made it. A list without files
                    // clears it, because an empty list gives no mark. The lock is taken only after
                    // the slow read and the conversion are done.
                    locked->ui->clipboard = mark_of(std::move(*sources), (*read)->is_move);
                    ++locked->ui->revision;
                    return JsonText{clipboard_reply(*locked->ui)};
                  },
                  shared_state<desktop::Clipboard>(), state<state::Backend>())});

  rows.push_back({"export_native_clipboard", RunKind::task,
                  bind_command([shared](std::shared_ptr<desktop::Clipboard> clipboard, state::Backend& backend,
                                        state::PaneSide side, std::string tab_id, std::vector<std::string> names,
                                        bool is_move) -> Outcome<void> {
                    auto selection = resolve_selection(backend, side, tab_id, names);
                    if (!selection) return tl::unexpected(std::move(selection.error()));
                    auto paths = export_local_paths(selection->entries);
                    if (!paths) return tl::unexpected(std::move(paths.error()));
                    // Runs as a blocking task that owns the paths and shares the clipboard, and
                    // moves the paths on, hence mutable. The program's own mark and its revision
                    // are not changed by an export.
                    return run_blocking<void>(*shared, [clipboard, paths = std::move(*paths), is_move]() mutable {
                      return write_native_clipboard(*clipboard, std::move(paths), is_move);
                    });
                  },
                  shared_state<desktop::Clipboard>(), state<state::Backend>(), pane("paneId"),
                  text("tabId"), text_list("fileNames"), operation("operation"))});
  return rows;
}

}  // namespace commands::transfers
