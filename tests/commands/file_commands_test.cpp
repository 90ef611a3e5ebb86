// The file commands on the real local disk, with a private home, configuration and data folder (so the
// desktop trash and the Templates folder are the test's own), and on an SSH host standing in for locations
// that make symbolic links and have no trash.
#include "commands/files/files.h"

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "failure/failure.h"
#include "harness.h"
#include "history_checks.h"
#include "localfs/local_fs.h"
#include "localfs/recycle_bin.h"
#include "operations/progress.h"
#include "operations/registry.h"
#include "operations/removal_steps.h"
#include "operations/run.h"
#include "navigation/tabs.h"
#include "os/desktop_shortcut.h"
#include "os/system_path.h"
#include "router/connect.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/new_tab.h"
#include "state/undo_history.h"
#include "support/command_output.h"
#include "support/matchers.h"
#include "support/scoped_mount.h"
#include "support/temp_dir.h"
#include "vfs/forwarding_fs.h"
#include "vfs_testing/mem_fs.h"

namespace commands::files {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using state::PaneSide;
using testing_support::IsOk;

/// An SSH host kept in memory; the host "nolinks" refuses symbolic links as servers without them do.
class MemorySsh final : public vfs::BasicForwardingFs<vfs::SshSession> {
 public:
  explicit MemorySsh(bool links, std::shared_ptr<vfs_testing::MemFs> tree = std::make_shared<vfs_testing::MemFs>())
      : vfs::BasicForwardingFs<vfs::SshSession>(tree), tree_(std::move(tree)), links_(links) {}
  bool is_alive() const override { return true; }
  std::vector<vfs::Place> places() override { return {}; }
  base::Status create_symlink(const std::string& target, const std::string& path) override {
    if (!links_) return base::fail(base::ErrorKind::unsupported, "SFTP: links are not supported here");
    return vfs::BasicForwardingFs<vfs::SshSession>::create_symlink(target, path);
  }
  const std::shared_ptr<vfs_testing::MemFs>& tree() const { return tree_; }

 private:
  std::shared_ptr<vfs_testing::MemFs> tree_;
  bool links_;
};

/// A Google Drive account kept in memory whose own trash records what it takes.
class MemoryDrive final : public vfs::BasicForwardingFs<vfs::DriveSession> {
 public:
  explicit MemoryDrive(std::shared_ptr<vfs_testing::MemFs> tree = std::make_shared<vfs_testing::MemFs>())
      : vfs::BasicForwardingFs<vfs::DriveSession>(tree), tree_(std::move(tree)) {}
  bool is_signed_in() const override { return true; }
  std::vector<vfs::Place> places() override { return {}; }
  base::Status trash(const std::vector<std::string>& paths) override {
    trashed.insert(trashed.end(), paths.begin(), paths.end());
    return {};
  }
  const std::shared_ptr<vfs_testing::MemFs>& tree() const { return tree_; }
  std::vector<std::string> trashed;

 private:
  std::shared_ptr<vfs_testing::MemFs> tree_;
};

class MemoryConnectors final : public vfs::ServerConnectors {
 public:
  std::map<std::string, std::shared_ptr<MemorySsh>> hosts;
  std::shared_ptr<MemoryDrive> drive = std::make_shared<MemoryDrive>();
  std::optional<vfs::DriveClientCredentials> drive_client_credentials() override {
    return vfs::DriveClientCredentials{"client", "secret"};
  }
  base::Result<std::optional<std::string>> load_drive_refresh_token(const std::string&) override {
    return std::optional<std::string>("token");
  }
  base::Result<std::shared_ptr<vfs::DriveSession>> open_drive(const vfs::DriveClientCredentials&,
                                                                 const std::string&, const std::string&) override {
    return std::shared_ptr<vfs::DriveSession>(drive);
  }
  base::Status check_drive(vfs::DriveSession&, std::stop_token) override { return {}; }
  base::Result<vfs::SshHostEntry> find_ssh_host(const std::string& host) override {
    return vfs::SshHostEntry{host, host, 22, "me", std::nullopt};
  }
  base::Result<std::shared_ptr<vfs::SshSession>> connect_ssh(const vfs::SshHostEntry& entry,
                                                                std::stop_token) override {
    return std::shared_ptr<vfs::SshSession>(hosts.at(entry.alias));
  }
};

class FileCommandsTest : public ::testing::Test {
 protected:
  FileCommandsTest() {
    ::setenv("HOME", home.str().c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.str() + "/config").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.str() + "/data").c_str(), 1);
    fs::create_directories(work);
    // Only the home trash: the per-volume trashes of the machine's other mounts are never touched.
    localfs::TrashPlaces trash{os::current_trash_config(), [] { return std::vector<std::string>(); }};
    localfs::LocalServices services;
    services.trash = trash;
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(runtime::task_pool(), std::move(services));
    parts.recycle_bin = std::make_shared<localfs::LocalRecycleBinFs>(trash);
    connectors->hosts["box"] = std::make_shared<MemorySsh>(true);
    connectors->hosts["nolinks"] = std::make_shared<MemorySsh>(false);
    parts.connectors = connectors;
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    std::lock_guard lock(backend->navigation_mutex);
    backend->ui.emplace();
  }

  std::string at(const std::string& relative) const { return work.string() + "/" + relative; }
  std::string loc(const std::string& relative = "") const {
    return "local://" + (relative.empty() ? work.string() : at(relative));
  }

  /// Shows `location` in the left pane's only tab, listed now; gives the tab's id.
  std::string show(const std::string& location, PaneSide side = PaneSide::left) {
    auto parsed = location::parse_location(location);
    EXPECT_THAT(parsed, IsOk()) << location;
    if (parsed) {
      EXPECT_THAT(router::backend_for_path(*backend->router, *parsed), IsOk());
    }
    auto entries = backend->router->list_dir(location);
    EXPECT_THAT(entries, IsOk()) << location;
    state::TabState tab = session::new_tab_state(*backend, location, entries ? *entries : std::vector<vfs::FileMeta>{});
    std::lock_guard lock(backend->navigation_mutex);
    auto& pane = backend->ui->pane(side);
    pane.tabs.clear();
    pane.insert_tab(0, tab, ++backend->ui->revision);
    return tab.id;
  }

  std::vector<std::string> tab_names(PaneSide side = PaneSide::left) {
    std::lock_guard lock(backend->navigation_mutex);
    std::vector<std::string> names;
    for (const auto& entry : backend->ui->pane(side).tabs.at(0).files) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }

  std::optional<std::string> undo_label() {
    std::lock_guard lock(backend->navigation_mutex);
    return backend->ui->undo_label;
  }

  std::vector<operations::UndoRecord> undo_records() {
    auto held = backend->undo.lock.lock();
    return {backend->undo.records.begin(), backend->undo.records.end()};
  }

  /// Runs a shell line with the test's private environment; gives its output.
  std::string run(const std::string& line) const {
    return testing_support::command_output("env -i PATH=/usr/bin:/bin HOME='" + home.str() + "' XDG_DATA_HOME='" +
                                           home.str() + "/data' " + line + " 2>&1");
  }

  /// The command table over this test's state, made at the first call: the backend, the operation history,
  /// the running operations' registry and a page that takes every event.
  commands_testing::Harness& harness() {
    if (!harness_) {
      harness_.emplace(command_table([](std::function<void()> work) { work(); }, listings_),
                       [this](StateRegistry& states) {
                         commands_testing::manage_writing_states(
                             states, backend, std::make_shared<operations::ActiveOperations>(), history);
                       });
    }
    return *harness_;
  }

  testing_support::TempDir home;
  fs::path work = home.path() / "work";
  std::shared_ptr<MemoryConnectors> connectors = std::make_shared<MemoryConnectors>();
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<operations::OperationHistory> history = std::make_shared<operations::OperationHistory>();

 private:
  runtime::ElasticPool listings_;
  std::optional<commands_testing::Harness> harness_;
};

