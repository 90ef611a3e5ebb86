/*
 * Checks that shell_open and open_uri hand the default application exactly the path or address
 * they were given and leave no process behind. Openings that look for a handler go through
 * LaunchPeer::run, and the tests judge them by its report. Arguments that must be refused earlier
 * are passed directly, and only the returned error is checked.
 */
#include "os/shell_open.h"

#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "launch_peer.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace os {
namespace {

using base::ErrorKind;
using testing_support::FailsWith;

// The label names the test, where googletest allows only letters, digits and underscores; the name
// holds the raw bytes of the file name.
struct OpenedFile {
  const char* label;
  std::string name;
};

// Prints the label alone, which keeps bytes that are not UTF-8 out of the test output.
void PrintTo(const OpenedFile& file, std::ostream* out) { *out << file.label; }

class ShellOpenTest : public ::testing::TestWithParam<OpenedFile> {
 protected:
  os_testing::LaunchPeer peer_;
};

TEST_P(ShellOpenTest, StartsTheDefaultHandlerOnThatFileAndLeavesNoProcess) {
  const std::string path = peer_.items() + "/" + GetParam().name;
  // The unnamed stream closes at the end of this statement, so the file is complete before it is
  // opened.
  std::ofstream(path) << "some text\n";

  auto report = peer_.run([&] { return shell_open(path); });
  EXPECT_TRUE(report.ok) << report.error.message;
  ASSERT_TRUE(report.started);
  EXPECT_EQ(report.opened, path);
  EXPECT_TRUE(report.handler_reaped);
  EXPECT_EQ(report.other_children, 0);
  EXPECT_FALSE(report.descriptor_inherited);
}

// Names that are not UTF-8, or that hold characters a file URI must encode, still reach the same file.
INSTANTIATE_TEST_SUITE_P(Names, ShellOpenTest,
                         ::testing::Values(OpenedFile{"plain", "notes.txt"},
                                           OpenedFile{"not_utf8", "caf\xe9 \xff.txt"},
                                           OpenedFile{"uri_characters", "50% #1 ?a=b&c.txt"}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(OpenUriTest, TheDefaultBrowserGetsTheAddressUnchanged) {
  os_testing::LaunchPeer peer;
  // Decoding would turn %2F into "/", and encoding again would turn it into %252F, so either would
  // show in the comparison.
  const std::string address = "http://127.0.0.1:9/o/oauth2/v2/auth?scope=a%2Fb&prompt=consent%20select_account";
  auto report = peer.run([&] { return open_uri(address); });
  EXPECT_TRUE(report.ok) << report.error.message;
  ASSERT_TRUE(report.started);
  EXPECT_EQ(report.opened, address);
  EXPECT_TRUE(report.handler_reaped);
  EXPECT_EQ(report.other_children, 0);

  EXPECT_THAT(open_uri(std::string("http://a\0b", 10)), FailsWith(ErrorKind::invalid_input));
}

TEST(ShellOpenFailureTest, AFolderWithoutHandlerFailsWithTheLibraryMessageAndStartsNothing) {
  os_testing::LaunchPeer peer;
  auto report = peer.run([&] { return shell_open(peer.items()); });
  EXPECT_FALSE(report.ok);
  // The peer registers handlers only for text/plain and http, so a folder has none.
  EXPECT_EQ(report.error, (base::Error{ErrorKind::other, "No application is registered as handling this file"}));
  EXPECT_FALSE(report.started);
  EXPECT_EQ(report.other_children, 0);
}

TEST(ShellOpenFailureTest, RefusesPathsThatWouldNameAnotherItem) {
  // Neither reaches a handler lookup, so they run in this process.
  EXPECT_THAT(shell_open("notes.txt"),
              FailsWith(ErrorKind::other, "The pathname \u201cnotes.txt\u201d is not an absolute path"));
  EXPECT_THAT(shell_open(""), FailsWith(ErrorKind::other, "The pathname \u201c\u201d is not an absolute path"));
  // Cut at the null byte, this would name "/tmp/a", a different item.
  EXPECT_THAT(shell_open(std::string("/tmp/a\0b", 8)), FailsWith(ErrorKind::invalid_input));
  // Two items are shown as "a" + U+FFFD: opening that shown path could start the other one.
  testing_support::TempDir folder;
  folder.write("a\xFF", "raw");
  folder.write("a\xFE", "raw too");
  // The last three bytes are U+FFFD in UTF-8, and neither file's real name contains them.
  EXPECT_THAT(shell_open(folder.str() + "/a\xEF\xBF\xBD"), FailsWith(ErrorKind::invalid_input));
}

}  // namespace
}  // namespace os
