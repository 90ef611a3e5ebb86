/*
 * Checks that a file is saved whole or left as it was, and that JSON files are read strictly. The
 * tests of write_atomic cover its two modes: replace puts new content at the path, while
 * create_if_absent succeeds without touching an entry that is already there. Many tests list the
 * folder afterwards, where a forgotten temporary file would show up as an extra name. The JSON
 * tests then cover the writer, which must give stable text, the reader, which tells a missing file
 * from a bad one, and the migration of old settings, which edits a parsed value in place.
 */
#include "store/atomic_file.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "os/temporary_names.h"
#include "os/whole_file.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::StartsWith;
using testing_support::FailsWith;
using testing_support::HasValue;
using testing_support::IsOk;
using testing_support::read_file;
using testing_support::TempDir;

/// The names in `folder`, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // A directory iterator gives names in no fixed order, so they are sorted for comparison.
  std::sort(names.begin(), names.end());
  return names;
}

// Permission bits of the entry itself, as lstat does not follow a link; 0 if there is no such
// entry.
unsigned mode_of(const fs::path& path) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) return 0;
  return info.st_mode & 07777;
}

TEST(WriteAtomic, CreateIfAbsentLeavesAnExistingTargetAsItWas) {
  TempDir dir;
  const auto target = dir.write("settings.json", "old bytes\n");
  // A time far from now, so that even a rewrite with the same bytes would be noticed.
  fs::last_write_time(target, fs::file_time_type{});
  ASSERT_EQ(::chmod(target.c_str(), 0644), 0);

  // An existing target is a success, not an error: the caller wanted a file to be there.
  EXPECT_THAT(write_atomic(target.string(), "new", WriteMode::create_if_absent), IsOk());
  EXPECT_EQ(read_file(target), "old bytes\n");
  EXPECT_EQ(fs::last_write_time(target), fs::file_time_type{});
  EXPECT_EQ(mode_of(target), 0644u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
}

TEST(WriteAtomic, CreateIfAbsentKeepsAnyExistingEntryAtTheTarget) {
  TempDir dir;
  // A check that follows links would take this one for a missing file. The link itself counts as
  // an existing entry, so it must stay and nothing may be created at the place it points to.
  fs::create_symlink(dir.path() / "nowhere", dir.path() / "dangling");
  fs::create_directory(dir.path() / "folder");
  dir.write("folder/inside", "x");

  EXPECT_THAT(write_atomic((dir.path() / "dangling").string(), "new", WriteMode::create_if_absent), IsOk());
  EXPECT_THAT(write_atomic((dir.path() / "folder").string(), "new", WriteMode::create_if_absent), IsOk());
  EXPECT_TRUE(fs::is_symlink(dir.path() / "dangling"));
  EXPECT_FALSE(fs::exists(dir.path() / "nowhere"));
  EXPECT_THAT(names_in(dir.path() / "folder"), ElementsAre("inside"));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("dangling", "folder"));
}

TEST(WriteAtomic, CreateIfAbsentWritesAMissingTarget) {
  TempDir dir;
  const auto target = dir.path() / "keymaps.json";
  EXPECT_THAT(write_atomic(target.string(), "{}\n", WriteMode::create_if_absent), IsOk());
  EXPECT_EQ(read_file(target), "{}\n");
  // A new file can be read and written by its owner only.
  EXPECT_EQ(mode_of(target), 0600u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("keymaps.json"));
}

TEST(WriteAtomic, ReplaceGivesExactlyTheNewBytes) {
  TempDir dir;
  // The old content is much longer than the new, so a write over it without cutting the file short
  // would leave old bytes at the end.
  const auto target = dir.write("store.json", std::string(10000, 'o'));
  // The length is given because the text has a NUL inside: 5 letters, the NUL and 9 more bytes
  // make 15. Without it the string would end after "short".
  const std::string bytes("short\0with nul\n", 15);
  EXPECT_THAT(write_atomic(target.string(), bytes, WriteMode::replace), IsOk());
  EXPECT_EQ(read_file(target), bytes);
  // Empty content is content too and leaves an empty file.
  EXPECT_THAT(write_atomic(target.string(), "", WriteMode::replace), IsOk());
  EXPECT_EQ(read_file(target), "");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("store.json"));
}