/// While it lives, the process (every thread of it) works as the user "nobody", whom a folder's mode bits
/// refuse as they refuse any normal user; root's real and saved ids bring it back. A test that runs as a
/// normal user already stays as it is.
class AsNormalUser {
 public:
  AsNormalUser() {
    if (::geteuid() != 0) return;
    switched_ = ::setegid(65534) == 0 && ::seteuid(65534) == 0;
    EXPECT_TRUE(switched_) << "cannot work as the user nobody";
  }
  AsNormalUser(const AsNormalUser&) = delete;
  AsNormalUser& operator=(const AsNormalUser&) = delete;
  ~AsNormalUser() {
    if (switched_ && (::seteuid(0) != 0 || ::setegid(0) != 0)) std::abort();
  }

 private:
  bool switched_ = false;
};

std::string message_of(const Outcome<OperationOutcome>& result) {
  return result ? "answered" : result.error().message;
}

TEST_F(FileCommandsTest, CreateDirectoryMakesOneFolderUnderTheLocalNameRule) {
  const std::string tab = show(loc());
  auto made = create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "Untitled Folder");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_THAT(made->names, ElementsAre("Untitled Folder"));
  EXPECT_TRUE(fs::is_directory(at("Untitled Folder")));
  EXPECT_THAT(tab_names(), ElementsAre("Untitled Folder"));
  EXPECT_EQ(undo_label(), "Create folder \u201CUntitled Folder\u201D");

  // ":" is an ordinary character of a Linux name; the reserved names are refused by the join.
  ASSERT_TRUE(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "a:b"));
  EXPECT_TRUE(fs::is_directory(at("a:b")));
  for (const std::string name : {"", ".", ".."}) {
    EXPECT_EQ(message_of(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, name)), "The name is empty or reserved");
  }
  EXPECT_EQ(message_of(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "x/y")), "invalid name: \"x/y\"");
  const std::size_t records = undo_records().size();
  auto taken = create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "a:b");
  EXPECT_FALSE(taken);
  EXPECT_EQ(undo_records().size(), records);

  const std::string this_pc = show("computer:///");
  EXPECT_EQ(message_of(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, this_pc, "..")), "this location is read-only");
  EXPECT_EQ(message_of(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, "tab-999", "x")), "no tab tab-999");
}

