#include "commands/table.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace commands {
namespace {

/// The short commands that run at once on the delivering thread.
const std::set<std::string> kAtOnce = {
    "location_capabilities", "cancel_operation", "pause_operation", "operation_history", "stop_search",
    "terminal_write", "terminal_resize", "terminal_ack", "terminal_busy", "terminal_folder", "terminal_close",
    "google_drive_available", "google_drive_cancel_sign_in",
};

std::set<std::string> registered_names() {
  runtime::ElasticPool listings;
  CommandTable table = command_table([](std::function<void()> work) { work(); }, listings);
  std::set<std::string> names;
  for (const CommandRow& row : table.rows()) names.emplace(row.name);
  return names;
}

TEST(CommandTableTest, IsSortedAndRunsOnlyTheShortCommandsAtOnce) {
  runtime::ElasticPool listings;
  CommandTable table = command_table([](std::function<void()> work) { work(); }, listings);
  for (const CommandRow& row : table.rows()) {
    EXPECT_EQ(row.run == RunKind::at_once, kAtOnce.contains(std::string(row.name))) << row.name;
  }
  EXPECT_TRUE(std::is_sorted(table.rows().begin(), table.rows().end(),
                             [](const CommandRow& a, const CommandRow& b) { return a.name < b.name; }));
}

/// The names in the interface's command list: every quoted text inside its array.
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

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The window calls commands only through its list, and shows the failure of every call to the user: a
// name the table does not hold is answered "command "<name>" not found", in the window. So the list and
// the table name the same commands: a command joins the window's list when it is registered.
TEST(CommandTableTest, TheWindowCallsExactlyTheTablesCommands) {
  const std::set<std::string> called = interface_command_names();
  ASSERT_FALSE(called.empty()) << "no command list in " << PLOVIK_UI_COMMAND_NAMES;
  const std::set<std::string> registered = registered_names();
  std::set<std::string> missing;
  std::set_difference(called.begin(), called.end(), registered.begin(), registered.end(),
                      std::inserter(missing, missing.end()));
  std::set<std::string> uncalled;
  std::set_difference(registered.begin(), registered.end(), called.begin(), called.end(),
                      std::inserter(uncalled, uncalled.end()));
  EXPECT_TRUE(missing.empty()) << missing.size() << " commands the window calls fail there as not found: "
                               << joined(missing);
  EXPECT_TRUE(uncalled.empty()) << "registered, but not in the window's list: " << joined(uncalled);
}

}  // namespace
}  // namespace commands