TEST(WriteAtomic, ReplaceTakesTheLinksPlaceAndLeavesWhatItPointsAt) {
  TempDir dir;
  const auto elsewhere = dir.write("elsewhere", "keep me");
  fs::create_symlink(elsewhere, dir.path() / "link");
  EXPECT_THAT(write_atomic((dir.path() / "link").string(), "new", WriteMode::replace), IsOk());
  // The new file takes the place of the link; writing through the link would have changed
  // `elsewhere` instead.
  EXPECT_FALSE(fs::is_symlink(dir.path() / "link"));
  EXPECT_EQ(read_file(dir.path() / "link"), "new");
  EXPECT_EQ(read_file(elsewhere), "keep me");
}

TEST(WriteAtomic, CreatesTheMissingFolderChain) {
  TempDir dir;
  const auto target = dir.path() / "a" / "b" / "c" / "state.json";
  EXPECT_THAT(write_atomic(target.string(), "data", WriteMode::replace), IsOk());
  EXPECT_EQ(read_file(target), "data");
  // umask can only be read by setting it, so it is set to 0 for a moment and put back at once. The
  // folders are expected to have mode 0700 less the bits it masks.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  EXPECT_EQ(mode_of(dir.path() / "a"), 0700u & ~mask);
  EXPECT_EQ(mode_of(dir.path() / "a" / "b" / "c"), 0700u & ~mask);
}

TEST(WriteAtomic, RefusesPathsWithoutAParentAndRelativePaths) {
  // The empty path belongs here too: it is refused for having no parent, not for being relative.
  for (const std::string target : {"", "/", "///"}) {
    EXPECT_THAT(write_atomic(target, "x", WriteMode::replace),
                FailsWith(base::ErrorKind::invalid_input, "configuration file has no parent"))
        << target;
  }
  TempDir dir;
  const fs::path before = fs::current_path();
  // A relative path that was accepted by mistake would be written under the current folder, so
  // that is set to the empty temporary folder and checked at the end.
  fs::current_path(dir.path());
  for (const std::string target : {"settings.json", "sub/settings.json", "./x"}) {
    EXPECT_THAT(
        write_atomic(target, "x", WriteMode::replace),
        FailsWith(base::ErrorKind::invalid_input, "cannot save " + target + ": not an absolute path"));
  }
  // The current folder belongs to the whole process, so it is put back for the tests that follow.
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(WriteAtomic, AFileOnTheFolderPathFailsWithTheSystemText) {
  TempDir dir;
  dir.write("file", "x");
  const std::string target = (dir.path() / "file" / "sub" / "t.json").string();
  // A file where a folder should be has the same error kind as a missing path; only the system
  // text tells them apart.
  EXPECT_THAT(write_atomic(target, "x", WriteMode::replace),
              FailsWith(base::ErrorKind::not_found, "cannot save " + target + ": Not a directory"));
  EXPECT_THAT(names_in(dir.path()), ElementsAre("file"));
}

TEST(WriteAtomic, AFolderAtTheTargetMakesReplaceFailAndLeavesNothing) {
  TempDir dir;
  dir.write("target/inside", "keep");
  const std::string target = (dir.path() / "target").string();
  // Replacing works on files only: a folder at the target is neither removed nor written into.
  EXPECT_THAT(write_atomic(target, "new", WriteMode::replace),
              FailsWith(base::ErrorKind::other, "cannot save " + target + ": Is a directory"));
  EXPECT_EQ(read_file(dir.path() / "target" / "inside"), "keep");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("target"));
}

// A full disk, without a test hook: a child process whose file size limit is below the new content gets a
// short write and then EFBIG.
TEST(WriteAtomic, AFailedWriteLeavesTheTargetAndNoTemporaryFile) {
  TempDir dir;
  const auto target = dir.write("settings.json", "previous content\n");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // The limit is set in a child because it holds for a whole process and, once lowered, would also
  // stop later tests from writing.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(pipe_fds[0]);
    // Going over the limit raises SIGXFSZ, which ends the process by default; when it is ignored,
    // write fails with EFBIG and write_atomic can report it.
    std::signal(SIGXFSZ, SIG_IGN);
    // 4096 bytes against 100000 to write: the first part fits and the rest does not.
    const rlimit limit{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const auto result = write_atomic(target.string(), std::string(100000, 'n'), WriteMode::replace);
    const std::string message = result ? "succeeded" : result.error().message;
    // The size limit does not apply to pipes, so the message gets through. The child then leaves
    // with _exit, which runs no destructors or exit handlers, so its copies of the test's objects
    // do not act on what the parent still uses.
    const ssize_t written = ::write(pipe_fds[1], message.data(), message.size());
    ::_exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  // Reading ends only when all write ends of the pipe are closed, which is why the parent has
  // closed its own first.
  std::string message;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  // Waits only after the pipe is read to its end, so the child cannot be stuck on a full pipe
  // while the parent waits for it.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // The message names the temporary file, and it lies in the target's own folder. What follows
  // this lead is the bare temporary name, from which the owner's process id is read.
  const std::string lead = "cannot save " + target.string() + ": File too large, writing " + dir.str() + "/";
  ASSERT_THAT(message, StartsWith(lead));
  // The named temporary is the writing child's own.
  EXPECT_EQ(os::temporary_name_owner(message.substr(lead.size()), os::kWholeFileTemporaryPrefix),
            static_cast<std::uint32_t>(child));
  EXPECT_EQ(read_file(target), "previous content\n");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("settings.json"));
}

