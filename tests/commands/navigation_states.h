#pragma once
/// The state the navigation commands run with over a disk kept in memory, and the answers they give.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "commands/call.h"
#include "commands/state_registry.h"
#include "router/router.h"
#include "search/running.h"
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

/// Registers what the navigation commands run with: `backend`, the sessions and the searches.
inline void manage_navigation_states(commands::StateRegistry& states, std::shared_ptr<state::Backend> backend) {
  states.manage(std::move(backend));
  states.manage(std::make_shared<session::Sessions>());
  states.manage(std::make_shared<search::Searches>());
}

/// A JSON answer holding `text`.
inline commands::Answer json_answer(std::string text) { return {commands::AnswerKind::json, std::move(text)}; }

/// The rejection a command answers with for a failure of kind "other" and no service.
inline commands::Answer rejected_answer(std::string_view message) {
  return {commands::AnswerKind::rejection,
          R"({"kind":"other","service":null,"message":")" + std::string(message) + R"("})"};
}

}  // namespace commands_testing
