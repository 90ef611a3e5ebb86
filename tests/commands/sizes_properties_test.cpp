// The size commands (measure, folder_size) and the properties commands (properties, set_permissions) on
// local folders, and the MIME table's named rows.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <random>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/control.h"
#include "commands/mime_types.h"
#include "commands/size_commands.h"
#include "local_tab_fixture.h"
#include "session/new_tab.h"
#include "support/waiting.h"
#include "vfs_testing/fault_fs.h"
#include "vfs_testing/mem_fs.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Builds the answer both size commands are expected to give, for comparing whole objects.
json size(std::uint64_t bytes, std::uint64_t files, std::uint64_t dirs, bool partial) {
  return {{"bytes", bytes}, {"files", files}, {"dirs", dirs}, {"partial", partial}};
}

// Fixture for the size commands. The tab's folder holds two files of 10 and 20 bytes and an empty
// folder, so expected totals can be added up by hand.
class SizeCommandsTest : public commands_testing::LocalTabTest {
 protected:
  SizeCommandsTest() {
    dir.write("ten", std::string(10, 'x'));
    dir.write("twenty", std::string(20, 'x'));
    fs::create_directory(dir.path() / "empty");
    elsewhere.write("big/one", std::string(5000, 'x'));
    fs::create_directory(elsewhere.path() / "links");
    fs::create_symlink(elsewhere.path() / "big", elsewhere.path() / "links" / "link");
    show();
  }

  json measure(const json& names, const std::string& id = "measure-1") {
    return call("measure", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}, {"opId", id}});
  }

  // A separate tree outside the tab's folder, so its 5000-byte file and its link do not change the
  // totals of that folder.
  testing_support::TempDir elsewhere;
};

TEST_F(SizeCommandsTest, MeasureTotalsTheSelectionOrTheTabsFolder) {
  // An empty selection measures the folder the tab shows: 10 + 20 = 30 bytes, two files, and
  // "empty" as the one folder.
  EXPECT_EQ(measure(json::array()), size(30, 2, 1, false));
  EXPECT_EQ(measure(json::array({"twenty"})), size(20, 1, 0, false));
  // A selected folder is not counted itself, only what lies inside it. "empty" therefore adds
  // nothing and dirs stays 0, while the line for the whole folder counts it as 1.
  EXPECT_EQ(measure(json::array({"ten", "twenty", "empty"})), size(30, 2, 0, false));
  EXPECT_EQ(measure(json::array({"missing"}))["rejected"], "missing is not in " + at());
  // A link to a large folder counts as one file of the link's own size: the length of its target text.
  show("local://" + (elsewhere.path() / "links").string());
  EXPECT_EQ(measure(json::array({"link"})), size((elsewhere.path() / "big").string().size(), 1, 0, false));
}

TEST_F(SizeCommandsTest, OperationIdsAreRefusedWhileTakenAndFreeAgainAfterwards) {
  {
    // The registration lasts as long as this object, so the id is taken until the block ends. Both
    // commands share one registry and refuse the same id.
    auto taken = operations->register_operation("measure-1");
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(measure(json::array({"ten"}))["rejected"], "operation measure-1 is already running");
    EXPECT_EQ(call("folder_size", {{"path", at()}, {"opId", "measure-1"}})["rejected"],
              "operation measure-1 is already running");
    EXPECT_EQ(measure(json::array({"ten"}), "")["rejected"], "operation id cannot be empty");
  }
  // Measuring twice under one id shows that a finished call gives its id back.
  EXPECT_EQ(measure(json::array({"ten"})), size(10, 1, 0, false));
  EXPECT_EQ(measure(json::array({"ten"})), size(10, 1, 0, false));
  EXPECT_EQ(call("folder_size", {{"path", at("empty")}, {"opId", "measure-1"}}), size(0, 0, 0, false));
  // An address with an unknown scheme is answered with zero totals, neither rejected nor marked
  // partial.
  EXPECT_EQ(call("folder_size", {{"path", "nowhere://at/all"}, {"opId", "measure-1"}}), size(0, 0, 0, false));
}