TEST(WriteJsonAtomic, WritesMembersInKeyOrderWithTwoSpaceIndent) {
  TempDir dir;
  nlohmann::json value = nlohmann::json::object();
  value["\u00e9"] = 1;
  // 2.0 must keep its decimal point, and 0.1 + 0.2 needs all 17 digits to read back as the same
  // double.
  value["z"] = nlohmann::json::array({2.0, 0.1 + 0.2, nlohmann::json::object(), nlohmann::json::array()});
  value["a"] = {{"y", true}, {"b", nullptr}};
  value["Z"] = "text \"quoted\"";
  const auto target = dir.path() / "out.json";
  ASSERT_THAT(write_json_atomic(target.string(), value), IsOk());
  // Keys are ordered by their bytes, not by alphabet: "Z" (5A) comes before "a" (61) and "z" (7A),
  // and "é", which starts with C3, comes last.
  EXPECT_EQ(read_file(target),
            "{\n"
            "  \"Z\": \"text \\\"quoted\\\"\",\n"
            "  \"a\": {\n"
            "    \"b\": null,\n"
            "    \"y\": true\n"
            "  },\n"
            "  \"z\": [\n"
            "    2.0,\n"
            "    0.30000000000000004,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"\u00e9\": 1\n"
            "}\n");
  // The file holds just what pretty_json returns, including the newline at the end.
  EXPECT_EQ(read_file(target), pretty_json(value));

  ASSERT_THAT(write_json_atomic(target.string(), nlohmann::json::object()), IsOk());
  EXPECT_EQ(read_file(target), "{}\n");
  EXPECT_THAT(names_in(dir.path()), ElementsAre("out.json"));
}

TEST(WriteJsonAtomic, RefusesIllFormedUtf8AndWritesNothing) {
  TempDir dir;
  const auto target = dir.write("out.json", "{}\n");
  const nlohmann::json value = {{"name", "bad \xff byte"}};
  const auto result = write_json_atomic(target.string(), value);
  EXPECT_THAT(result, FailsWith(base::ErrorKind::invalid_input));
  EXPECT_THAT(result.error().message, StartsWith("invalid UTF-8 byte"));
  EXPECT_EQ(read_file(target), "{}\n");
  // The same value can still be turned into text for display, with U+FFFD in place of the bad
  // byte; only saving refuses it, since the file would no longer hold the value that was given.
  EXPECT_EQ(pretty_json(value), "{\n  \"name\": \"bad \xef\xbf\xbd byte\"\n}\n");
}

TEST(ReadJsonFile, AMissingFileIsNoValue) {
  TempDir dir;
  dir.write("file", "{}");
  using Missing = std::optional<nlohmann::json>;
  // No value, and no error, in three cases: the file is missing, its folder is missing, or a plain
  // file stands where the folder should be.
  EXPECT_THAT(read_json_file((dir.path() / "absent.json").string()), HasValue(Missing()));
  EXPECT_THAT(read_json_file((dir.path() / "no" / "folder.json").string()), HasValue(Missing()));
  EXPECT_THAT(read_json_file((dir.path() / "file" / "below.json").string()), HasValue(Missing()));
}

TEST(ReadJsonFile, ParsesOneValueAndTheLaterOfTwoEqualKeysWins) {
  TempDir dir;
  // White space before and after the one value is allowed.
  const auto path = dir.write("a.json", " \n{\"b\": 1, \"a\": [true], \"b\": 2}\r\n\t");
  const auto result = read_json_file(path.string());
  ASSERT_THAT(result, IsOk());
  ASSERT_TRUE(result->has_value());
  // dump sorts the keys, so "a" comes first although the file has it second; "b" has the later
  // value 2.
  EXPECT_EQ(result->value().dump(), R"({"a":[true],"b":2})");
}