TEST_F(FileCommandsTest, CreateFolderPathCases) {
  struct Case {
    std::string title;
    std::vector<std::string> folders;  ///< made before the call
    std::vector<std::string> files;    ///< made before the call
    std::string path;
    std::string error;                      ///< empty: succeeds
    std::vector<std::string> made;          ///< folders that exist afterwards
    bool placeholder_stays = true;
    std::optional<std::string> folder;      ///< relative
    std::string name;
    std::string first;
    std::string label;
    std::string captured;                   ///< the undo entry's path, relative
  };
  const std::vector<Case> cases = {
      {"a new path replaces the empty placeholder", {}, {}, "2024/Trips/Rome", "", {"2024/Trips/Rome"}, false,
       "2024/Trips", "Rome", "2024", "Create folder \u201C2024/Trips/Rome\u201D", "2024"},
      {"the placeholder's own name first", {}, {}, " Untitled Folder / Sub ", "", {"Untitled Folder/Sub"}, true,
       "Untitled Folder", "Sub", "Untitled Folder", "Create folder \u201CUntitled Folder/Sub\u201D",
       "Untitled Folder/Sub"},
      {"an existing first folder", {"Docs"}, {}, "Docs/New", "", {"Docs/New"}, false, "Docs", "New", "Docs",
       "Create folder \u201CDocs/New\u201D", "Docs/New"},
      {"a file in the way", {}, {"notes.txt"}, "notes.txt/x", "\u201Cnotes.txt\u201D exists and is not a folder", {}, true, std::nullopt, "", "", "", ""},
      {"everything exists", {"a/b"}, {}, "a//b/", "\u201C""a/b\u201D already exists", {}, true, std::nullopt, "", "", "", ""},
      {"separators and blanks only", {}, {}, " / \u3000/ ", "Enter a folder name", {}, true, std::nullopt, "", "", "", ""},
      {"one component", {}, {}, "abc/", "", {"abc"}, false, std::nullopt, "abc", "abc",
       "Create folder \u201C""abc\u201D", "abc"},
      {"a backslash is part of a name", {}, {}, " a \\ b//c ", "", {"a \\ b/c"}, false, "a \\ b", "c", "a \\ b",
       "Create folder \u201C""a \\ b/c\u201D", "a \\ b"},
      {"a placeholder that holds a file stays", {}, {"Untitled Folder/keep.txt"}, "x/y", "", {"x/y"}, true, "x", "y",
       "x", "Create folder \u201Cx/y\u201D", "x"},
      {"a reserved component", {}, {}, "a/../b", "The name is empty or reserved", {}, true, std::nullopt, "", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    fs::remove_all(work);
    fs::create_directories(work / "Untitled Folder");
    for (const auto& folder : c.folders) fs::create_directories(work / folder);
    for (const auto& file : c.files) home.write("work/" + file, "x");
    const std::string tab = show(loc());
    const std::size_t records = undo_records().size();

    auto reply = create_folder_path(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "Untitled Folder", c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(reply);
      EXPECT_EQ(reply.error().message, c.error);
      EXPECT_TRUE(fs::is_directory(work / "Untitled Folder"));
      EXPECT_EQ(undo_records().size(), records);
      continue;
    }
    ASSERT_TRUE(reply) << reply.error().message;
    for (const auto& made : c.made) EXPECT_TRUE(fs::is_directory(work / made)) << made;
    EXPECT_EQ(fs::exists(work / "Untitled Folder"), c.placeholder_stays);
    EXPECT_EQ(reply->folder, c.folder ? std::optional(loc(*c.folder)) : std::nullopt);
    EXPECT_EQ(reply->name, c.name);
    EXPECT_THAT(reply->outcome.names, ElementsAre(c.first));
    EXPECT_THAT(reply->outcome.errors, IsEmpty());
    ASSERT_EQ(undo_records().size(), records + 1);
    const operations::UndoRecord record = undo_records().back();
    EXPECT_EQ(record.label, c.label);
    ASSERT_EQ(record.entries.size(), 1u);
    ASSERT_EQ(record.entries[0].size(), 1u);
    EXPECT_EQ(record.entries[0][0].get<operations::UndoEntry::Created>()->path, loc(c.captured));
    EXPECT_THAT(tab_names(), ::testing::Contains(c.first));
  }

  // The reply's fields, in order.
  FolderPathReply reply;
  reply.name = "Rome";
  EXPECT_THAT(folder_path_reply_json(reply),
              ::testing::MatchesRegex(R"(\{"outcome":\{"state":.*,"names":\[\],"errors":\[\]\},"folder":null,"name":"Rome"\})"));
}

class TemplatesTest : public FileCommandsTest {
 protected:
  void user_dirs(const std::string& text) { home.write("config/user-dirs.dirs", text); }
  std::vector<std::string> listed() {
    auto list = template_list(*backend);
    EXPECT_TRUE(list);
    std::vector<std::string> names;
    for (const auto& entry : list ? *list : std::vector<vfs::FileMeta>{}) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(TemplatesTest, TheListIsTheVisibleEntriesOfTheTemplatesFolder) {
  home.write("Templates/Letter.odt", "letter");
  home.write("Templates/.directory", "[Desktop Entry]");
  home.write("Templates/Project/README", "readme");
  EXPECT_THAT(listed(), IsEmpty());  // no user-dirs file
  user_dirs("XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n");
  EXPECT_THAT(listed(), IsEmpty());  // no entry
  user_dirs("XDG_TEMPLATES_DIR=\"$HOME/\"\n");
  EXPECT_THAT(listed(), IsEmpty());  // disabled: the home folder
  user_dirs("XDG_TEMPLATES_DIR=\"$HOME/Missing\"\n");
  EXPECT_THAT(listed(), IsEmpty());
  user_dirs("# comment\nXDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
  EXPECT_THAT(listed(), ElementsAre("Letter.odt", "Project"));

  auto answer = harness().invoke("templates", "{}").answer;
  ASSERT_EQ(answer.kind, AnswerKind::json) << answer.body;
  EXPECT_EQ(nlohmann::json::parse(answer.body).size(), 2u);
}

TEST_F(TemplatesTest, CreateFileIsEmptyOrACopyOfAListedTemplate) {
  home.write("Templates/Letter.odt", "letter");
  home.write("Templates/Project/README", "readme");
  home.write("Templates/.hidden", "h");
  user_dirs("XDG_TEMPLATES_DIR=\"$HOME/Templates\"\n");
  const std::string tab = show(loc());

  auto empty = create_file(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "Untitled Document", std::nullopt);
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_THAT(empty->names, ElementsAre("Untitled Document"));
  EXPECT_EQ(testing_support::read_file(at("Untitled Document")), "");
  EXPECT_EQ(undo_label(), "Create \u201CUntitled Document\u201D");

  const std::string letter = "local://" + home.str() + "/Templates/Letter.odt";
  ASSERT_TRUE(create_file(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "Mine", letter));
  EXPECT_EQ(testing_support::read_file(at("Mine")), "letter");
  const std::string project = "local://" + home.str() + "/Templates/Project";
  ASSERT_TRUE(create_file(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "Plan", project));
  EXPECT_EQ(testing_support::read_file(at("Plan/README")), "readme");
  EXPECT_THAT(tab_names(), ElementsAre("Mine", "Plan", "Untitled Document"));

  const std::size_t records = undo_records().size();
  for (const std::string& refused : std::vector<std::string>{"local://" + home.str() + "/Templates/.hidden", "local:///etc/passwd",
                                     "/" + home.str() + "/Templates/Letter.odt"}) {
    EXPECT_EQ(message_of(create_file(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "x", refused)), refused + " is not a template");
  }
  EXPECT_FALSE(create_file(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "Mine", std::nullopt));
  EXPECT_EQ(testing_support::read_file(at("Mine")), "letter");
  EXPECT_EQ(undo_records().size(), records);
  EXPECT_FALSE(fs::exists(at("x")));

  // A read-only tab refuses before the template is looked up.
  const std::string this_pc = show("computer:///");
  EXPECT_EQ(message_of(create_file(*backend, runtime::task_pool(), *history, PaneSide::left, this_pc, "x", "local:///etc/passwd")),
            "this location is read-only");
}

/// The Type and URL of a shortcut file as GLib's key file reader finds them, the URL as a path.
std::pair<std::string, std::string> shortcut_target(const std::string& file) {
  std::pair<std::string, std::string> out;
  GKeyFile* keys = g_key_file_new();
  if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
    if (char* type = g_key_file_get_string(keys, "Desktop Entry", "Type", nullptr)) {
      out.first = type;
      g_free(type);
    }
    if (char* url = g_key_file_get_string(keys, "Desktop Entry", "URL", nullptr)) {
      if (char* path = g_filename_from_uri(url, nullptr, nullptr)) {
        out.second = path;
        g_free(path);
      }
      g_free(url);
    }
  }
  g_key_file_free(keys);
  return out;
}

TEST_F(FileCommandsTest, LocalEntriesGetLinkShortcutsBesideThem) {
  home.write("work/report.pdf", "pdf");
  home.write("work/odd name %\xE9.txt", "x");
  fs::create_directories(work / "folder");
  fs::create_symlink(at("folder"), at("to-folder"));
  fs::create_symlink(at("gone"), at("dangling"));
  home.write("work/sub/deep.txt", "deep");
  const std::string tab = show(loc());

  std::vector<std::string> made;
  for (int round = 0; round < 3; ++round) {
    auto linked = make_links(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"report.pdf"});
    ASSERT_TRUE(linked) << linked.error().message;
    ASSERT_THAT(linked->errors, IsEmpty());
    made.insert(made.end(), linked->names.begin(), linked->names.end());
  }
  EXPECT_THAT(made, ElementsAre("report.pdf - Shortcut.desktop", "report (copy).pdf - Shortcut.desktop",
                                "report (copy 2).pdf - Shortcut.desktop"));
  for (const std::string& name : made) EXPECT_EQ(shortcut_target(at(name)), std::pair("Link"s, at("report.pdf")));
  EXPECT_EQ(undo_label(), "Create links");

  // A link and a dangling link get their shortcut beside them, pointing at the link itself. A name that is
  // not UTF-8 is shown with U+FFFD; the one item shown so is the one meant, and its shortcut leads to its
  // real name.
  auto links = make_links(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"to-folder", "dangling", "odd name %\uFFFD.txt"});
  ASSERT_TRUE(links) << links.error().message;
  EXPECT_THAT(links->errors, IsEmpty());
  EXPECT_THAT(links->names, ElementsAre("to-folder - Shortcut.desktop", "dangling - Shortcut.desktop",
                                        "odd name %\uFFFD.txt - Shortcut.desktop"));
  EXPECT_EQ(shortcut_target(at("to-folder - Shortcut.desktop")), std::pair("Link"s, at("to-folder")));
  EXPECT_EQ(shortcut_target(at("dangling - Shortcut.desktop")), std::pair("Link"s, at("dangling")));
  EXPECT_EQ(shortcut_target(at("odd name %\uFFFD.txt - Shortcut.desktop")), std::pair("Link"s, at("odd name %\xE9.txt")));
  std::size_t captured = 0;
  const operations::UndoRecord last = undo_records().back();
  for (const auto& group : last.entries) captured += group.size();
  EXPECT_EQ(captured, 3u);

  // An entry of another folder, as a search result shows it, gets its shortcut in its own folder.
  {
    std::lock_guard lock(backend->navigation_mutex);
    vfs::FileMeta deep;
    deep.name = "deep.txt";
    deep.path = loc("sub/deep.txt");
    backend->ui->left_pane.tabs[0].files.edit().push_back(deep);
  }
  ASSERT_TRUE(make_links(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"deep.txt"}));
  EXPECT_EQ(shortcut_target(at("sub/deep.txt - Shortcut.desktop")), std::pair("Link"s, at("sub/deep.txt")));

  for (const auto& entry : fs::recursive_directory_iterator(work)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with(os::kShortcutTemporaryPrefix)) << entry.path();
  }

  const std::string this_pc = show("computer:///");
  {
    std::lock_guard lock(backend->navigation_mutex);
    vfs::FileMeta disk;
    disk.name = "Disk";
    disk.path = "local:///";
    disk.is_dir = true;
    backend->ui->left_pane.tabs[0].files.edit().push_back(disk);
  }
  EXPECT_EQ(message_of(make_links(*backend, runtime::task_pool(), *history, PaneSide::left, this_pc, {"Disk"})), "this location is read-only");
}