/// The first line `command` prints, or "" when it prints nothing.
std::string first_line(const std::string& command) {
  std::string text;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    // Reads at most 255 characters, enough for the single numbers the callers ask for.
    char buffer[256];
    if (std::fgets(buffer, sizeof buffer, pipe) != nullptr) text = buffer;
    ::pclose(pipe);
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

TEST_F(SizeCommandsTest, TotalsEqualWhatFindCountsOnAGeneratedTree) {
  // The fixed seed gives the same sequence on each run, so a failure can be repeated with the same
  // tree.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    const std::string folder = "gen/d" + std::to_string(random() % 7) + "/e" + std::to_string(random() % 5);
    dir.write(folder + "/f" + std::to_string(i), std::string(random() % 3000, 'x'));
    // Adds a link back to the top of the tree for i = 0, 50, 100, 150, 200 and 250. Following such
    // a link would loop or count files twice; each must count as one small file.
    if (i % 50 == 0) fs::create_symlink(dir.path() / "gen", dir.path() / folder / ("up" + std::to_string(i)));
  }
  // Folders without files must still be counted, which the generated files alone would not show.
  fs::create_directories(dir.path() / "gen" / "empty" / "deeper");
  const std::string root = (dir.path() / "gen").string();
  // find follows the command's own rules: -mindepth 1 leaves out the root, everything that is not
  // a folder counts as a file, and a link's %s is the length of its target.
  const std::string bytes =
      first_line("find '" + root + "' -xdev -mindepth 1 ! -type d -printf '%s\\n' | awk '{s+=$1} END {print s}'");
  const std::string files = first_line("find '" + root + "' -xdev -mindepth 1 ! -type d | wc -l");
  const std::string dirs = first_line("find '" + root + "' -xdev -mindepth 1 -type d | wc -l");
  EXPECT_EQ(call("folder_size", {{"path", "local://" + root}, {"opId", "size-1"}}),
            size(std::stoull(bytes), std::stoull(files), std::stoull(dirs), false));
}

// Runs only inside the child that the test below starts as another user.
TEST(SizeAsAnotherUserTest, Child) {
  // The variable is both the switch and the input: in an ordinary run it is unset and the test
  // skips itself.
  const char* root = std::getenv("PLOVIK_TEST_UNREADABLE_ROOT");
  if (root == nullptr) GTEST_SKIP() << "run by UnreadablePartsSetPartial";
  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  router::RouterParts parts;
  parts.local = std::make_shared<localfs::LocalFs>(blocking);
  state::Backend backend(std::make_shared<router::Router>(std::move(parts)));
  operations::ActiveOperations operations;
  // Calls the function directly with parts built here, since the child needs no tab, pane or
  // command table.
  auto measured = folder_size(backend, operations, listings, std::string("local://") + root, "size-1");
  ASSERT_TRUE(measured.has_value());
  // "open" gives 3 bytes and one file. "locked" is counted as a folder, but its listing fails, so
  // the 6 bytes of "hidden" are missing and partial is set.
  EXPECT_EQ(*measured, (vfs::FolderSize{.bytes = 3, .files = 1, .dirs = 1, .partial = true}));
}

TEST(SizeAsAnotherUserTest, UnreadablePartsSetPartial) {
  // Keeps a process that already has the variable from starting another child.
  if (std::getenv("PLOVIK_TEST_UNREADABLE_ROOT") != nullptr) GTEST_SKIP();
  if (first_line("id -u") != "0") GTEST_FAIL() << "needs root to measure as another user";
  testing_support::TempDir dir;
  dir.write("open", "abc");
  dir.write("locked/hidden", "secret");
  // User 65534 is neither owner nor in the group, so it needs read and execute for others to list
  // this folder. "locked" below gives others nothing.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::group_read |
                                  fs::perms::others_exec | fs::perms::others_read);
  fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  // Starts this same test program again under the other user, limited to the child test. Its exit
  // status carries the result back, as its output is discarded.
  const std::string command = "PLOVIK_TEST_UNREADABLE_ROOT='" + dir.str() +
                              "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=SizeAsAnotherUserTest.Child > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "run " << command << " to see the child's failure";
}

