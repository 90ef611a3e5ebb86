/*
 * Checks the desktop integration from outside and from inside: some tests start the real program
 * through a shell with its XDG folders redirected, others call run() directly with a Places value
 * for the same folders. Both ways work on one temporary tree per test, so what a call leaves on
 * disk is the starting state of the next, and the order of actions inside a test matters. After an
 * action the tests read back the desktop entries, mimeapps.list and the journal, and ask gio which
 * handler it now sees. Refusals are compared by exit code, full message and unchanged file
 * content.
 */
#include "windows_integration/integration.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/command_output.h"
#include "support/lock_holder.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace windows_integration {
namespace {

namespace fs = std::filesystem;
using testing_support::command_output;
using testing_support::read_file;

// Wraps text in single quotes for a POSIX shell, where nothing inside them is expanded.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      // A single quote cannot be escaped inside single quotes, so the string is closed, an escaped
      // quote added and the string reopened: a'b becomes 'a'\''b'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// A user's desktop in temporary XDG folders, with another file manager as the default for folders and a
// mimeapps.list holding a comment and a group of its own.
class DesktopIntegration : public testing::Test {
 protected:
  // The default that "restore" and "uninstall" must give back. It has to be an entry GIO can load,
  // so Exec names a program that exists on the system.
  static constexpr const char* kOtherEntry =
      "[Desktop Entry]\nType=Application\nName=Other Files\nExec=/bin/true %f\nMimeType=inode/directory;\n";
  // Only the inode/directory line may change under "folders-on"; the comment and the text/plain
  // association are there to show that the rest of the file survives the edit.
  static constexpr const char* kMimeApps =
      "# kept by hand\n[Added Associations]\ntext/plain=editor.desktop;\n\n"
      "[Default Applications]\ninode/directory=other-files.desktop;\n";

  // Leaves mimeapps.list out, because one test needs it to be absent at first. The config folder
  // must exist already, since opening an ofstream creates a file but no missing folders.
  void SetUp() override {
    folder_.write("data/applications/other-files.desktop", kOtherEntry);
    fs::create_directories(config_home());
  }

  std::string config_home() const { return folder_.str() + "/config"; }
  std::string data_home() const { return folder_.str() + "/data"; }
  std::string journal() const { return config_home() + "/plovik/desktop-integration.json"; }
  std::string menu_entry() const { return data_home() + "/applications/plovik-open-in.desktop"; }
  std::string folder_entry() const { return data_home() + "/applications/plovik-open-folder.desktop"; }
  std::string mimeapps() const { return config_home() + "/mimeapps.list"; }
  // The folders for in-process run() calls, matching what environment() hands to the separate
  // program, so both see the same files.
  Places places() const { return Places{config_home() + "/plovik", config_home(), data_home()}; }

  // A command prefix that ends in a space, ready for the program name. XDG_DATA_DIRS points at a
  // folder the fixture does not create, so entries installed on the machine cannot change the
  // handler gio reports.
  std::string environment() const {
    return "env HOME=" + quoted(folder_.str()) + " XDG_CONFIG_HOME=" + quoted(config_home()) +
           " XDG_DATA_HOME=" + quoted(data_home()) + " XDG_DATA_DIRS=" + quoted(folder_.str() + "/system") + " ";
  }