TEST_F(FileCommandsTest, OtherLocationsGetSymbolicLinksOrReportTheirRefusal) {
  connectors->hosts["box"]->tree()->put_file("/home/me/a.txt", "a");
  const std::string tab = show("ssh://box/home/me");
  auto linked = make_links(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"a.txt"});
  ASSERT_TRUE(linked) << linked.error().message;
  EXPECT_THAT(linked->names, ElementsAre("Link to a.txt"));
  EXPECT_THAT(backend->router->read_link("ssh://box/home/me/Link to a.txt"), testing_support::HasValue("/home/me/a.txt"));

  const std::size_t records = undo_records().size();
  const std::optional<std::string> label = undo_label();
  connectors->hosts["nolinks"]->tree()->put_file("/home/me/b.txt", "b");
  const std::string refusing = show("ssh://nolinks/home/me");
  auto refused = make_links(*backend, runtime::task_pool(), *history, PaneSide::left, refusing, {"b.txt"});
  ASSERT_TRUE(refused) << refused.error().message;
  EXPECT_THAT(refused->names, IsEmpty());
  EXPECT_THAT(refused->errors, ElementsAre("SFTP: links are not supported here"));
  EXPECT_EQ(undo_records().size(), records);
  EXPECT_EQ(undo_label(), label);
}


TEST_F(FileCommandsTest, DeleteTestsEveryEntryFirstAndNeverEmptiesALinksTarget) {
  home.write("work/a.txt", "a");
  home.write("work/tree/inner/b.txt", "b");
  home.write("elsewhere/kept.txt", "kept");
  fs::create_symlink(home.path() / "elsewhere", work / "link");
  const std::string tab = show(loc());
  const std::optional<std::string> label = undo_label();

  // A later entry on a location that cannot be written refuses the call before anything is deleted.
  {
    std::lock_guard lock(backend->navigation_mutex);
    vfs::FileMeta foreign;
    foreign.name = "Network";
    foreign.path = "network:///";
    backend->ui->left_pane.tabs[0].files.edit().push_back(foreign);
  }
  EXPECT_EQ(message_of(delete_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"a.txt", "Network"})), "this location is read-only");
  EXPECT_TRUE(fs::exists(at("a.txt")));

  // An entry gone since the listing fails alone; the others go, a real folder with its contents, the link
  // to a folder as a link.
  fs::remove(at("a.txt"));
  auto deleted = delete_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"tree", "a.txt", "link"});
  ASSERT_TRUE(deleted) << deleted.error().message;
  ASSERT_EQ(deleted->errors.size(), 1u);
  EXPECT_THAT(deleted->errors[0], ::testing::HasSubstr("No such file or directory"));
  EXPECT_THAT(deleted->names, IsEmpty());
  EXPECT_FALSE(fs::exists(at("tree")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(at("link"))));
  EXPECT_EQ(testing_support::read_file(home.path() / "elsewhere/kept.txt"), "kept");
  EXPECT_THAT(tab_names(), IsEmpty());  // re-listed
  EXPECT_EQ(undo_label(), label);
}

TEST_F(FileCommandsTest, TrashRecordsOneEntryPerItemUnderItsLabel) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}) home.write("work/" + name, name);
  const std::string tab = show(loc());
  const std::string bin = show("recycle-bin:///", PaneSide::right);

  auto one = trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"a.txt"});
  ASSERT_TRUE(one) << one.error().message;
  EXPECT_THAT(one->errors, IsEmpty());
  EXPECT_EQ(undo_label(), "Move \u201C""a.txt\u201D to the Recycle Bin");
  ASSERT_EQ(undo_records().back().entries.size(), 1u);
  EXPECT_EQ(undo_records().back().entries[0][0].get<operations::UndoEntry::Trashed>()->recovery.path, loc("a.txt"));
  EXPECT_THAT(tab_names(PaneSide::right), ElementsAre("a.txt"));

  ASSERT_TRUE(trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"b.txt", "c.txt", "d.txt", "e.txt"}));
  EXPECT_EQ(undo_label(), "Move 4 items to the Recycle Bin");
  EXPECT_EQ(undo_records().back().entries.size(), 4u);
  EXPECT_THAT(tab_names(), IsEmpty());
  EXPECT_THAT(tab_names(PaneSide::right), ElementsAre("a.txt", "b.txt", "c.txt", "d.txt", "e.txt"));
  if (fs::exists("/usr/bin/trash-list")) {
    const std::string listed = run("trash-list");
    for (const std::string name : {"a.txt", "e.txt"}) EXPECT_THAT(listed, ::testing::HasSubstr(at(name))) << listed;
  }

  // An empty list moves nothing and pushes nothing, and still refreshes the Recycle Bin.
  const std::size_t records = undo_records().size();
  auto none = trash_paths(*backend, runtime::task_pool(), *history, {});
  ASSERT_TRUE(none);
  EXPECT_THAT(none->errors, IsEmpty());
  EXPECT_EQ(undo_records().size(), records);
  EXPECT_EQ(undo_label(), "Move 4 items to the Recycle Bin");

  // The Recycle Bin's own entries reach the recoverable trash, which takes only local files.
  auto again = trash_items(*backend, runtime::task_pool(), *history, PaneSide::right, bin, {"a.txt"});
  ASSERT_TRUE(again);
  EXPECT_THAT(again->errors, ElementsAre("recoverable trash is only supported for local files"));
  EXPECT_EQ(undo_records().size(), records);
}

