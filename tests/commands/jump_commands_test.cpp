/*
 * Sends the jump commands and a folder change through the command harness and checks both sides of
 * the result: the answer and the jump list on disk. Folders are listed from an in-memory file
 * system, while the list is a real JSON file in a temporary folder, which the tests fill or spoil
 * directly before a command reads it.
 */
#include "commands/jump_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "base/clock.h"
#include "commands/table.h"
#include "harness.h"
#include "navigation_states.h"
#include "jumps/jumps.h"
#include "router/router.h"
#include "search/running.h"
#include "session/new_tab.h"
#include "session/sessions.h"
#include "store/file_guard.h"
#include "support/ipc_recording.h"
#include "support/temp_dir.h"
#include "support/waiting.h"
#include "vfs_testing/mem_fs.h"

namespace commands {
namespace {

using testing::HasSubstr;
using testing_support::read_file;
using commands_testing::json_answer;
using commands_testing::rejected_answer;


class JumpCommandsTest : public ::testing::Test {
 protected:
  // The first test changes into this folder, and a listing needs it to exist in the in-memory file
  // system.
  JumpCommandsTest() { memory->put_folder("/home/u/docs"); }

  std::string list_path() const { return dir.str() + "/jumps.json"; }

  commands_testing::Outcome call(std::string_view name, std::string arguments) {
    return harness.invoke(name, std::move(arguments), page);
  }

  testing_support::TempDir dir;
  std::shared_ptr<vfs_testing::MemFs> memory = std::make_shared<vfs_testing::MemFs>();
  std::shared_ptr<state::Backend> backend = commands_testing::memory_backend(memory);
  std::shared_ptr<ipc_testing::Recording> page = std::make_shared<ipc_testing::Recording>();
  runtime::ElasticPool listings;
  // Stays the last member: it is built from `listings` and `backend`, and its callback reads `dir`
  // through list_path().
  commands_testing::Harness harness =
      commands_testing::navigation_harness(listings, backend, [this](StateRegistry& states) {
        states.manage(std::make_shared<jumps::Jumps>(list_path(), "local:///home/u"));
      });
};

TEST_F(JumpCommandsTest, AListedFolderIsCountedAsAVisit) {
  commands_testing::show_tabs(*backend, "local:///home/u", {}, true);
  const std::string tab = backend->ui->left_pane.tabs[0].id;
  auto answer = call("change_dir", R"({"paneId":"left","tabId":")" + tab +
                                       R"(","newPath":"/home/u/docs","onUpdate":"plovik-channel:1"})");
  ASSERT_EQ(answer.answer.kind, AnswerKind::json) << answer.answer.body;
  // Polls the file, so the test holds whether the visit is written before or after the answer. The
  // quotes in the searched text keep a longer path from matching.
  EXPECT_TRUE(testing_support::eventually(
      [this] { return read_file(list_path()).find("\"local:///home/u/docs\"") != std::string::npos; }));
}

TEST_F(JumpCommandsTest, QueryRemoveAndClear) {
  std::filesystem::create_directory(dir.path() / "work");
  const std::uint64_t now = base::unix_seconds_now();
  const std::string work = "local://" + dir.str() + "/work";
  const std::string gone = "local://" + dir.str() + "/gone";
  ASSERT_TRUE(jumps::save(list_path(), {{"ssh://host/work", 1.0, now},
                                        {gone, 1.0, now - 100 * 86400},
                                        {work, 1.0, now},
                                        {work, 3.0, now}}));
  // Local folders first, remote ones after; the gone folder unvisited for 100 days leaves the file.
  EXPECT_EQ(call("jump_query", R"({"query":"  ","near":null})").answer,
            json_answer(R"([{"path":")" + work + R"(","matches":[]},{"path":")" + work +
                 R"(","matches":[]},{"path":"ssh://host/work","matches":[]}])"));
  EXPECT_THAT(read_file(list_path()), testing::Not(HasSubstr(gone)));
  EXPECT_THAT(call("jump_query", R"({"query":"wrk","near":"ssh://host/"})").answer.body,
            testing::StartsWith(R"([{"path":"ssh://host/work","matches":[[11,15]]})"));

  const auto before = store::file_identity(list_path());
  EXPECT_EQ(call("jump_remove", R"({"path":")" + dir.str() + R"(/work"})").answer, json_answer("null"));
  EXPECT_EQ(store::file_identity(list_path()), before);
  // Both entries of the path go.
  EXPECT_EQ(call("jump_remove", R"({"path":")" + work + R"("})").answer, json_answer("null"));
  auto left = jumps::load(list_path());
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, (std::vector<jumps::Entry>{{"ssh://host/work", 1.0, now}}));

  EXPECT_EQ(call("jump_clear", "{}").answer, json_answer("null"));
  EXPECT_EQ(read_file(list_path()), "[]\n");
}

TEST_F(JumpCommandsTest, AnInvalidListRefusesTheCommandsAndStays) {
  // Valid JSON, but a number stands where an entry belongs. Even clearing refuses then, so a list
  // that cannot be read is not overwritten.
  dir.write("jumps.json", "[1]");
  const std::string message = list_path() + ": invalid type: integer `1`, expected struct Entry at line 1 column 2";
  EXPECT_EQ(call("jump_clear", "{}").answer, rejected_answer(message, "invalid_input"));
  EXPECT_EQ(call("jump_query", R"({"query":"a"})").answer, rejected_answer(message, "invalid_input"));
  EXPECT_EQ(read_file(list_path()), "[1]");
}

}  // namespace
}  // namespace commands
