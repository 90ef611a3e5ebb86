#pragma once
/// A fixture for file command tests: a temporary folder on the local disk shown in the left pane's tab
/// "tab-1", the command table behind an in-process harness, and a hook on the n-th rename passed to the
/// disk.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "navigation/tabs.h"
#include "operations/registry.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/backend.h"
#include "support/numbered_renames.h"
#include "support/temp_dir.h"

namespace commands_testing {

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
    state::UiState ui;
    ui.revision = 1;
    auto entries = backend->router->list_dir(folder);
    ASSERT_TRUE(entries.has_value()) << entries.error().message;
    state::TabState left = session::new_tab_state(*backend, folder, *entries);
    state::TabState right = session::new_tab_state(*backend, folder, {});
    left.id = "tab-1";
    right.id = "tab-2";
    ui.left_pane.insert_tab(0, std::move(left), 1);
    ui.right_pane.insert_tab(0, std::move(right), 1);
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui = std::move(ui);
  }
  void show() { show(at()); }

  /// Calls `name` with `arguments`; gives the answer's JSON, or {"rejected": message}.
  nlohmann::json call(std::string_view name, const nlohmann::json& arguments) {
    const commands::Answer answer = harness.invoke(name, arguments.dump()).answer;
    if (answer.kind == commands::AnswerKind::rejection) {
      auto body = nlohmann::json::parse(answer.body);
      return {{"rejected", body.is_object() ? body["message"] : body}};
    }
    return nlohmann::json::parse(answer.body);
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
