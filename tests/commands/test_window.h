#pragma once
/// One window process for command tests: its router over an in-memory local disk, navigation state,
/// sessions, workspace store (over a real data folder), launch arguments, inbox and the program's command
/// table. Blocking steps run on the calling thread, each after `before_blocking` when it is set.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "commands/table.h"
#include "handoff/inbox.h"
#include "harness.h"
#include "router/router.h"
#include "search/running.h"
#include "session/launch_arguments.h"
#include "vfs_testing/mem_fs.h"
#include "workspaces/store.h"

namespace commands_testing {

struct TestWindow {
  /// `arguments` come after the program path; the store restores when they name no folder and takes the
  /// workspace after "--workspace", as at a real start.
  TestWindow(const std::string& data_folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "/usr/bin/plovik");
    const std::optional<std::string> requested = session::arg_value(arguments, "--workspace");
    launch = std::make_shared<session::LaunchArguments>(std::move(arguments));
    router::RouterParts parts;
    parts.local = memory;
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    store = std::make_shared<::workspaces::Store>(
        ::workspaces::StoreSetup{data_folder, !launch->folder().has_value(), "host/me", requested});
    harness = std::make_unique<Harness>(commands::command_table(
                                            [this](std::function<void()> work) {
                                              if (before_blocking) before_blocking();
                                              work();
                                            },
                                            listings),
                                        [this](commands::StateRegistry& states) {
                                          states.manage(backend);
                                          states.manage(sessions);
                                          states.manage(store);
                                          states.manage(launch);
                                          states.manage(inbox);
                                          states.manage(searches);
                                        });
  }

  /// The JSON answer of a call that must succeed.
  nlohmann::json call(std::string_view name, std::string arguments = "") {
    commands::Answer answer = harness->invoke(name, std::move(arguments)).answer;
    EXPECT_EQ(answer.kind, commands::AnswerKind::json) << name << ": " << answer.body;
    return answer.kind == commands::AnswerKind::json ? nlohmann::json::parse(answer.body) : nlohmann::json();
  }

  /// The message of a call that must be refused.
  std::string refusal(std::string_view name, std::string arguments = "") {
    commands::Answer answer = harness->invoke(name, std::move(arguments)).answer;
    EXPECT_EQ(answer.kind, commands::AnswerKind::rejection) << name << ": " << answer.body;
    auto parsed = nlohmann::json::parse(answer.body, nullptr, false);
    return parsed.is_object() ? parsed.value("message", answer.body) : answer.body;
  }

  std::function<void()> before_blocking;
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<session::Sessions> sessions = std::make_shared<session::Sessions>();
  std::shared_ptr<::workspaces::Store> store;
  std::shared_ptr<session::LaunchArguments> launch;
  std::shared_ptr<handoff::Inbox> inbox = std::make_shared<handoff::Inbox>();
  std::shared_ptr<search::Searches> searches = std::make_shared<search::Searches>();
  runtime::ElasticPool listings;
  std::unique_ptr<Harness> harness;
};

}  // namespace commands_testing