TEST(SizeCancelTest, MeasureAnswersTheTotalsSoFarAndFolderSizeRejects) {
  auto memory = std::make_shared<vfs_testing::MemFs>();
  memory->put_file("/top/a", "abc");
  memory->put_file("/top/sub/b", "bbbb");
  auto faulty = std::make_shared<vfs_testing::FaultFs>(memory);
  // Listing /top/sub blocks while /top itself lists normally, so a measurement is sure to be
  // caught halfway, with "a" already counted.
  faulty->add({.kind = vfs_testing::Fault::Kind::hang, .operation = "list_dir", .path = "/top/sub"});
  router::RouterParts parts;
  parts.local = faulty;
  auto backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
  auto operations = std::make_shared<operations::ActiveOperations>();
  runtime::ElasticPool listings;
  {
    state::UiState ui;
    ui.revision = 1;
    ui.left_pane.insert_tab(0, session::new_tab_state(*backend, "local:///top", {}), 1);
    ui.right_pane.insert_tab(0, session::new_tab_state(*backend, "local:///top", {}), 1);
    backend->ui = std::move(ui);
  }
  // The runner given to the table does the work on the thread that hands it over, so no further
  // worker thread is needed for it.
  commands_testing::Harness harness(command_table([](std::function<void()> work) { work(); }, listings),
                                    [&](StateRegistry& states) {
                                      states.manage(backend);
                                      states.manage(operations);
                                    });
  // The harness waits for every running task, so the cancel comes straight from the registry, as the
  // cancel command's does. A hung listing stays hung until released: the second call waits for two.
  std::size_t hung = 0;
  // Invokes on another thread, waits until the listing hangs, then cancels. Cancelling earlier
  // could come before the operation has registered its id. The count goes up with each call
  // because the first hung listing is still there during the second.
  auto cancelled = [&](std::string_view name, const json& arguments) {
    auto answer = std::async(std::launch::async, [&] { return harness.invoke(name, arguments.dump()).answer; });
    EXPECT_TRUE(faulty->wait_for_hung(++hung, testing_support::kWaitLimit));
    cancel_operation(*operations, "size-1");
    return answer.get();
  };
  Answer measured = cancelled("measure", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", json::array()},
                                          {"opId", "size-1"}});
  ASSERT_EQ(measured.kind, AnswerKind::json) << measured.body;
  // "a" gives 3 bytes and one file, and "sub" was seen as a folder before its listing hung. The 4
  // bytes of "b" were never reached, so the answer is partial.
  EXPECT_EQ(json::parse(measured.body), size(3, 1, 1, true));
  Answer folder = cancelled("folder_size", {{"path", "local:///top"}, {"opId", "size-1"}});
  // Unlike measure, folder_size gives no partial totals when cancelled.
  EXPECT_EQ(folder.kind, AnswerKind::rejection);
  EXPECT_EQ(json::parse(folder.body)["message"], "cancelled");
  // Lets both hung listings finish before the objects they use go out of scope.
  faulty->release();
}

// Fixture for the properties commands: nine files of 5 bytes, named to cover the MIME cases, and a
// folder with one empty file.
class PropertiesCommandsTest : public commands_testing::LocalTabTest {
 protected:
  PropertiesCommandsTest() {
    for (const char* name : {"notes.TXT", ".bashrc", "notes.", "data.unknownext", "a.md", "b.exe", "c.lnk", "d.ps1",
                             "e.jpg"}) {
      dir.write(name, "12345");
    }
    dir.write("inner/x", "");
    show();
  }

  json properties(const json& names) {
    return call("properties", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}});
  }

  /// The failure record `set_permissions` rejects with; null when it answers.
  json permissions_rejection(const json& arguments) {
    // Goes to the harness directly because the tests need the record's kind as well as its
    // message.
    const Answer answer = harness.invoke("set_permissions", arguments.dump()).answer;
    return answer.kind == AnswerKind::rejection ? json::parse(answer.body) : json();
  }
};