TEST_F(FileCommandsTest, TrashPathsRefusesRelativePathsAndCountsWhatMoved) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt"}) home.write("work/" + name, name);
  const std::size_t records = undo_records().size();
  for (const std::string relative : {"work/a.txt", "a.txt", "local://a.txt", "./a.txt"}) {
    const std::string path = relative.starts_with("local://") ? relative.substr(8) : relative;
    const std::size_t before = history->newest_first().value().size();
    EXPECT_EQ(message_of(trash_paths(*backend, runtime::task_pool(), *history, {loc("b.txt"), relative})),
              "\"" + path + "\" is not an absolute path on this computer")
        << relative;
    commands_testing::expect_added_record(*history, before, "Trashing 2 items", operations::OperationStatus::failed,
                                          base::ErrorKind::invalid_input);
  }
  EXPECT_TRUE(fs::exists(at("a.txt")));
  EXPECT_TRUE(fs::exists(at("b.txt")));
  EXPECT_EQ(undo_records().size(), records);

  // The label names and counts what moved, not what was asked.
  struct Case {
    std::vector<std::string> names;
    std::string label;
  };
  const std::vector<Case> cases = {
      {{"a.txt", "gone-1.txt"}, "Move \u201C""a.txt\u201D to the Recycle Bin"},
      {{"b.txt", "gone-1.txt", "c.txt", "gone-2.txt"}, "Move 2 items to the Recycle Bin"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> paths;
    for (const std::string& name : c.names) paths.push_back(loc(name));
    auto moved = trash_paths(*backend, runtime::task_pool(), *history, paths);
    ASSERT_TRUE(moved) << moved.error().message;
    EXPECT_EQ(moved->errors.size(), c.names.size() - (c.label.starts_with("Move 2") ? 2u : 1u)) << c.label;
    EXPECT_EQ(undo_label(), c.label);
  }
}

// A volume whose trash cannot be made (its top folder holds a file where the user's trash folder would be):
// the window's Delete asks whether to delete for good, so that trash records nothing and the delete that
// answers it is the one record; a trash the window does not follow by a question keeps its failed record.
TEST_F(FileCommandsTest, ATrashThatNoVolumeTakesRecordsNothingAndTheDeleteThatFollowsIsRecorded) {
  testing_support::ScopedMount volume(at("volume"), "tmpfs", "size=8m");
  if (!volume.ok()) GTEST_FAIL() << "mounting a tmpfs needs root";
  const std::string planted = ".Trash-" + std::to_string(::getuid());
  home.write("work/volume/" + planted, "not a folder");
  for (const std::string name : {"one.txt", "two.txt", "three.txt"}) home.write("work/volume/" + name, name);
  const std::string tab = show(loc("volume"));
  const auto no_trash = [this](const std::string& name) {
    return "cannot move " + at("volume/" + name) + " to trash: " + at("volume/" + name) +
           ": no trash folder can be used on its volume";
  };
  using operations::OperationStatus;
  struct Case {
    std::string command;
    nlohmann::json arguments;
    /// The one record the command adds; none: it adds none.
    std::optional<std::string> label;
    OperationStatus status;
    std::optional<base::ErrorKind> kind;
    /// The errors of the answer, each of kind unsupported.
    std::vector<std::string> errors;
    /// What is left in the folder afterwards.
    std::vector<std::string> left;
  };
  const std::vector<Case> cases{
      {"trash_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"one.txt"}}}, std::nullopt,
       OperationStatus::failed, std::nullopt, {no_trash("one.txt")},
       {planted, "one.txt", "three.txt", "two.txt"}},
      {"trash_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"one.txt", "two.txt"}}}, std::nullopt,
       OperationStatus::failed, std::nullopt, {no_trash("one.txt"), no_trash("two.txt")},
       {planted, "one.txt", "three.txt", "two.txt"}},
      // The person's answer: delete for good.
      {"delete_items", {{"paneId", "left"}, {"tabId", tab}, {"fileNames", {"one.txt", "two.txt"}}}, "Deleting 2 items",
       OperationStatus::complete, std::nullopt, {}, {planted, "three.txt"}},
      {"trash_paths", {{"paths", {loc("volume/three.txt")}}}, "Trashing \u201Cthree.txt\u201D", OperationStatus::failed,
       base::ErrorKind::unsupported, {no_trash("three.txt")},
       {planted, "three.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.arguments.dump());
    const std::size_t before = history->newest_first().value().size();
    const Answer answer = harness().invoke(c.command, c.arguments.dump()).answer;
    ASSERT_EQ(answer.kind, AnswerKind::json) << answer.body;
    const nlohmann::json outcome = nlohmann::json::parse(answer.body);
    EXPECT_EQ(outcome["errors"], nlohmann::json(c.errors));
    if (!c.errors.empty()) {
      EXPECT_EQ(outcome["error_kinds"], nlohmann::json(std::vector<std::string>(c.errors.size(), "unsupported")));
    }
    commands_testing::expect_added_record(*history, before, c.label, c.status, c.kind);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(volume.path())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.left);
  }
}

TEST_F(FileCommandsTest, NothingMovesUnlessEveryLocationHasATrash) {
  home.write("work/a.txt", "a");
  connectors->hosts["box"]->tree()->put_file("/home/me/r.txt", "r");
  const std::string host = show("ssh://box/home/me");
  const std::size_t records = undo_records().size();

  auto refused = trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, host, {"r.txt"});
  ASSERT_TRUE(refused);
  EXPECT_THAT(refused->errors, ElementsAre(std::string(operations::kNoTrash)));
  auto mixed = trash_paths(*backend, runtime::task_pool(), *history, {loc("a.txt"), "ssh://box/home/me/r.txt"});
  ASSERT_TRUE(mixed);
  EXPECT_THAT(mixed->errors, ElementsAre(std::string(operations::kNoTrash)));
  EXPECT_TRUE(fs::exists(at("a.txt")));
  EXPECT_TRUE(backend->router->exists("ssh://box/home/me/r.txt"));
  EXPECT_EQ(undo_records().size(), records);
  EXPECT_EQ(message_of(trash_paths(*backend, runtime::task_pool(), *history, {"local:///"})), "/ has no name");

  // A location with only its own trash: the items go there, without undo.
  connectors->drive->tree()->put_file("/d.txt", "d");
  const std::string drive = show("gdrive://me@example.org/");
  auto own = trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, drive, {"d.txt"});
  ASSERT_TRUE(own) << own.error().message;
  EXPECT_THAT(own->errors, IsEmpty());
  EXPECT_THAT(connectors->drive->trashed, ElementsAre("/d.txt"));
  EXPECT_EQ(undo_records().size(), records);

  // The first location chooses the recoverable trash for all, which takes only local files.
  auto local_first = trash_paths(*backend, runtime::task_pool(), *history, {loc("a.txt"), "gdrive://me@example.org/d.txt"});
  ASSERT_TRUE(local_first);
  EXPECT_THAT(local_first->errors, ElementsAre("recoverable trash is only supported for local files"));
  EXPECT_TRUE(fs::exists(at("a.txt")));
  EXPECT_EQ(undo_records().size(), records);
}

