#pragma once
/// The navigation state of command tests: the program's state over a disk kept in memory, the tabs it shows,
/// what the navigation commands run with and the answers they give.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/call.h"
#include "commands/state_registry.h"
#include "commands/table.h"
#include "harness.h"
#include "router/router.h"
#include "search/running.h"
#include "session/new_tab.h"
#include "session/sessions.h"
#include "state/backend.h"
#include "vfs_testing/mem_fs.h"

namespace commands_testing {

/// The program's state whose disk on this computer is `memory`, and whose portable devices are `devices`
/// when given.
inline std::shared_ptr<state::Backend> memory_backend(std::shared_ptr<vfs_testing::MemFs> memory,
                                                      std::shared_ptr<vfs::DeviceLocation> devices = nullptr) {
  router::RouterParts parts;
  parts.local = std::move(memory);
  parts.devices = std::move(devices);
  return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
}

/// Makes the navigation state anew at revision 1: the left pane's "tab-1" shows `folder` (a location) with
/// `files`, and, when `right_tab` holds, the right pane's "tab-2" shows it unlisted.
inline void show_tabs(state::Backend& backend, const std::string& folder, std::vector<vfs::FileMeta> files,
                      bool right_tab) {
  state::UiState ui;
  ui.revision = 1;
  state::TabState left = session::new_tab_state(backend, folder, std::move(files));
  left.id = "tab-1";
  ui.left_pane.insert_tab(0, std::move(left), 1);
  if (right_tab) {
    state::TabState right = session::new_tab_state(backend, folder, {});
    right.id = "tab-2";
    ui.right_pane.insert_tab(0, std::move(right), 1);
  }
  std::lock_guard lock(backend.navigation_mutex);
  backend.ui = std::move(ui);
}

/// Registers what the navigation commands run with: `backend`, the sessions and the searches.
inline void manage_navigation_states(commands::StateRegistry& states, std::shared_ptr<state::Backend> backend) {
  states.manage(std::move(backend));
  states.manage(std::make_shared<session::Sessions>());
  states.manage(std::make_shared<search::Searches>());
}

/// The program's command table behind a harness, its blocking steps run on the calling thread and its
/// listings on `listings`, with what the navigation commands run with over `backend` and what `more`
/// registers.
inline Harness navigation_harness(runtime::ElasticPool& listings, std::shared_ptr<state::Backend> backend,
                                  const std::function<void(commands::StateRegistry&)>& more = {}) {
  return Harness(commands::command_table([](std::function<void()> work) { work(); }, listings),
                 [&](commands::StateRegistry& states) {
                   manage_navigation_states(states, std::move(backend));
                   if (more) more(states);
                 });
}

/// A JSON answer holding `text`.
inline commands::Answer json_answer(std::string text) { return {commands::AnswerKind::json, std::move(text)}; }

/// The rejection a command answers with for a failure of `kind` ("other" unless given) and no service.
inline commands::Answer rejected_answer(std::string_view message, std::string_view kind = "other") {
  return {commands::AnswerKind::rejection, R"({"kind":")" + std::string(kind) + R"(","service":null,"message":")" +
                                               std::string(message) + R"("})"};
}

}  // namespace commands_testing