TEST(ReadJsonFile, ReadsNestingUpToTheLimit) {
  TempDir dir;
  // 256 levels are the most that is accepted; the table of bad texts below has 257.
  const auto path = dir.write("deep.json", std::string(256, '[') + std::string(256, ']'));
  const auto result = read_json_file(path.string());
  ASSERT_TRUE(result.has_value()) << result.error().message;
  EXPECT_TRUE((*result)->is_array());
}

TEST(ReadJsonFile, AFolderCannotBeRead) {
  TempDir dir;
  fs::create_directory(dir.path() / "settings.json");
  const std::string path = (dir.path() / "settings.json").string();
  // Unlike a missing file, a folder at the path is an error, so it is not mistaken for settings
  // that were never saved.
  EXPECT_THAT(read_json_file(path),
              FailsWith(base::ErrorKind::other, "cannot read " + path + ": Is a directory"));
}

struct BadText {
  const char* name;
  std::string bytes;
  std::string message;  // after "<path>: "
};

TEST(ReadJsonFile, RefusesWhatIsNotExactlyOneJsonValue) {
  // Columns count bytes from 1 and point at the byte where reading failed. In the ill-formed
  // string, C3 is byte 8 and the 28 that cannot follow it is byte 9; on the second line of the
  // last case, the extra comma is byte 4. The 100000 brackets are never closed, yet the answer is
  // the depth message, so the limit is applied while reading and not after it.
  const BadText cases[] = {
      {"two values", "{} {}",
       "parse error at line 1, column 4: syntax error while parsing value - unexpected '{'; expected end of "
       "input"},
      {"empty", "",
       "parse error at line 1, column 1: syntax error while parsing value - unexpected end of input; "
       "expected "
       "'[', '{', or a literal"},
      {"byte-order mark", "\xEF\xBB\xBF{}",
       "parse error at line 1, column 1: a byte-order mark is not allowed"},
      {"ill-formed UTF-8", "{\"a\": \"\xC3\x28\"}",
       "parse error at line 1, column 9: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte; last read: '\"\xC3\x28'"},
      {"nested too deep", std::string(257, '[') + std::string(257, ']'), "JSON nested deeper than 256 levels"},
      {"nested far too deep", "{\"a\": " + std::string(100000, '['), "JSON nested deeper than 256 levels"},
      {"second line", "[1,\n 2,, 3]",
       "parse error at line 2, column 4: syntax error while parsing value - unexpected ','; expected '[', "
       "'{', "
       "or a literal"},
  };
  TempDir dir;
  for (const BadText& c : cases) {
    const auto path = dir.write("bad.json", c.bytes);
    EXPECT_THAT(read_json_file(path.string()),
                FailsWith(base::ErrorKind::invalid_input, path.string() + ": " + c.message))
        << c.name;
  }
}

TEST(ReadJsonFile, RefusesARelativePath) {
  // The path is refused before it is looked up: a missing file would have given no value, not an
  // error.
  EXPECT_THAT(read_json_file("settings.json"),
              FailsWith(base::ErrorKind::invalid_input, "cannot read settings.json: not an absolute path"));
}

struct MigrationCase {
  // Both are compact JSON; `after` has its keys in sorted order, as dump writes them.
  const char* before;
  const char* after;
};

// "searchGrouped" becomes the flat layout only if it is exactly false and no "searchLayout" is
// set; with true, 0 or "false" it is just removed. "sidebarView" is removed whatever it holds.
// Only the top level of an object is changed: the same keys inside "nested" stay, and an array
// passes through as it is.
TEST(MigrateLegacySettings, RewritesTheTwoRetiredKeys) {
  const MigrationCase cases[] = {
      {R"({"searchGrouped":false})", R"({"searchLayout":"flat"})"},
      {R"({"searchGrouped":false,"searchLayout":"tree"})", R"({"searchLayout":"tree"})"},
      {R"({"searchGrouped":true})", R"({})"},
      {R"({"searchGrouped":0})", R"({})"},
      {R"({"searchGrouped":"false"})", R"({})"},
      {R"({"sidebarView":{"x":1},"theme":"dark"})", R"({"theme":"dark"})"},
      {R"({"theme":"dark","nested":{"sidebarView":1,"searchGrouped":false}})",
       R"({"nested":{"searchGrouped":false,"sidebarView":1},"theme":"dark"})"},
      {R"([1,2])", R"([1,2])"},
  };
  for (const MigrationCase& c : cases) {
    nlohmann::json value = nlohmann::json::parse(c.before);
    migrate_legacy_settings(value);
    EXPECT_EQ(value.dump(), c.after) << c.before;
  }
}

}  // namespace
}  // namespace store