TEST_F(PropertiesCommandsTest, OneItemInFull) {
  // An empty selection describes the tab's folder itself, so its location is the parent folder.
  const json folder = properties(json::array());
  EXPECT_EQ(folder["count"], 1);
  EXPECT_EQ(folder["name"], dir.path().filename().string());
  EXPECT_EQ(folder["mime"], "inode/directory");
  EXPECT_EQ(folder["is_dir"], true);
  EXPECT_EQ(folder["location"], "local://" + dir.path().parent_path().string());

  const json file = properties(json::array({"notes.TXT"}));
  EXPECT_EQ(file["mime"], "text/plain");
  EXPECT_EQ(file["location"], at());
  EXPECT_EQ(file["size"], 5);
  EXPECT_EQ(file["can_edit_permissions"], true);
  // The mode carries the file type as well as the permissions: 0100000 for a regular file plus
  // 0644. The owner checked next is root, so the test expects to run as root.
  EXPECT_EQ(file["mode"], 0100644) << file.dump();
  EXPECT_EQ(file["owner"], "root");
  EXPECT_TRUE(file["accessed"].is_number());
  EXPECT_TRUE(file["link_target"].is_null());
  std::vector<std::string> keys;
  // The plain json type sorts its keys, which would hide the order sent. The raw text is therefore
  // parsed into the type that keeps it.
  const Answer raw = harness.invoke("properties", R"({"paneId":"left","tabId":"tab-1","fileNames":["a.md"]})").answer;
  const nlohmann::ordered_json ordered = nlohmann::ordered_json::parse(raw.body);
  for (const auto& [key, value] : ordered.items()) keys.push_back(key);
  EXPECT_THAT(keys, ::testing::ElementsAre("can_edit_permissions", "count", "name", "mime", "is_dir", "location",
                                           "size", "modified", "mode", "accessed", "created", "owner", "group",
                                           "link_target"));
}

TEST_F(PropertiesCommandsTest, TypesByExtension) {
  // A name that only starts with a dot, or ends in one, has no usable extension and gets the
  // general type, as an unknown extension does. A folder has a type of its own whatever its name.
  const std::pair<const char*, const char*> cases[] = {
      {".bashrc", "application/octet-stream"}, {"notes.", "application/octet-stream"},
      {"data.unknownext", "application/octet-stream"}, {"a.md", "text/markdown"},
      {"b.exe", "application/octet-stream"}, {"c.lnk", "application/x-ms-shortcut"},
      {"d.ps1", "application/octet-stream"}, {"e.jpg", "image/jpeg"}, {"inner", "inode/directory"},
  };
  for (const auto& [name, mime] : cases) EXPECT_EQ(properties(json::array({name}))["mime"], mime) << name;
  // Upper and lower case in an extension make no difference.
  EXPECT_EQ(mime_type_of_name("x.MarkDown"), "text/markdown");
}

TEST_F(PropertiesCommandsTest, SeveralItemsAsASummary) {
  std::uint64_t listed = 0;
  // The expected size adds what stat reports for each item. For "inner" that is the size of the
  // folder entry itself, not of its contents, and it depends on the file system, so it is not
  // written as a number.
  for (const char* name : {"a.md", "b.exe", "inner"}) listed += backend->router->stat(at(name))->size;
  // A summary keeps only the count, the total size and the shared location. Fields that belong to
  // one item are null, and permissions cannot be edited.
  const json three = properties(json::array({"a.md", "b.exe", "inner"}));
  EXPECT_EQ(three, json::parse(R"({"can_edit_permissions":false,"count":3,"name":"3 items","mime":"multiple",
      "is_dir":false,"location":")" + at() + R"(","size":)" + std::to_string(listed) +
                                 R"(,"modified":null,"mode":null,"accessed":null,"created":null,"owner":null,
      "group":null,"link_target":null})"));

  // Entries of two folders in one tab, as search results show them.
  auto here = backend->router->list_dir(at());
  // Takes one entry from each folder, so the two have different parents.
  auto inner = backend->router->list_dir(at("inner"));
  std::vector<vfs::FileMeta> mixed{here->front(), inner->front()};
  {
    // The tab's list is shared state, so it is replaced under the navigation mutex. The names
    // asked for below are looked up in this list, which is how one call can reach items of two
    // folders.
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui->left_pane.tabs.front().files = mixed;
  }
  EXPECT_EQ(properties(json::array({mixed[0].name, mixed[1].name}))["location"], "Multiple locations");
}