TEST_F(FileCommandsTest, RestoreAndEmptyWorkOnTheRecycleBinWithoutTouchingUndo) {
  if (!fs::exists("/usr/bin/trash-put")) GTEST_FAIL() << "trash-cli is not installed (scripts/packages.txt)";
  home.write("work/put.txt", "put");
  home.write("work/other.txt", "other");
  ASSERT_EQ(run("trash-put '" + at("put.txt") + "' '" + at("other.txt") + "'"), "");
  home.write("work/mine.txt", "mine");
  const std::string tab = show(loc());
  ASSERT_TRUE(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "made"));
  const std::optional<std::string> label = undo_label();
  const std::string bin = show("recycle-bin:///", PaneSide::right);
  EXPECT_THAT(tab_names(PaneSide::right), ElementsAre("other.txt", "put.txt"));

  auto restored = restore_items(*backend, runtime::task_pool(), *history, PaneSide::right, bin, {"put.txt"});
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_THAT(restored->names, IsEmpty());
  EXPECT_THAT(restored->errors, IsEmpty());
  EXPECT_EQ(testing_support::read_file(at("put.txt")), "put");
  EXPECT_THAT(tab_names(PaneSide::right), ElementsAre("other.txt"));
  EXPECT_THAT(tab_names(), ElementsAre("made", "mine.txt", "put.txt"));
  EXPECT_EQ(message_of(restore_items(*backend, runtime::task_pool(), *history, PaneSide::right, bin, {"put.txt"})),
            "put.txt is not in recycle-bin:///");

  ASSERT_TRUE(trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"mine.txt"}));
  const std::optional<std::string> trashed_label = undo_label();
  auto emptied = empty_trash(*backend, runtime::task_pool(), *history);
  ASSERT_TRUE(emptied) << emptied.error().message;
  EXPECT_THAT(tab_names(PaneSide::right), IsEmpty());
  EXPECT_EQ(run("trash-list"), "");
  EXPECT_EQ(undo_label(), trashed_label);
  EXPECT_NE(label, trashed_label);

  // Through the table: the delta itself is the answer, not an outcome.
  auto answer = harness().invoke("empty_trash", "{}").answer;
  ASSERT_EQ(answer.kind, AnswerKind::json) << answer.body;
  EXPECT_TRUE(nlohmann::json::parse(answer.body).contains("revision"));
}

// An item restored from the bin can never be restored by an undo again: the entries of the steps that
// trashed it go, a step left empty with them, and the next undo takes the step below.
TEST_F(FileCommandsTest, ARestoreFromTheBinTakesTheItemOffTheStepsThatTrashedIt) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt"}) home.write("work/" + name, name);
  const std::string tab = show(loc());
  ASSERT_TRUE(create_directory(*backend, runtime::task_pool(), *history, PaneSide::left, tab, "made"));
  const std::optional<std::string> made = undo_label();
  ASSERT_TRUE(trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"b.txt", "c.txt"}));
  ASSERT_TRUE(trash_items(*backend, runtime::task_pool(), *history, PaneSide::left, tab, {"a.txt"}));
  ASSERT_EQ(undo_records().size(), 3u);
  home.write("work/a.txt", "newer a");
  const std::string bin = show("recycle-bin:///", PaneSide::right);

  auto kept = restore_items(*backend, runtime::task_pool(), *history, PaneSide::right, bin, {"a.txt", "b.txt"},
                            vfs::TakenName::keep_both);
  ASSERT_TRUE(kept) << kept.error().message;
  EXPECT_EQ(testing_support::read_file(at("a (copy).txt")), "a.txt");
  ASSERT_EQ(undo_records().size(), 2u);
  EXPECT_EQ(undo_label(), "Move 2 items to the Recycle Bin");
  ASSERT_EQ(undo_records().back().entries.size(), 1u);
  EXPECT_EQ(undo_records().back().entries[0][0].get<operations::UndoEntry::Trashed>()->recovery.path, loc("c.txt"));

  const Answer undone = harness().invoke("undo", "{}").answer;
  ASSERT_EQ(undone.kind, AnswerKind::json) << undone.body;
  EXPECT_EQ(nlohmann::json::parse(undone.body)["errors"], nlohmann::json::array()) << undone.body;
  EXPECT_EQ(testing_support::read_file(at("c.txt")), "c.txt");
  EXPECT_EQ(undo_label(), made);
}

TEST_F(FileCommandsTest, RestoreOntoATakenNameIsRefusedSkippedOrKeptBoth) {
  if (!fs::exists("/usr/bin/trash-put")) GTEST_FAIL() << "trash-cli is not installed (scripts/packages.txt)";
  home.write("work/a.txt", "old a");
  home.write("work/b.txt", "old b");
  home.write("work/c.txt", "old c");
  ASSERT_EQ(run("trash-put '" + at("a.txt") + "' '" + at("b.txt") + "' '" + at("c.txt") + "'"), "");
  home.write("work/a.txt", "new a");
  home.write("work/b.txt", "new b");
  const std::string bin = show("recycle-bin:///", PaneSide::right);
  auto restore = [&](std::vector<std::string> names, vfs::TakenName taken) {
    return restore_items(*backend, runtime::task_pool(), *history, PaneSide::right, bin, names, taken);
  };

  using operations::OperationStatus;
  const auto records = [&] { return history->newest_first().value().size(); };

  // Without a choice the restore is refused as before, its kind kept for the window to offer one. That is
  // a question, not a failure: nothing is recorded until the answer.
  auto refused = restore({"a.txt", "c.txt"}, vfs::TakenName::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, failure::FailureKind::already_exists);
  EXPECT_FALSE(fs::exists(at("c.txt")));
  EXPECT_EQ(records(), 0u);

  // Skip leaves the taken one in the bin; the other goes on. The record counts what was restored.
  auto skipped = restore({"a.txt", "c.txt"}, vfs::TakenName::skip);
  ASSERT_TRUE(skipped) << skipped.error().message;
  EXPECT_EQ(testing_support::read_file(at("c.txt")), "old c");
  EXPECT_EQ(testing_support::read_file(at("a.txt")), "new a");
  EXPECT_THAT(tab_names(PaneSide::right), ElementsAre("a.txt", "b.txt"));
  auto record = commands_testing::expect_added_record(*history, 0, "Restoring 2 items", OperationStatus::complete,
                                                      std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->processed, 1u);
  EXPECT_EQ(record->skipped, 1u);
  // Skip of every item restores nothing, and says so.
  ASSERT_TRUE(restore({"a.txt"}, vfs::TakenName::skip));
  record = commands_testing::expect_added_record(*history, 1, "Restoring \u201C" "a.txt\u201D",
                                                 OperationStatus::complete, std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->processed, 0u);
  EXPECT_EQ(record->skipped, 1u);

  // Keep Both, through the table as the window asks it: both come back beside the newer files.
  auto answer = harness().invoke(
      "restore_items",
      nlohmann::json{{"paneId", "right"}, {"tabId", bin}, {"fileNames", {"a.txt", "b.txt"}}, {"conflict", "keep_both"}}
          .dump()).answer;
  ASSERT_EQ(answer.kind, AnswerKind::json) << answer.body;
  EXPECT_EQ(testing_support::read_file(at("a (copy).txt")), "old a");
  EXPECT_EQ(testing_support::read_file(at("b (copy).txt")), "old b");
  EXPECT_EQ(testing_support::read_file(at("a.txt")), "new a");
  EXPECT_THAT(tab_names(PaneSide::right), IsEmpty());
  record = commands_testing::expect_added_record(*history, 2, "Restoring 2 items", OperationStatus::complete,
                                                 std::nullopt);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->processed, 2u);
  EXPECT_EQ(record->skipped, 0u);
  // Other desktop tools see the bin as this program does: nothing left in it.
  EXPECT_EQ(run("trash-list"), "");

  // A choice the command does not know is refused before anything is read.
  home.write("work/d.txt", "d");
  ASSERT_EQ(run("trash-put '" + at("d.txt") + "'"), "");
  const std::string shown = show("recycle-bin:///", PaneSide::right);
  auto odd = harness().invoke(
      "restore_items",
      nlohmann::json{{"paneId", "right"}, {"tabId", shown}, {"fileNames", {"d.txt"}}, {"conflict", "replace"}}.dump())
      .answer;
  EXPECT_NE(odd.kind, AnswerKind::json);
  EXPECT_FALSE(fs::exists(at("d.txt")));
}

