// The file commands' rows of the command table.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "commands/arguments.h"
#include "commands/files/files.h"

namespace commands::files {
namespace {

using state::Backend;
using History = operations::OperationHistory;

/// The value written by `write(JsonWriter&, const T&)`, or the failure.
template <class T, class Write>
Outcome<JsonText> json_reply(Outcome<T> result, Write write) {
  // A failure passes through untouched, before a writer exists, so `write` is called with a real
  // value only.
  if (!result) return tl::unexpected(std::move(result.error()));
  base::JsonWriter out;
  write(out, *result);
  return JsonText{out.take()};
}

// The shared ending of the rows whose command answers an `OperationOutcome`, which keeps their
// JSON alike.
Outcome<JsonText> outcome_reply(Outcome<OperationOutcome> outcome) {
  return json_reply(std::move(outcome), serialize_operation_outcome);
}

/// A command on the selected entries of a tab; `name` is a string literal.
template <class Command>
CommandRow selection_row(std::string_view name, Command command, runtime::ElasticPool& pool) {
  // `command` is copied into the handler, but `pool` is held by reference and has to outlive the
  // row. The binders at the end must stand in the order of the lambda's parameters: back end,
  // history, pane, tab, names. Their texts are the argument names a caller uses.
  return {name, RunKind::task,
          bind_command([command, &pool](Backend& backend, History& history, PaneSide side, std::string tab_id,
                                        std::vector<std::string> names) {
            return outcome_reply(command(backend, pool, history, side, tab_id, names));
          }, state<Backend>(), state<History>(), pane("paneId"), text("tabId"), text_list("fileNames"))};
}

/// A restore's choice for a taken name: none refuses, as a restore always did; "skip" or "keep_both" as a
/// paste's conflict dialog answers.
Outcome<vfs::TakenName> taken_name(const std::optional<std::string>& conflict) {
  // An absent choice and an unknown one differ: no text means refuse, while any text other than
  // the two words, an empty one included, is an `invalid_input` failure.
  if (!conflict) return vfs::TakenName::refuse;
  if (*conflict == "skip") return vfs::TakenName::skip;
  if (*conflict == "keep_both") return vfs::TakenName::keep_both;
  return failure::reject(base::Error{base::ErrorKind::invalid_input, R"(conflict: expected "skip" or "keep_both")"});
}

}  // namespace

// Handlers that need `pool` capture it by reference, so it must live as long as the returned rows
// can be called. The ten rows have no shared state of their own; back end and history are supplied
// at each call through `state<…>()`.
std::vector<CommandRow> file_commands(runtime::ElasticPool& pool) {
  std::vector<CommandRow> rows;
  rows.push_back({"create_directory", RunKind::task,
                  bind_command([&pool](Backend& backend, History& history, PaneSide side, std::string tab_id,
                                       std::string folder_name) {
                    return outcome_reply(create_directory(backend, pool, history, side, tab_id, folder_name));
                  }, state<Backend>(), state<History>(), pane("paneId"), text("tabId"), text("folderName"))});
  // The lambda spells out its return type because its two returns, an unexpected failure and a
  // `JsonText`, have different types and could not be deduced. It does not use `outcome_reply`, as
  // its answer is a `FolderPathReply` that wraps the outcome.
  rows.push_back({"create_folder_path", RunKind::task,
                  bind_command([&pool](Backend& backend, History& history, PaneSide side, std::string tab_id,
                                       std::string placeholder, std::string folder_path) -> Outcome<JsonText> {
                    auto reply = create_folder_path(backend, pool, history, side, tab_id, placeholder, folder_path);
                    if (!reply) return tl::unexpected(std::move(reply.error()));
                    return JsonText{folder_path_reply_json(*reply)};
                  }, state<Backend>(), state<History>(), pane("paneId"), text("tabId"), text("placeholder"),
                  text("folderPath"))});
  // This row reads without changing anything, so it takes neither the history nor the pool.
  rows.push_back({"templates", RunKind::task,
                  bind_command([](Backend& backend) {
                    return json_reply(template_list(backend), [](base::JsonWriter& out, const auto& list) {
                      vfs::serialize_file_meta_list(out, list);
                    });
                  }, state<Backend>())});
  // "template" may be left out; `create_file` then gets no path and makes an empty file.
  rows.push_back({"create_file", RunKind::task,
                  bind_command([&pool](Backend& backend, History& history, PaneSide side, std::string tab_id,
                                       std::string file_name, std::optional<std::string> template_path) {
                    return outcome_reply(create_file(backend, pool, history, side, tab_id, file_name, template_path));
                  }, state<Backend>(), state<History>(), pane("paneId"), text("tabId"), text("fileName"),
                  optional(text("template")))});
  // These three commands share one signature, which lets their function pointers go through
  // `selection_row`. `restore_items` has a further parameter, and a default argument does not
  // apply through a pointer, so it has its own row below.
  rows.push_back(selection_row("make_links", make_links, pool));
  rows.push_back(selection_row("delete_items", delete_items, pool));
  rows.push_back(selection_row("trash_items", trash_items, pool));
  // The paths come straight from the caller, so no pane or tab is bound.
  rows.push_back({"trash_paths", RunKind::task,
                  bind_command([&pool](Backend& backend, History& history, std::vector<std::string> paths) {
                    return outcome_reply(trash_paths(backend, pool, history, paths));
                  }, state<Backend>(), state<History>(), text_list("paths"))});
  // Without "conflict" a taken name makes the restore fail with `already_exists`, which serves as
  // a question; the same call can then be made again with "skip" or "keep_both".
  rows.push_back({"restore_items", RunKind::task,
                  bind_command([&pool](Backend& backend, History& history, PaneSide side, std::string tab_id,
                                       std::vector<std::string> names,
                                       std::optional<std::string> conflict) -> Outcome<JsonText> {
                    // The choice is checked before `restore_items` is called, so a wrong word
                    // fails with nothing moved and nothing recorded.
                    auto taken = taken_name(conflict);
                    if (!taken) return tl::unexpected(std::move(taken.error()));
                    return outcome_reply(restore_items(backend, pool, history, side, tab_id, names, *taken));
                  }, state<Backend>(), state<History>(), pane("paneId"), text("tabId"), text_list("fileNames"),
                  optional(text("conflict")))});
  // The answer is a bare state delta and not an `OperationOutcome`, hence the other serializer.
  rows.push_back({"empty_trash", RunKind::task,
                  bind_command([&pool](Backend& backend, History& history) {
                    return json_reply(empty_trash(backend, pool, history), state::serialize_state_delta);
                  }, state<Backend>(), state<History>())});
  return rows;
}

}  // namespace commands::files
