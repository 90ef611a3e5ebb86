/*
 * Writes link shortcuts into a temporary folder and judges them from outside the writer: GLib
 * parses each file and turns its URL back into a path, and desktop-file-validate gives its own
 * verdict. The first test runs ordinary and awkward target names through that round trip. The
 * second covers refusals: a taken name, a missing folder and a name without a folder. Both end by
 * listing the folder for names with the temporary prefix, since neither success nor failure may
 * leave one behind.
 */
#include "os/desktop_shortcut.h"

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace os {
namespace {

namespace fs = std::filesystem;
using testing_support::IsOk;
using testing_support::TempDir;

/// The Type, Name and URL a key file reader finds in the file, and the URL turned back into a path.
struct ReadBack {
  std::string type, name, url, path;
};

// A file that does not load, or a key that is missing, leaves its fields empty, so the caller's
// comparisons fail instead of this helper.
ReadBack read_back(const std::string& file) {
  ReadBack out;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    for (auto [key, field] : {std::pair{"Type", &out.type}, {"Name", &out.name}, {"URL", &out.url}}) {
      if (char* value = g_key_file_get_string(keys, "Desktop Entry", key, nullptr)) {
        *field = value;
        g_free(value);
      }
    }
    // Undoes the percent escapes, which lets the caller compare with the target byte for byte; a
    // URL that is no file URI leaves the path empty.
    if (char* path = g_filename_from_uri(out.url.c_str(), nullptr, nullptr)) {
      out.path = path;
      g_free(path);
    }
  }
  g_key_file_free(keys);
  return out;
}

/// The exit status of desktop-file-validate on `file`, with its output appended to `output`.
int validate(const std::string& file, std::string& output) {
  // Starts as a failure, so a status that is not filled in cannot pass for exit code 0.
  int status = -1;
  output += testing_support::command_output("desktop-file-validate '" + file + "' 2>&1", &status);
  return status;
}

std::vector<std::string> temporaries(const TempDir& dir) {
  std::vector<std::string> found;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    if (entry.path().filename().string().starts_with(kShortcutTemporaryPrefix)) found.push_back(entry.path());
  }
  return found;
}

TEST(LinkShortcut, WritesAValidLinkEntryThatReadsBackToItsTarget) {
  if (!fs::exists("/usr/bin/desktop-file-validate")) GTEST_FAIL() << "desktop-file-utils is not installed";
  TempDir dir;
  // A space, a "%", a line feed and a byte that is not UTF-8 in the target's name.
  const std::vector<std::string> targets = {"report.pdf", "a b%25 c.txt", "caf\xE9 \n tab\t.txt"};
  for (const std::string& target_name : targets) {
    SCOPED_TRACE(target_name);
    const std::string target = dir.write(target_name, "x").string();
    const std::string shortcut = dir.str() + "/" + target_name + " - Shortcut.desktop";
    ASSERT_THAT(write_link_shortcut(target, shortcut), IsOk());
    const ReadBack entry = read_back(shortcut);
    EXPECT_EQ(entry.type, "Link");
    // For "a b%25 c.txt" the URL must hold "%2525"; a "%" written as it stands would read back as
    // "a b% c.txt".
    EXPECT_EQ(entry.path, target);
    // The key file format wants UTF-8, so the name cannot carry the raw 0xE9 byte that the path
    // above must keep.
    EXPECT_TRUE(g_utf8_validate(entry.name.c_str(), -1, nullptr));
    if (target_name == "report.pdf") {
      EXPECT_EQ(entry.name, "report.pdf - Shortcut");
      EXPECT_EQ(entry.url, "file://" + target);
      EXPECT_EQ(testing_support::read_file(shortcut),
                "[Desktop Entry]\nType=Link\nName=report.pdf - Shortcut\nURL=file://" + target + "\n");
    }
    std::string output;
    EXPECT_EQ(validate(shortcut, output), 0) << output;
    struct stat status {};
    ASSERT_EQ(::stat(shortcut.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0111, 0u);
  }
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}

TEST(LinkShortcut, NeverReplacesAndLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string target = dir.write("report.pdf", "x").string();
  const std::string taken = dir.write("taken.desktop", "mine").string();
  auto refused = write_link_shortcut(target, taken);
  ASSERT_FALSE(refused);
  // Error 17 is EEXIST: the taken name is refused when the finished file is put in place, and the
  // old contents stay.
  EXPECT_EQ(refused.error().message, std::string(kShortcutPersistFailed) + "File exists (os error 17)");
  EXPECT_EQ(refused.error().kind, base::ErrorKind::already_exists);
  EXPECT_EQ(testing_support::read_file(taken), "mine");

  auto no_folder = write_link_shortcut(target, dir.str() + "/missing/x.desktop");
  ASSERT_FALSE(no_folder);
  EXPECT_EQ(no_folder.error().message, "No such file or directory (os error 2)");
  EXPECT_EQ(no_folder.error().kind, base::ErrorKind::not_found);
  EXPECT_EQ(write_link_shortcut(target, "x.desktop").error().message, kShortcutNoParent);
  EXPECT_THAT(temporaries(dir), ::testing::IsEmpty());
}

}  // namespace
}  // namespace os