  /// What `plovik --windows-integration action` printed (standard error included) and its exit code.
  std::pair<std::string, int> run_program(const std::string& action) const {
    // Receives a wait status, not an exit code; it has to go through the W macros below.
    int status = 0;
    std::string printed =
        command_output(environment() + quoted(PLOVIK_PROGRAM) + " --windows-integration " + quoted(action) + " 2>&1",
                       &status);
    // A program ended by a signal has no exit code and gives -1, which matches neither the 0 nor
    // the 1 the tests expect.
    return {printed, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
  }

  // Success also means silence: standard error is part of the output, so a mere warning fails the
  // check. The expectations do not stop the test, so the checks after a failed action still
  // report.
  void expect_success(const std::string& action) const {
    auto [printed, code] = run_program(action);
    EXPECT_EQ(code, 0) << action << ": " << printed;
    EXPECT_EQ(printed, "") << action;
  }

  /// The folder handler `gio mime` reports.
  std::string folder_default() const { return command_output(environment() + "gio mime inode/directory 2>&1"); }

  // GoogleTest builds a new fixture for each test, so no test sees another's files.
  testing_support::TempDir folder_;
};

// Each action leaves exactly its planned files and keys; "restore" gives the earlier default back and
// "uninstall" leaves the user's files as they were before the first action.
TEST_F(DesktopIntegration, ActionsLeaveExactlyThePlannedFilesAndKeys) {
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // program starts.
  std::ofstream(mimeapps()) << kMimeApps;
  // "status" only looks: it must not leave a journal or a menu entry behind.
  expect_success("status");
  EXPECT_FALSE(fs::exists(journal()));
  EXPECT_FALSE(fs::exists(menu_entry()));

  expect_success("install");
  EXPECT_THAT(read_file(menu_entry()), testing::HasSubstr("Name=Open in Plovik\n"));
  EXPECT_THAT(read_file(menu_entry()), testing::HasSubstr("NoDisplay=true\n"));
  EXPECT_FALSE(fs::exists(folder_entry()));
  // "install" adds the menu entry but does not touch the folder default, so the list is still
  // equal byte for byte.
  EXPECT_EQ(read_file(mimeapps()), kMimeApps);

  expect_success("menu-off");
  EXPECT_FALSE(fs::exists(menu_entry()));
  // Turning the menu off keeps the journal, with no changes left in it. The stored false is what
  // lets the next "install" tell a menu the user turned off from one never installed.
  EXPECT_THAT(read_file(journal()), testing::HasSubstr(R"("menu_enabled":false,"changes":[])"));
  expect_success("install");
  EXPECT_FALSE(fs::exists(menu_entry())) << "install keeps the menu the user turned off";
  expect_success("menu-on");
  EXPECT_TRUE(fs::exists(menu_entry()));

  expect_success("folders-on");
  EXPECT_THAT(read_file(folder_entry()), testing::HasSubstr("Name=Open folder with Plovik\n"));
  EXPECT_THAT(read_file(mimeapps()), testing::HasSubstr("inode/directory=plovik-open-folder.desktop;\n"));
  EXPECT_THAT(read_file(mimeapps()), testing::HasSubstr("# kept by hand\n"));
  EXPECT_THAT(read_file(mimeapps()), testing::HasSubstr("text/plain=editor.desktop;\n"));
  // This asks the desktop itself, not just the file: GIO has to load our entry to name it. gio
  // goes on to list further applications after this line, so only the beginning is compared.
  EXPECT_THAT(folder_default(), testing::StartsWith("Default application for \u201cinode/directory\u201d: "
                                                   "plovik-open-folder.desktop\n"));

  expect_success("restore");
  EXPECT_FALSE(fs::exists(folder_entry()));
  EXPECT_THAT(read_file(mimeapps()), testing::HasSubstr("inode/directory=other-files.desktop;\n"));
  EXPECT_THAT(folder_default(), testing::StartsWith("Default application for \u201cinode/directory\u201d: "
                                                   "other-files.desktop\n"));

  // Takes the folders over once more, so that "uninstall" has a default to give back itself
  // instead of finding one that "restore" already returned.
  expect_success("folders-on");
  expect_success("uninstall");
  EXPECT_FALSE(fs::exists(journal()));
  // Reads whatever is left in the folder, not just the two known entries, so an unexpected extra
  // file that mentions plovik is caught as well.
  for (const auto& item : fs::directory_iterator(data_home() + "/applications")) {
    EXPECT_THAT(read_file(item.path()), testing::Not(testing::HasSubstr("plovik"))) << item.path();
  }
  EXPECT_THAT(read_file(mimeapps()), testing::HasSubstr("inode/directory=other-files.desktop;\n"));
  EXPECT_THAT(read_file(mimeapps()), testing::Not(testing::HasSubstr("plovik")));

  // "Status" is no action, and a fresh run after "uninstall" finds nothing of ours.
  auto [printed, code] = run_program("Status");
  // Action names are case-sensitive, and an unknown one is refused without creating a journal.
  EXPECT_EQ(code, 1);
  EXPECT_EQ(printed, "Unknown desktop integration action\n");
  EXPECT_FALSE(fs::exists(journal()));
}

// With no mimeapps.list before, "uninstall" removes the one "folders-on" made; a list kept in a dotfiles
// folder and linked in is changed at the end of its chain and stays a link.
TEST_F(DesktopIntegration, MimeappsListIsCreatedAndRemovedOrChangedThroughItsLink) {
  expect_success("folders-on");
  // The whole file is compared: a new list holds the one group and the one key, nothing else.
  EXPECT_EQ(read_file(mimeapps()), "[Default Applications]\ninode/directory=plovik-open-folder.desktop;\n");
  expect_success("uninstall");
  EXPECT_FALSE(fs::exists(mimeapps()));

  folder_.write("dotfiles/mimeapps.list", kMimeApps);
  // A relative link target is resolved from the folder that holds the link, so from config/ this
  // leads to dotfiles/ beside it.
  fs::create_symlink("../dotfiles/mimeapps.list", mimeapps());
  expect_success("folders-on");
  // Writing a new file and renaming it over this path would replace the link with a plain file and
  // leave the dotfiles copy stale; the two checks here rule out both.
  EXPECT_TRUE(fs::is_symlink(mimeapps()));
  EXPECT_THAT(read_file(folder_.path() / "dotfiles/mimeapps.list"),
              testing::HasSubstr("inode/directory=plovik-open-folder.desktop;\n"));
  EXPECT_THAT(folder_default(), testing::StartsWith("Default application for \u201cinode/directory\u201d: "
                                                   "plovik-open-folder.desktop\n"));
  expect_success("restore");
  EXPECT_TRUE(fs::is_symlink(mimeapps()));
  EXPECT_THAT(read_file(folder_.path() / "dotfiles/mimeapps.list"),
              testing::HasSubstr("inode/directory=other-files.desktop;\n"));
}

// Even "status" takes the lock, and it fails at once instead of waiting for the holder.
TEST_F(DesktopIntegration, ASecondHolderOfTheLockIsToldToTryAgain) {
  // No action has run yet, so the folder for the lock file does not exist.
  fs::create_directories(config_home() + "/plovik");
  testing_support::LockHolder holder(config_home() + "/plovik/windows-integration.lock");
  // Without a lock that is really held, the refusal below would prove nothing, so the test stops
  // here.
  ASSERT_TRUE(holder.held);
  auto [printed, code] = run_program("status");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(printed,
            "Desktop integration is busy; try again: lock acquisition failed because the operation would block\n");
  holder.release();
  // The same action now passes, which shows that the held lock alone caused the refusal.
  expect_success("status");
}

// A journal the program cannot read or did not write stops every action and stays byte for byte.
TEST_F(DesktopIntegration, BadJournalsGiveTheirMessageAndStayByteIdentical) {
  // The start of a valid journal, ending in a comma so that each case adds the rest. It names the
  // tested program itself, so no case is refused for belonging to another installation.
  const std::string head = R"({"version":1,"executable":")" + std::string(PLOVIK_PROGRAM) + R"(","menu_enabled":true,)";
  struct Case {
    const char* label;
    std::string text;
    std::string message;
  };
  // The first text is complete JSON followed by 0xC3, a UTF-8 lead byte with nothing after it. The
  // array form holds fitting values in member order and is still refused. The last case has the
  // right shape but names a file outside the plan, and gets the same message as a wrong version.
  const Case cases[] = {
      {"invalid UTF-8", head + "\"changes\":[]}\xc3", "Desktop integration recovery data is invalid; it has been preserved"},
      {"array form", "[1,\"/x\",true,[]]",
       "Desktop integration recovery data is invalid: invalid type: sequence, expected struct Journal"},
      {"extra key", head + R"("changes":[],"extra":null})",
       "Desktop integration recovery data is invalid: unknown field `extra`, expected one of `version`, "
       "`executable`, `menu_enabled`, `changes`"},
      {"version 2", R"({"version":2,"executable":"/x","menu_enabled":true,"changes":[]})",
       "Unsupported desktop integration recovery data; it has been preserved"},
      {"unplanned path",
       head + R"("changes":[{"group":"menu","path":"applications/x.desktop","name":"","owned":[{"kind":1,"bytes":[1]}]}]})",
       "Unsupported desktop integration recovery data; it has been preserved"},
  };
  for (const Case& bad : cases) {
    folder_.write("config/plovik/desktop-integration.json", bad.text);
    // One action that only reads and one that would write: both must fail alike and leave the
    // journal as it is.
    for (const char* action : {"status", "menu-on"}) {
      auto [printed, code] = run_program(action);
      EXPECT_EQ(code, 1) << bad.label << " " << action;
      EXPECT_EQ(printed, bad.message + "\n") << bad.label << " " << action;
      EXPECT_EQ(read_file(journal()), bad.text) << bad.label << " " << action;
    }
  }
  // Covers the "menu-on" runs above: none of them got as far as writing the entry.
  EXPECT_FALSE(fs::exists(menu_entry()));

  // Another copy's journal reads; it is reported, and changing actions are refused.
  const std::string other = R"({"version":1,"executable":"/other/plovik","menu_enabled":true,"changes":[]})";
  folder_.write("config/plovik/desktop-integration.json", other);
  expect_success("status");
  auto [printed, code] = run_program("menu-on");
  EXPECT_EQ(code, 1);
  EXPECT_EQ(printed, "Desktop integration belongs to another Plovik installation: /other/plovik\n");
  // Unlike "menu-on", "uninstall" succeeds silently here, yet the other copy's journal has to
  // stay.
  expect_success("uninstall");
  EXPECT_EQ(read_file(journal()), other);
  EXPECT_FALSE(fs::exists(menu_entry()));
}

// The list already names our entry, but no journal says what stood there before. Recording the
// present value as the earlier one would make "restore" give back our own entry, so all three
// actions refuse and change nothing.
TEST_F(DesktopIntegration, FolderDefaultsNamingUsWithoutARecordAreLeftAlone) {
  const std::string ours = "[Default Applications]\ninode/directory=plovik-open-folder.desktop;\n";
  std::ofstream(mimeapps()) << ours;
  for (const char* action : {"folders-on", "restore", "uninstall"}) {
    auto [printed, code] = run_program(action);
    EXPECT_EQ(code, 1) << action;
    EXPECT_EQ(printed,
              "Folder defaults already reference Plovik without saved previous values; existing settings have been "
              "preserved\n")
        << action;
  }
  EXPECT_EQ(read_file(mimeapps()), ours);
  EXPECT_FALSE(fs::exists(folder_entry()));
}

// The status: complete, partial when the user removed one value by hand, and the earlier default that
// "restore" would give back.
TEST_F(DesktopIntegration, StatusCountsThePlannedValuesThatHoldOurBytes) {
  // No file is created at this path; the status compares the entries and keys on disk with the
  // planned bytes and does not need the program to exist.
  const std::string program = folder_.str() + "/bin/plovik";
  auto fresh = run("status", places(), program);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_EQ(status_json(*fresh),
            R"({"context_menu":false,"context_menu_partial":false,"folders":false,"folders_partial":false,)"
            R"("can_restore":false,"other_installation":null})");
  ASSERT_TRUE(run("menu-on", places(), program));
  auto folders = run("folders-on", places(), program);
  ASSERT_TRUE(folders) << folders.error().message;
  EXPECT_TRUE(folders->context_menu && folders->folders && folders->can_restore);
  // The folders group plans two values, the desktop entry and the key in mimeapps.list. With the
  // entry gone one of two still holds, so the group is no longer on but partial.
  fs::remove(folder_entry());
  auto partial = run("status", places(), program);
  ASSERT_TRUE(partial);
  EXPECT_FALSE(partial->folders);
  EXPECT_TRUE(partial->folders_partial);
  // Asked on behalf of another copy, the status names the program in the journal. The menu entry
  // on disk starts that program, so it does not count as this copy's menu.
  auto elsewhere = run("status", places(), "/other/plovik");
  ASSERT_TRUE(elsewhere);
  EXPECT_EQ(elsewhere->other_installation, program);
  EXPECT_FALSE(elsewhere->context_menu);
}

// A program path holding the characters that change what a file manager runs: the entry passes the
// desktop's validator, and GIO starts exactly that program with the folder. GIO looks the program up before
// it turns "%%" back into "%", so it cannot load an entry whose path holds "%" at all (it then starts
// nothing); the validator still accepts that entry.
TEST_F(DesktopIntegration, AnEntryStartsAProgramWhosePathHoldsShellCharacters) {
  // Without the C++ escapes the folder is called we"ird $HOME `x` back\slash: the quote, dollar,
  // backtick and backslash each need escaping inside a quoted Exec argument.
  const std::string bin = folder_.str() + "/we\"ird $HOME `x` back\\slash";
  const std::string program = bin + "/plovik";
  const std::string record = folder_.str() + "/record";
  // The script writes its own path and each argument on separate lines, as printf repeats its
  // format for every argument. It writes to a .tmp file and renames it, so the record appears only
  // once it is complete.
  folder_.write("we\"ird $HOME `x` back\\slash/plovik",
                "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > " + quoted(record) + ".tmp && mv " + quoted(record) +
                    ".tmp " + quoted(record) + "\n");
  // The script must be executable, or GIO would not find a program to start.
  fs::permissions(program, fs::perms::owner_all);
  auto done = run("menu-on", places(), program);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_TRUE(done->context_menu);

  int status = 0;
  // The raw status is compared with 0, which holds only for a normal exit with code 0. The output
  // must be empty too, so a hint from the validator fails the test.
  const std::string validated = command_output("desktop-file-validate " + quoted(menu_entry()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << validated;
  EXPECT_EQ(validated, "");

  const std::string target = folder_.str() + "/a folder";
  fs::create_directories(target);
  const std::string launched =
      command_output(environment() + "gio launch " + quoted(menu_entry()) + " " + quoted(target) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << launched << read_file(menu_entry());
  // gio does not wait for the program it starts, so the record can appear after the command has
  // returned.
  ASSERT_TRUE(testing_support::eventually([&] { return fs::exists(record); }));
  // The target holds a space: had it been split, "a" and "folder" would stand on two lines.
  EXPECT_EQ(read_file(record), program + "\n" + target + "\n");

  const std::string percent = folder_.str() + "/100%f $x/plovik";
  // The journal names the earlier program at this point. "install" may take it over, where
  // "menu-on" refuses another copy's journal.
  ASSERT_TRUE(run("install", places(), percent)) << "another copy takes the integration over";
  // The path's own % is doubled, while the last %f stays a field code for the folder. The file
  // holds two backslashes before $x: reading the desktop string turns them into one, and reading
  // the quoted argument then turns \$ into a plain $.
  EXPECT_THAT(read_file(menu_entry()), testing::HasSubstr("Exec=\"" + folder_.str() + "/100%%f \\\\$x/plovik\" %f\n"));
  const std::string percent_validated =
      command_output("desktop-file-validate " + quoted(menu_entry()) + " 2>&1", &status);
  EXPECT_EQ(status, 0) << percent_validated;
}

}  // namespace
}  // namespace windows_integration