// Every writing command is one record in the operation history, finished with its status and, for a
// failure, its error's kind; a failed reduction is one that `retry_operation` takes up again. One folder,
// each command once, in an order where each finds what those before it made.
TEST_F(FileCommandsTest, EveryWritingCommandLeavesOneFinishedRecordInTheHistory) {
  for (const std::string name : {"a.txt", "b.txt", "c.txt", "old.txt"}) home.write("work/" + name, name);
  home.write("work/photo.png", "not an image");
  home.write("work/paper.pdf", "not a PDF");
  fs::create_symlink("a.txt", at("to-a"));
  const auto answer_of = [&](std::string_view command, const nlohmann::json& arguments) {
    const Answer answer = harness().invoke(command, arguments.dump()).answer;
    EXPECT_EQ(answer.kind, AnswerKind::json) << command << ": " << answer.body;
    return nlohmann::json::parse(answer.body, nullptr, false);
  };
  using operations::OperationStatus;
  using Arguments = std::function<nlohmann::json(const std::string& tab, const std::string& bin)>;
  const auto in_tab = [](nlohmann::json more) {
    return [more](const std::string& tab, const std::string&) {
      nlohmann::json arguments = more;
      arguments["paneId"] = "left";
      arguments["tabId"] = tab;
      return arguments;
    };
  };
  struct Case {
    std::string command;
    Arguments arguments;
    std::string label;
    OperationStatus status;
    std::optional<base::ErrorKind> kind;
  };
  const std::vector<Case> cases{
      {"create_directory", in_tab({{"folderName", "made"}}), "Creating \u201Cmade\u201D", OperationStatus::complete,
       std::nullopt},
      {"create_directory", in_tab({{"folderName", "made"}}), "Creating \u201Cmade\u201D", OperationStatus::failed,
       base::ErrorKind::already_exists},
      {"create_folder_path", in_tab({{"placeholder", "Untitled Folder"}, {"folderPath", "deep/er"}}),
       "Creating \u201C""deep/er\u201D", OperationStatus::complete, std::nullopt},
      {"create_file", in_tab({{"fileName", "new.txt"}}), "Creating \u201Cnew.txt\u201D", OperationStatus::complete,
       std::nullopt},
      {"make_links", in_tab({{"fileNames", {"a.txt"}}}), "Linking \u201C""a.txt\u201D", OperationStatus::complete,
       std::nullopt},
      {"set_permissions", in_tab({{"fileName", "a.txt"}, {"mode", 0100600}}),
       "Changing permissions of \u201C""a.txt\u201D", OperationStatus::complete, std::nullopt},
      // A link has no mode of its own: the change is refused once it holds the slot.
      {"set_permissions", in_tab({{"fileName", "to-a"}, {"mode", 0100600}}),
       "Changing permissions of \u201Cto-a\u201D", OperationStatus::failed, base::ErrorKind::invalid_input},
      {"rename_item", in_tab({{"fileName", "old.txt"}, {"newName", "renamed.txt"}}),
       "Renaming \u201Cold.txt\u201D", OperationStatus::complete, std::nullopt},
      {"rename_batch",
       [&](const std::string& tab, const std::string&) {
         const nlohmann::json preview = answer_of("rename_preview", {{"paneId", "left"}, {"tabId", tab},
                                                                     {"fileNames", {"renamed.txt"}},
                                                                     {"newNames", {"batch.txt"}}});
         return nlohmann::json{{"id", preview["id"]}};
       },
       "Renaming \u201Crenamed.txt\u201D", OperationStatus::complete, std::nullopt},
      {"save_text",
       [&](const std::string&, const std::string&) {
         const nlohmann::json read = answer_of("preview_text", {{"path", loc("b.txt")}, {"opId", "read-1"}});
         return nlohmann::json{{"path", loc("b.txt")}, {"text", "saved"}, {"revision", read["revision"]}};
       },
       "Saving \u201C""b.txt\u201D", OperationStatus::complete, std::nullopt},
      // A selection gone since the tab listed it refuses the whole change before anything is deleted.
      {"delete_items", in_tab({{"fileNames", {"gone.txt"}}}), "Deleting \u201Cgone.txt\u201D",
       OperationStatus::failed, base::ErrorKind::not_found},
      {"delete_items", in_tab({{"fileNames", {"batch.txt"}}}), "Deleting \u201C""batch.txt\u201D",
       OperationStatus::complete, std::nullopt},
      {"trash_items", in_tab({{"fileNames", {"c.txt"}}}), "Trashing \u201C""c.txt\u201D", OperationStatus::complete,
       std::nullopt},
      {"restore_items",
       [](const std::string&, const std::string& bin) {
         return nlohmann::json{{"paneId", "right"}, {"tabId", bin}, {"fileNames", {"c.txt"}}};
       },
       "Restoring \u201C""c.txt\u201D", OperationStatus::complete, std::nullopt},
      {"trash_paths", [&](const std::string&, const std::string&) { return nlohmann::json{{"paths", {loc("a.txt")}}}; },
       "Trashing \u201C""a.txt\u201D", OperationStatus::complete, std::nullopt},
      {"undo", [](const std::string&, const std::string&) { return nlohmann::json::object(); },
       "Undoing Move \u201C""a.txt\u201D to the Recycle Bin", OperationStatus::complete, std::nullopt},
      {"empty_trash", [](const std::string&, const std::string&) { return nlohmann::json::object(); },
       "Emptying the Recycle Bin", OperationStatus::complete, std::nullopt},
      {"reduce_images", in_tab({{"fileNames", {"photo.png"}}, {"quality", 80}, {"toJpeg", false}, {"opId", "reduce-1"}}),
       "Reducing \u201Cphoto.png\u201D", OperationStatus::failed, base::ErrorKind::invalid_input},
      {"retry_operation",
       [](const std::string&, const std::string&) { return nlohmann::json{{"id", "reduce-1"}, {"opId", "reduce-2"}}; },
       "Reducing \u201Cphoto.png\u201D", OperationStatus::failed, base::ErrorKind::invalid_input},
      {"reduce_pdfs", in_tab({{"fileNames", {"paper.pdf"}}, {"quality", "screen"}, {"opId", "reduce-3"}}),
       "Reducing \u201Cpaper.pdf\u201D", OperationStatus::failed, base::ErrorKind::other},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.label);
    const std::string tab = show(loc());
    const std::string bin = show("recycle-bin:///", PaneSide::right);
    const nlohmann::json arguments = c.arguments(tab, bin);
    const std::size_t before = history->newest_first().value().size();
    harness().invoke(c.command, arguments.dump());
    const auto record = commands_testing::expect_added_record(*history, before, c.label, c.status, c.kind);
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->errors.empty(), c.status == OperationStatus::complete) << nlohmann::json(record->errors);
  }
  EXPECT_EQ(testing_support::read_file(at("b.txt")), "saved");
  EXPECT_TRUE(fs::is_directory(at("deep/er")));
  EXPECT_FALSE(fs::exists(at("batch.txt")));
  EXPECT_TRUE(fs::exists(at("c.txt")));
  EXPECT_TRUE(fs::exists(at("a.txt")));
  EXPECT_EQ(fs::status(at("a.txt")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A failed item keeps the kind of the step that refused it, beside its message in the answer and in the
// change's record: a folder a normal user cannot write in, an item removed since the tab listed it, a name
// taken meanwhile. A change refused as a whole keeps its one error's kind in its record.
TEST_F(FileCommandsTest, EachFailedItemKeepsItsKindInTheAnswerAndTheRecord) {
  home.write("work/locked/a.txt", "a");
  for (const std::string name : {"gone.txt", "x.txt", "taken.txt", "renamed.txt"}) home.write("work/" + name, name);
  fs::create_directory(work / "made");
  // Only the locked folder refuses the normal user: everything above it can be passed through and read.
  fs::permissions(home.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(work, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(work / "locked", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                                       fs::perms::others_exec);
  const auto in_tab = [](const std::string& tab, nlohmann::json more) {
    more["paneId"] = "left";
    more["tabId"] = tab;
    return more;
  };
  struct Case {
    std::string command;
    /// Shows what the command acts on and gives its arguments.
    std::function<nlohmann::json()> arguments;
    bool as_normal_user;
    base::ErrorKind kind;
    /// The whole change is refused: its answer is a rejection of this failure kind, not item errors.
    std::optional<std::string> refusal;
  };
  const std::vector<Case> cases{
      {"delete_items", [&] { return in_tab(show(loc("locked")), {{"fileNames", {"a.txt"}}}); }, true,
       base::ErrorKind::permission, std::nullopt},
      {"make_links", [&] { return in_tab(show(loc("locked")), {{"fileNames", {"a.txt"}}}); }, true,
       base::ErrorKind::permission, std::nullopt},
      {"trash_items",
       [&] {
         const std::string tab = show(loc());
         fs::remove(at("gone.txt"));
         return in_tab(tab, {{"fileNames", {"gone.txt"}}});
       },
       false, base::ErrorKind::not_found, std::nullopt},
      {"rename_item",
       [&] { return in_tab(show(loc()), {{"fileName", "x.txt"}, {"newName", "taken.txt"}}); }, false,
       base::ErrorKind::already_exists, "already_exists"},
      // The name is taken after the preview checked it.
      {"rename_batch",
       [&] {
         const std::string tab = show(loc());
         const Answer preview = harness()
                                    .invoke("rename_preview", in_tab(tab, {{"fileNames", {"x.txt"}},
                                                                           {"newNames", {"later.txt"}}})
                                                                  .dump())
                                    .answer;
         EXPECT_EQ(preview.kind, AnswerKind::json) << preview.body;
         home.write("work/later.txt", "later");
         return nlohmann::json{{"id", nlohmann::json::parse(preview.body, nullptr, false)["id"]}};
       },
       false, base::ErrorKind::already_exists, std::nullopt},
      {"create_directory", [&] { return in_tab(show(loc("locked")), {{"folderName", "new"}}); }, true,
       base::ErrorKind::permission, "permission"},
      {"create_directory", [&] { return in_tab(show(loc()), {{"folderName", "made"}}); }, false,
       base::ErrorKind::already_exists, "already_exists"},
      // The rename's undo finds its earlier name taken since (an item removed since is no failure: its
      // step leaves without one).
      {"undo",
       [&] {
         const std::string tab = show(loc());
         const Answer renamed =
             harness().invoke("rename_item", in_tab(tab, {{"fileName", "renamed.txt"}, {"newName", "moved.txt"}}).dump())
                 .answer;
         EXPECT_EQ(renamed.kind, AnswerKind::json) << renamed.body;
         home.write("work/renamed.txt", "in the way");
         return nlohmann::json::object();
       },
       false, base::ErrorKind::already_exists, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + std::string(failure::error_kind_name(c.kind)));
    const nlohmann::json arguments = c.arguments();
    const std::size_t before = history->newest_first().value().size();
    Answer answer;
    {
      std::optional<AsNormalUser> user;
      if (c.as_normal_user) user.emplace();
      answer = harness().invoke(c.command, arguments.dump()).answer;
    }
    const nlohmann::json body = nlohmann::json::parse(answer.body, nullptr, false);
    const std::vector<operations::OperationRecord> records = history->newest_first().value();
    ASSERT_EQ(records.size(), before + 1);
    const operations::OperationRecord& record = records.front();
    EXPECT_THAT(record.error_kinds, ElementsAre(c.kind));
    EXPECT_EQ(record.error_kind, c.kind);
    ASSERT_EQ(record.errors.size(), 1u);
    if (c.refusal) {
      ASSERT_EQ(answer.kind, AnswerKind::rejection) << answer.body;
      EXPECT_EQ(body["kind"], *c.refusal) << answer.body;
      // The record keeps the answer's message as a person reads it.
      EXPECT_EQ(operations::recorded_text(body["message"].get<std::string>()), record.errors[0]);
    } else {
      ASSERT_EQ(answer.kind, AnswerKind::json) << answer.body;
      ASSERT_EQ(body["errors"].size(), 1u) << answer.body;
      EXPECT_EQ(operations::recorded_text(body["errors"][0].get<std::string>()), record.errors[0]) << answer.body;
      EXPECT_EQ(body["error_kinds"], nlohmann::json({failure::error_kind_name(c.kind)})) << answer.body;
    }
  }
  // Nothing was changed by the refused steps.
  EXPECT_TRUE(fs::exists(at("locked/a.txt")));
  EXPECT_EQ(testing_support::read_file(at("taken.txt")), "taken.txt");
  EXPECT_EQ(testing_support::read_file(at("later.txt")), "later");
  EXPECT_TRUE(fs::exists(at("x.txt")));
  EXPECT_FALSE(fs::exists(at("locked/new")));
}

}  // namespace
}  // namespace commands::files
