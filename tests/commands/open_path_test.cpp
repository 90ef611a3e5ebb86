/*
 * Checks how a path is opened with the desktop's default application, and what is reported when it
 * cannot be. Refusals of the path check are tested by calling it directly. Openings that may get
 * as far as finding an application go through a launch peer, whose report tells what was started,
 * while an item that does not exist is opened in the test's own process to see the full failure.
 */
#include "commands/open_path.h"

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "harness.h"
#include "launch_peer.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;

TEST(OpenExistingPathTest, AnUnreadableOrLookAlikeItemGivesTheErrorAlone) {
  testing_support::TempDir folder;
  folder.write("file.txt", "x");
  // A dangling link: the link exists, its target does not, and the error is that of the missing
  // target.
  std::filesystem::create_symlink(folder.path() / "gone.txt", folder.path() / "link.txt");
  struct Row {
    std::string path;
    std::string message;
  };
  const std::string missing = "No such file or directory (os error 2)";
  // A path that runs through a regular file and an empty path also count as not found, though the
  // system's text differs for the first.
  for (const Row& row : {Row{folder.str() + "/gone.txt", missing}, Row{folder.str() + "/link.txt", missing},
                         Row{folder.str() + "/file.txt/x", "Not a directory (os error 20)"}, Row{"", missing}}) {
    EXPECT_THAT(open_existing_path(row.path), FailsWith(ErrorKind::not_found, row.message)) << row.path;
  }
  // Shown alike with "a\xFE": the check refuses before the metadata of either is read.
  folder.write("a\xFF", "x");
  // Neither byte is valid UTF-8, so both names are shown as a and U+FFFD. The path asked for below
  // is that shown form, which names neither file for certain.
  folder.write("a\xFE", "y");
  EXPECT_THAT(open_existing_path(folder.str() + "/a\xEF\xBF\xBD"), FailsWith(ErrorKind::invalid_input));
}

// The handler lookup reads the XDG folders once per process, so openings that may reach it run in a child
// process with a private desktop.
class OpenItemTest : public ::testing::Test {
 protected:
  // Carries only the message back through the Status, so the kind of failure is not visible in the
  // report; the last test checks it without a child process.
  os_testing::LaunchReport open(const std::string& name, const std::string& path) const {
    return peer_.run([&]() -> base::Status {
      commands_testing::ThreadTasks pool;
      auto opened = open_item(pool.runner(), name, path);
      if (!opened) return base::fail(opened.error().message);
      return {};
    });
  }

  os_testing::LaunchPeer peer_;
};

TEST_F(OpenItemTest, OpensAnExistingFileWithItsDefaultApplication) {
  const std::string path = peer_.items() + "/notes.txt";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // it is opened.
  std::ofstream(path) << "some text\n";
  auto report = open("notes.txt", path);
  EXPECT_TRUE(report.ok) << report.error.message;
  EXPECT_TRUE(report.started);
  EXPECT_EQ(report.opened, path);
  EXPECT_TRUE(report.handler_reaped);
  EXPECT_EQ(report.other_children, 0);
}

// Two stages of failure: the link fails because its target is missing, while the folder exists but
// has no application registered. In both, the message starts with the name passed in and not the
// path.
TEST_F(OpenItemTest, AFailureNamesTheItemAndStartsNothing) {
  std::filesystem::create_symlink(peer_.items() + "/gone.txt", peer_.items() + "/link.txt");
  struct Row {
    std::string name;
    std::string path;
    std::string message;
  };
  for (const Row& row :
       {Row{"link.txt", peer_.items() + "/link.txt", "cannot open link.txt: No such file or directory (os error 2)"},
        Row{"items", peer_.items(), "cannot open items: No application is registered as handling this file"}}) {
    auto report = open(row.name, row.path);
    EXPECT_FALSE(report.ok) << row.name;
    EXPECT_EQ(report.error.message, row.message);
    EXPECT_FALSE(report.started) << row.name;
    EXPECT_EQ(report.other_children, 0) << row.name;
  }
}

TEST(OpenItemFailureTest, KeepsTheKindOfTheSystemErrorWithoutService) {
  commands_testing::ThreadTasks pool;
  testing_support::TempDir folder;
  // The item is missing, so this fails without needing the private desktop of a child process. The
  // system's not-found error becomes the missing_folder kind, with no service.
  auto opened = open_item(pool.runner(), "gone.txt", folder.str() + "/gone.txt");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), (failure::Failure{failure::FailureKind::missing_folder, std::nullopt,
                                              "cannot open gone.txt: No such file or directory (os error 2)"}));
}

}  // namespace
}  // namespace commands
