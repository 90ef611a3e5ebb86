#include "commands/table.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "harness.h"

namespace commands {
namespace {

/// The short commands that run at once on the delivering thread.
const std::set<std::string> kAtOnce = {
    "location_capabilities", "read_server_address", "cancel_operation", "pause_operation", "operation_history",
    "stop_search",
    "terminal_write", "terminal_resize", "terminal_ack", "terminal_busy", "terminal_folder", "terminal_close",
    "google_drive_available", "google_drive_cancel_sign_in",
};

/// The names in the interface's command list (ui/src/bridge/commandNames.ts): every quoted text inside its
/// array. The interface calls commands only through that list.
std::set<std::string> interface_command_names() {
  std::ifstream file(PLOVIK_UI_COMMAND_NAMES);
  std::stringstream text;
  text << file.rdbuf();
  const std::string source = text.str();
  const auto open = source.find("COMMAND_NAMES = [");
  const auto close = source.find(']', open);
  if (open == std::string::npos || close == std::string::npos) return {};
  std::set<std::string> names;
  for (auto start = source.find('"', open); start < close; start = source.find('"', start)) {
    const auto end = source.find('"', start + 1);
    names.emplace(source.substr(start + 1, end - start - 1));
    start = end + 1;
  }
  return names;
}

CommandTable program_table(runtime::ElasticPool& listings) {
  return command_table([](std::function<void()> work) { work(); }, listings);
}

// The table registers exactly the commands the interface calls, under the same names: a command the
// interface lists without a row is a fault, as is a row the interface never calls. Each runs as the table
// of at-once commands says; the table is sorted.
TEST(CommandTableTest, RegistersExactlyTheCommandsTheInterfaceCalls) {
  const std::set<std::string> called = interface_command_names();
  ASSERT_GT(called.size(), 100u) << "the interface's command list was not found in " << PLOVIK_UI_COMMAND_NAMES;
  std::set<std::string> registered;
  runtime::ElasticPool listings;
  const CommandTable table = program_table(listings);
  for (const CommandRow& row : table.rows()) {
    registered.emplace(row.name);
    EXPECT_TRUE(called.contains(std::string(row.name))) << row.name << " is registered but the interface never calls it";
    EXPECT_EQ(row.run == RunKind::at_once, kAtOnce.contains(std::string(row.name))) << row.name;
  }
  for (const std::string& name : called) {
    EXPECT_TRUE(registered.contains(name)) << name << " is called by the interface but has no row in the table";
  }
  for (const std::string& name : kAtOnce) {
    if (called.contains(name)) continue;
    ADD_FAILURE() << name << " is listed as at once but the interface never calls it";
  }
  EXPECT_TRUE(std::is_sorted(table.rows().begin(), table.rows().end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }));
}

// A name the table does not know is refused by name: the interface shows that rejection as a failure of
// kind "other" with the text below.
TEST(CommandTableTest, AnUnknownCommandIsRefusedByName) {
  runtime::ElasticPool listings;
  commands_testing::Harness harness{program_table(listings)};
  const std::string name = "no_such_command";
  ASSERT_FALSE(interface_command_names().contains(name));
  auto outcome = harness.invoke(name);
  EXPECT_FALSE(outcome.found);
  EXPECT_EQ(outcome.answer,
            (Answer{AnswerKind::rejection, commands_testing::json_string("command \"" + name + "\" not found")}));
}

}  // namespace
}  // namespace commands
