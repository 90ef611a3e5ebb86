/*
 * Feeds command lines to the launch argument functions and checks which option values, which
 * folder and which kind of start they find. Most tests are tables whose rows list only the
 * arguments after the program's path; `command` puts the path in front, because the functions skip
 * the first element. The tables also fix the fine distinctions: an option with an empty value
 * differs from one with no value, and an option that is merely similar is not recognised.
 */
#include "session/launch_arguments.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace session {
namespace {

std::vector<std::string> command(std::vector<std::string> rest) {
  rest.insert(rest.begin(), "/usr/bin/plovik");
  return rest;
}

struct ValueCase {
  std::vector<std::string> arguments;
  // No value means that the option is absent or has nothing after it; an empty string means that
  // it was given as "--workspace=".
  std::optional<std::string> expected;
};

TEST(ArgValue, FirstMatchBySpaceOrEqualsDecides) {
  const ValueCase cases[] = {
      {{"--workspace", "w1"}, "w1"},
      {{"--workspace=w2", "--workspace", "w3"}, "w2"},
      {{"--workspace="}, ""},
      {{"--workspace"}, std::nullopt},
      {{"--workspaces=x"}, std::nullopt},
      {{"folder"}, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(arg_value(command(c.arguments), "--workspace"), c.expected) << c.arguments.front();
  }
  // The program's own path is never examined.
  EXPECT_EQ(arg_value({"--workspace", "x"}, "--workspace"), std::nullopt);
}

struct FolderCase {
  std::vector<std::string> arguments;
  // When no folder is expected, the test stops at its absence, so may_hand_off has no effect in
  // that row.
  std::optional<std::string> text;
  bool may_hand_off;
};

TEST(FolderArgument, FormsAndConversions) {
  // Relative arguments are joined to this path as plain text: "rel/../x" keeps its dots,
  // "rel/dir/" its final slash, and "~" is not expanded.
  const std::string cwd = std::filesystem::current_path().string();
  // A value of --directory is kept as written, even "rel" or a file URI, and outranks a plain
  // argument. A bare --directory gives no folder even after "/tmp/a". A plain argument that is
  // refused, such as one with invalid UTF-8, is not replaced by the next one. Handing off is ruled
  // out once --workspace or --directory is recognised; "--Directory" and a "--directory=" with
  // invalid bytes are not, so "/tmp/a" counts there.
  const FolderCase cases[] = {
      {{"/tmp/a"}, "/tmp/a", true},
      {{"/tmp/a", "/tmp/b"}, "/tmp/a", true},
      {{"", "-x", "/tmp/a"}, "/tmp/a", true},
      {{"rel/../x"}, cwd + "/rel/../x", true},
      {{"sftp://host/dir"}, "sftp://host/dir", true},
      {{"file:///tmp/a%20b"}, "/tmp/a b", true},
      {{"FILE://localhost/tmp/c"}, "/tmp/c", true},
      {{"file:/tmp/d"}, "/tmp/d", true},
      {{"file://other/tmp"}, std::nullopt, false},
      {{"file:///tmp/%00"}, std::nullopt, false},
      {{"file:///tmp/%ff"}, std::nullopt, false},
      {{"file:///tmp/%4"}, std::nullopt, false},
      {{"--workspace", "ws", "/tmp/a"}, "/tmp/a", false},
      {{"/tmp/a", "--workspace=ws"}, "/tmp/a", false},
      {{"--workspace", "/tmp/id"}, std::nullopt, false},
      {{"/tmp/a", "--directory", "rel"}, "rel", false},
      {{"--directory=file:///x"}, "file:///x", false},
      {{"/tmp/a", "--directory"}, std::nullopt, false},
      {{"--automation"}, std::nullopt, false},
      {{"rel/dir/"}, cwd + "/rel/dir/", true},
      {{"~"}, cwd + "/~", true},
      {{"FILE://LocalHost/tmp/e"}, "/tmp/e", true},
      {{"file://server/share/dir"}, std::nullopt, false},
      {{"file:///C:/Data"}, "/C:/Data", true},
      {{"--directory", ""}, "", false},
      {{"--directory="}, "", false},
      {{"--directory", "-x"}, "-x", false},
      {{"--directory", "--workspace"}, "--workspace", false},
      {{"--workspace", "/tmp/a", "--directory", "/tmp/b"}, "/tmp/b", false},
      {{"/tmp/bad\xff"}, std::nullopt, false},
      {{"/tmp/bad\xff", "/tmp/good"}, std::nullopt, false},
      {{"--directory", "/tmp/bad\xff"}, std::nullopt, false},
      {{"--directory=/tmp/bad\xff", "/tmp/a"}, "/tmp/a", true},
      {{"--Directory", "/tmp/a"}, "/tmp/a", true},
      {{}, std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto folder = folder_argument(command(c.arguments));
    std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    ASSERT_EQ(folder.has_value(), c.text.has_value()) << label;
    if (!folder) continue;
    EXPECT_EQ(folder->text, *c.text) << label;
    EXPECT_EQ(folder->may_hand_off, c.may_hand_off) << label;
    // This function returns the text alone and must agree with folder_argument.
    EXPECT_EQ(folder_from_arguments(command(c.arguments)), c.text) << label;
  }
}

TEST(FolderArgument, ADeletedCurrentFolderGivesNoneForARelativePath) {
  const std::filesystem::path before = std::filesystem::current_path();
  // The process id keeps test processes running side by side from using the same folder.
  const std::filesystem::path gone = std::filesystem::temp_directory_path() / ("plovik-cwd-" + std::to_string(getpid()));
  std::filesystem::create_directory(gone);
  std::filesystem::current_path(gone);
  std::filesystem::remove(gone);
  auto folder = folder_argument(command({"rel"}));
  auto absolute = folder_argument(command({"/tmp/a"}));
  // Restored before the checks, so that a failed assertion cannot leave the process in a deleted
  // folder for later tests.
  std::filesystem::current_path(before);
  EXPECT_EQ(folder, std::nullopt);
  ASSERT_TRUE(absolute.has_value());
  EXPECT_EQ(absolute->text, "/tmp/a");
}

struct LaunchCase {
  std::vector<std::string> arguments;
  bool opened_by_plovik;
  bool launched_with_folder;
};

TEST(LaunchArguments, HowTheProcessWasStarted) {
  // The two answers are independent. A bare "--directory" marks the start as made by the program
  // but gives no folder, while "--directory=" gives an empty one that still counts. "--directoryx"
  // is no known option, so the "/x" after it is a plain folder.
  const LaunchCase cases[] = {
      {{"--directory"}, true, false},
      {{"--directory", "/x"}, true, true},
      {{"--directory="}, true, true},
      {{"--workspace=abc"}, true, false},
      {{"--workspace", "abc"}, true, false},
      {{"--Workspace=abc"}, false, false},
      {{"--directoryx", "/x"}, false, true},
      {{"--directory\xff"}, false, false},
      {{"/x"}, false, true},
      {{}, false, false},
  };
  for (const auto& c : cases) {
    std::string label = c.arguments.empty() ? "(none)" : c.arguments.front();
    LaunchArguments launch(command(c.arguments));
    EXPECT_EQ(opened_by_plovik(launch.arguments()), c.opened_by_plovik) << label;
    EXPECT_EQ(launch.folder().has_value(), c.launched_with_folder) << label;
  }
  // The first argument is the program's path and is never examined.
  EXPECT_FALSE(opened_by_plovik({"--directory", "/x"}));
}

}  // namespace
}  // namespace session