TEST_F(PropertiesCommandsTest, PermissionsChangeOnTheLocalDiskItemItself) {
  // Sets 0644 explicitly, so the change to 0640 does not depend on the umask the file was created
  // under.
  fs::permissions(dir.path() / "a.md", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                                           fs::perms::others_read);
  // The mode is sent with its file type bits, in the form properties reports it. Only the
  // permission part, 0640, changes on disk.
  const json outcome =
      call("set_permissions", {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileName", "a.md"}, {"mode", 0100640}});
  EXPECT_EQ(outcome["names"], json::array({"a.md"})) << outcome.dump();
  EXPECT_EQ(fs::status(dir.path() / "a.md").permissions(),
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(properties(json::array({"a.md"}))["mode"], 0100640);
}

TEST_F(PropertiesCommandsTest, PermissionRefusalsKeepTheirKindAndChangeNothing) {
  // A change of mode normally follows a link to its target, so the link is refused by name and
  // "a.md" must keep its permissions.
  fs::create_symlink(dir.path() / "a.md", dir.path() / "link.md");
  dir.write("vanishing", "x");
  // The tab must list "vanishing" before it is removed. The name is then still found in the tab
  // and the failure comes from the disk, while "gone" was never listed and fails at the lookup.
  show();
  fs::remove(dir.path() / "vanishing");
  const auto before = fs::status(dir.path() / "a.md").permissions();
  struct Case {
    const char* name;
    std::string message;
    const char* kind;
  };
  const Case cases[] = {
      {"link.md", "cannot change permissions of " + dir.str() + "/link.md: it is a symbolic link", "invalid_input"},
      {"vanishing", "cannot change permissions of " + dir.str() + "/vanishing: No such file or directory (os error 2)",
       "missing_folder"},
      {"gone", "gone is not in " + at(), "missing_folder"},
  };
  // The last two rows fail at different steps with different messages but share one kind, so each
  // row checks both fields.
  for (const Case& row : cases) {
    const json record =
        permissions_rejection({{"paneId", "left"}, {"tabId", "tab-1"}, {"fileName", row.name}, {"mode", 0100600}});
    EXPECT_EQ(record["message"], row.message) << row.name;
    EXPECT_EQ(record["kind"], row.kind) << row.name;
  }
  EXPECT_EQ(fs::status(dir.path() / "a.md").permissions(), before);
  EXPECT_TRUE(fs::is_symlink(dir.path() / "link.md"));
}

// Runs only inside the child that the test below starts as another user.
TEST(PermissionsAsAnotherUserTest, Child) {
  const char* file = std::getenv("PLOVIK_TEST_FOREIGN_FILE");
  if (file == nullptr) GTEST_SKIP() << "run by AnotherUsersFileIsRefused";
  runtime::BlockingPool blocking{1};
  localfs::LocalFs local(blocking);
  // The child is not the file's owner, so the system refuses the change with error 1. That must
  // arrive as the permission kind, with the path in the message.
  const base::Status changed = local.set_permissions(file, 0777);
  ASSERT_FALSE(changed.has_value());
  EXPECT_EQ(changed.error().kind, base::ErrorKind::permission);
  EXPECT_EQ(changed.error().message,
            std::string("cannot change permissions of ") + file + ": Operation not permitted (os error 1)");
}

TEST(PermissionsAsAnotherUserTest, AnotherUsersFileIsRefused) {
  if (std::getenv("PLOVIK_TEST_FOREIGN_FILE") != nullptr) GTEST_SKIP();
  if (first_line("id -u") != "0") GTEST_FAIL() << "needs root to act as another user";
  testing_support::TempDir dir;
  dir.write("root-owned", "x");
  // Others get execute but not read: enough to reach the file by its full path, so the refusal
  // concerns the file and not the folder.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
  fs::permissions(dir.path() / "root-owned", fs::perms::owner_read | fs::perms::owner_write);
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  const std::string command = "PLOVIK_TEST_FOREIGN_FILE='" + (dir.path() / "root-owned").string() +
                              "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + self +
                              "' --gtest_filter=PermissionsAsAnotherUserTest.Child > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << "run " << command << " to see the child's failure";
  // The mode is read again from disk, since the child's error alone would not show that the file
  // stayed at 0600.
  EXPECT_EQ(fs::status(dir.path() / "root-owned").permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace
}  // namespace commands
