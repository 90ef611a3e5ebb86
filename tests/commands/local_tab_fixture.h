#pragma once
/// A fixture for file command tests: a temporary folder on the local disk shown in the left pane's tab
/// "tab-1", the command table behind an in-process harness, and a hook on the n-th rename passed to the
/// disk.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "navigation/tabs.h"
#include "navigation_states.h"
#include "operations/registry.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "support/numbered_renames.h"
#include "support/temp_dir.h"

namespace commands_testing {

/// The JSON of `answer`, or {"rejected": message} for a rejection.
inline nlohmann::json answer_json(const commands::Answer& answer) {
  if (answer.kind == commands::AnswerKind::rejection) {
    auto body = nlohmann::json::parse(answer.body);
    return {{"rejected", body.is_object() ? body["message"] : body}};
  }
  return nlohmann::json::parse(answer.body);
}

class LocalTabTest : public ::testing::Test {
 protected:
  /// The location string of `relative` inside the temporary folder ("" gives the folder).
  std::string at(const std::string& relative = "") const {
    std::string path = dir.str();
    if (!relative.empty()) path += "/" + relative;
    return "local://" + path;
  }

  /// Shows `folder` (a location) in the left pane's "tab-1", listed now; the right pane shows it unlisted.
  void show(const std::string& folder) {
    auto entries = backend->router->list_dir(folder);
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    show_tabs(*backend, folder, std::move(*entries), true);
  }
  void show() { show(at()); }
  /// Shows `folder` in the left tab without listing it (a server tab that is not reached).
  void show_unlisted(const std::string& folder) { show_tabs(*backend, folder, {}, true); }

  /// The names the left pane's tab lists in an answered state.
  static std::set<std::string> listed(const nlohmann::json& ui) {
    std::set<std::string> names;
    for (const nlohmann::json& tab : ui["left_pane"]["tabs"]) {
      if (tab["id"] != "tab-1") continue;
      for (const nlohmann::json& file : tab["files"]) names.insert(file["name"].get<std::string>());
    }
    return names;
  }

  /// Calls `name` with `arguments`; gives the answer's JSON, or {"rejected": message}.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    return answer_json(harness.invoke(name, arguments.dump()).answer);
  }

  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  testing_support::TempDir dir;
  std::shared_ptr<testing_support::NumberedRenames> disk =
      std::make_shared<testing_support::NumberedRenames>(std::make_shared<localfs::LocalFs>(blocking));
  std::shared_ptr<state::Backend> backend = [this] {
    router::RouterParts parts;
    parts.local = disk;
    return std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  }();
  std::shared_ptr<operations::ActiveOperations> operations = std::make_shared<operations::ActiveOperations>();
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();
  Harness harness{commands::command_table([](std::function<void()> work) { work(); }, listings),
                  [this](commands::StateRegistry& states) {
                    states.manage(backend);
                    states.manage(operations);
                    states.manage(history);
                  }};
};

}  // namespace commands_testing
