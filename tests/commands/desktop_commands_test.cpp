// The desktop commands against a private desktop: recorder applications in fixture XDG folders (GLib reads
// them once per process, so this program sets them before anything asks), a fixture icon theme, and a
// private display for the icons and launches.
#include "commands/desktop_commands.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "commands/table.h"
#include "config/config.h"
#include "harness.h"
#include "os/applications.h"
#include "picture/picture.h"
#include "support/private_desktop_folders.h"
#include "support/private_display.h"
#include "support/temp_dir.h"
#include "support/waiting.h"

namespace commands {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::ElementsAre;

/// The fixture desktop: made once, before GLib reads the XDG folders, removed at exit.
struct Desktop {
  // Declared before the root, which is initialised from it; its destructor removes the folder at
  // exit.
  testing_support::TempDir made_in;
  fs::path root = made_in.path();
  fs::path records() const { return root / "records"; }

  /// One recorder application: each process it starts leaves a file holding its tag, then its arguments,
  /// one a line.
  void recorder(const std::string& id, const std::string& name, const std::string& icon = "",
                const std::string& field = "%F") const {
    // The record is written under a .tmp name and then moved to .rec, so a reader that takes .rec
    // files never sees half of one. The word after the quoted script becomes the shell's $0, which
    // makes the id the first line, and the opened files follow as arguments. With %F one process
    // gets the whole selection: zeta.desktop opened with b.txt and a.txt leaves one record of
    // three lines.
    std::ofstream(root / "data/applications" / id)
        << "[Desktop Entry]\nType=Application\nName=" << name << "\n"
        << (icon.empty() ? "" : "Icon=" + icon + "\n")
        << "Exec=/bin/sh -c '{ echo \"$0\"; for a in \"$@\"; do echo \"$a\"; done; } > " << records().string()
        << "/$$.tmp; mv " << records().string() << "/$$.tmp " << records().string() << "/$$.rec' " << id << " "
        << field << "\n";
  }

  // Builds the folders first, because an output stream does not create missing ones, then the
  // applications, their associations and the icon theme.
  Desktop() {
    for (const char* folder : {"data/applications", "config", "cache", "share/icons/hicolor/64x64/apps", "records"}) {
      fs::create_directories(root / folder);
    }
    // The system's content types, without its applications or icons.
    fs::create_directory_symlink("/usr/share/mime", root / "share/mime");
    // The one application with an icon; the icon test expects null for others it meets.
    recorder("rec.desktop", "recorder", "plovik-test-rec");
    recorder("zeta.desktop", "Zeta");
    recorder("alpha.desktop", "alpha");
    // Two applications share the name Viewer, so that the listing has to tell them apart by id.
    recorder("viewer-one.desktop", "Viewer");
    recorder("viewer-two.desktop", "Viewer");
    recorder("mdapp.desktop", "Markdown");
    // Takes %U, so it is handed the web address itself instead of a file path.
    recorder("browser.desktop", "Browser", "", "%U");
    // Appended, since opening the file afresh would drop the entry just written; the line lands in
    // the same Desktop Entry group.
    std::ofstream(root / "data/applications/browser.desktop", std::ios::app) << "MimeType=x-scheme-handler/http;\n";
    // The orders here are what the open-with tests expect: viewer-two stands before viewer-one,
    // and Markdown's default, alpha, stands behind mdapp in the added list.
    std::ofstream(root / "config/mimeapps.list")
        << "[Default Applications]\ntext/plain=rec.desktop\ntext/markdown=alpha.desktop\n"
           "x-scheme-handler/http=browser.desktop\n"
           "[Added Associations]\ntext/plain=rec.desktop;zeta.desktop;alpha.desktop;viewer-two.desktop;"
           "viewer-one.desktop;\ntext/markdown=mdapp.desktop;alpha.desktop;\n";
    std::ofstream(root / "share/icons/hicolor/index.theme")
        << "[Icon Theme]\nName=Hicolor\nDirectories=64x64/apps\n\n[64x64/apps]\nSize=64\nType=Fixed\n";
    // Smaller than the 64 pixels the icon test expects, so a cached file of that size shows that
    // the picture was scaled. Four bytes a pixel give 48 * 48 * 4 = 9216 bytes.
    picture::Picture icon{48, 48, std::vector<std::uint8_t>(48 * 48 * 4, 200)};
    (void)picture::write_png_file(icon, (root / "share/icons/hicolor/64x64/apps/plovik-test-rec.png").string());
    // Done last, once the whole tree is in place for whatever reads it next.
    testing_support::use_private_desktop_folders(root);
  }
};

// A function-local static is built on the first call and shared by later ones; the reference below
// makes that call happen before main.
const Desktop& desktop() {
  static const Desktop made;
  return made;
}
// Before main: nothing has read the XDG folders yet.
[[maybe_unused]] const Desktop& early_desktop = desktop();

/// Each recorded process: its tag and arguments.
std::vector<std::vector<std::string>> records() {
  std::vector<std::vector<std::string>> found;
  for (const auto& entry : fs::directory_iterator(desktop().records())) {
    // Skips the .tmp files of processes that are still writing.
    if (entry.path().extension() != ".rec") continue;
    std::ifstream in(entry.path());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    found.push_back(std::move(lines));
  }
  // Neither the directory order nor the process ids say which process ran first, so the records
  // are sorted to compare the same way each time. The lines inside a record keep their order.
  std::sort(found.begin(), found.end());
  return found;
}

// Runs desktop commands on a temporary folder shown in the left pane. The fixture desktop and the
// display are shared between tests, so SetUp clears the records, while the backend, the config and
// the harness are made anew for each test.
class DesktopCommandsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { testing_support::PrivateDisplay::start(); }
  static void TearDownTestSuite() { testing_support::PrivateDisplay::stop(); }

  void SetUp() override {
    // Clears what earlier tests recorded, so that a count starts from zero.
    for (const auto& entry : fs::directory_iterator(desktop().records())) fs::remove(entry.path());
    fs::create_directories(config_dir);
  }

  /// Shows the temporary folder in "tab-1" of the left pane, listed now.
  void show() { commands_testing::show_in_left_tab(*backend, "local://" + dir.str()); }

  // Folds both outcomes into one JSON value, so that a test needs a single comparison. A rejection
  // becomes {"rejected": message}, whether its body is an object with a message or a bare string;
  // any other answer is parsed as it is, so a command without a result gives null.
  json call(std::string_view name, const json& arguments = json::object()) {
    const Answer answer = harness.invoke(name, arguments.dump()).answer;
    if (answer.kind == AnswerKind::rejection) {
      auto body = json::parse(answer.body);
      return {{"rejected", body.is_object() ? body["message"] : body}};
    }
    return json::parse(answer.body);
  }

  // Names the same pane and tab that show() fills, so the files are looked up in that listing; a
  // test has to call show() first for its names to be found.
  json selection(const std::vector<std::string>& names) {
    return {{"paneId", "left"}, {"tabId", "tab-1"}, {"fileNames", names}};
  }

  /// Waits until `count` processes have recorded.
  std::vector<std::vector<std::string>> recorded(std::size_t count) {
    // Launched processes record in their own time, so this polls. When the wait runs out, the
    // records seen last are returned, and the caller's comparison fails with them in its message.
    std::vector<std::vector<std::string>> seen;
    (void)testing_support::eventually([&] {
      seen = records();
      return seen.size() >= count;
    });
    return seen;
  }

  static bool has_display() { return testing_support::PrivateDisplay::available; }

  // Members are built in this order, and later ones depend on earlier ones: the config folder and
  // the backend take their paths from it, and the harness takes the pool, the task runner and the
  // backend.
  testing_support::TempDir dir;
  std::string config_dir = dir.str() + "/.config-plovik";
  runtime::ElasticPool listings;
  std::shared_ptr<state::Backend> backend = commands_testing::local_backend(listings, dir.str() + "/.trash");
  // Blocking steps on threads of their own, joined after the harness has ended.
  commands_testing::ThreadTasks blocking;
  commands_testing::Harness harness{
      command_table(blocking.runner(), listings),
      [this](StateRegistry& states) {
        states.manage(backend);
        states.manage(std::make_shared<config::Config>(config_dir, std::nullopt));
        // Without a display the main thread's work runs on the caller's thread; GTK is then never asked.
        states.manage(std::make_shared<os::Applications>(
            has_display() ? os::MainThreadRunner(testing_support::PrivateDisplay::run_on_gtk)
                          : os::MainThreadRunner([](std::function<void()> work) { work(); })));
      }};
};

TEST_F(DesktopCommandsTest, OpenItemsOpensEveryItemAndReportsTheFirstFailure) {
  dir.write("one.txt", "1");
  dir.write("two.txt", "2");
  dir.write("three.txt", "3");
  show();
  // Removed after the listing was taken, so the name still passes as a listed one and the failure
  // comes from the opening itself.
  fs::remove(dir.path() / "two.txt");
  const json answer = call("open_items", selection({"one.txt", "two.txt", "three.txt"}));
  EXPECT_EQ(answer, (json{{"rejected", "cannot open two.txt: No such file or directory (os error 2)"}}));
  // The records come sorted, whichever opening ran first.
  EXPECT_THAT(recorded(2), ElementsAre(ElementsAre("rec.desktop", dir.str() + "/one.txt"),
                                       ElementsAre("rec.desktop", dir.str() + "/three.txt")));
  // An empty selection is answered with null, not with a rejection.
  EXPECT_EQ(call("open_items", selection({})), json(nullptr));
}

TEST_F(DesktopCommandsTest, OpeningAShortcutOpensItsTarget) {
  dir.write("notes.txt", "n");
  dir.write("notes - Shortcut.desktop",
            "[Desktop Entry]\nType=Link\nName=notes\nURL=file://" + dir.str() + "/notes.txt\n");
  EXPECT_EQ(call("open_path", {{"path", "local://" + dir.str() + "/notes - Shortcut.desktop"}}), json(nullptr));
  // The record holds the path of notes.txt and not that of the shortcut, so the link was followed
  // before the application was started.
  EXPECT_THAT(recorded(1), ElementsAre(ElementsAre("rec.desktop", dir.str() + "/notes.txt")));
  EXPECT_EQ(call("open_path", {{"path", "ssh://host/notes.txt"}}),
            (json{{"rejected", "Opening is only possible for files on this computer, not on remote hosts yet"}}));
  EXPECT_EQ(call("open_path", {{"path", dir.str() + "/gone.txt"}}),
            (json{{"rejected", "cannot open " + dir.str() + "/gone.txt: No such file or directory (os error 2)"}}));
}

TEST_F(DesktopCommandsTest, DirectoryShortcutAnswersOnlyALinkToAFolder) {
  fs::create_directories(dir.path() / "docs");
  dir.write("file.txt", "x");
  auto link = [&](const std::string& url) { return "[Desktop Entry]\nType=Link\nName=x\nURL=" + url + "\n"; };
  // The extension is matched in any case: this .DESKTOP file is the one in the test that gets an
  // answer.
  dir.write("docs - Shortcut.DESKTOP", link("file://" + dir.str() + "/docs"));
  dir.write("file - Shortcut.desktop", link("file://" + dir.str() + "/file.txt"));
  dir.write("gone - Shortcut.desktop", link("file://" + dir.str() + "/gone"));
  // A file URL that names another host does not count as a folder of this computer, although the
  // same path exists here.
  dir.write("remote - Shortcut.desktop", link("file://otherhost" + dir.str() + "/docs"));
  // An application entry, not a link, even though it carries the URL of a folder. Its command
  // would leave ran.rec behind, so the check at the end shows that asking about the entry does not
  // run it.
  dir.write("app.desktop", "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/sh -c 'touch " +
                               desktop().records().string() + "/ran.rec'\nURL=file://" + dir.str() + "/docs\n");
  // A valid link under the wrong name: the content alone does not make a shortcut.
  dir.write("text.txt", link("file://" + dir.str() + "/docs"));
  // The whole name is the extension, with nothing before the dot, and this is not taken as a
  // shortcut either.
  dir.write(".desktop", link("file://" + dir.str() + "/docs"));
  // Compared with the canonical path, so the test also holds where the temporary folder is itself
  // reached through a symbolic link.
  EXPECT_EQ(call("directory_shortcut", {{"path", "local://" + dir.str() + "/docs - Shortcut.DESKTOP"}}),
            json("local://" + fs::canonical(dir.path() / "docs").string()));
  for (const char* name : {"file - Shortcut.desktop", "gone - Shortcut.desktop", "remote - Shortcut.desktop",
                           "app.desktop", "text.txt", ".desktop", "missing.desktop"}) {
    EXPECT_EQ(call("directory_shortcut", {{"path", dir.str() + "/" + name}}), json(nullptr)) << name;
  }
  EXPECT_EQ(call("directory_shortcut", {{"path", "ssh://host/docs - Shortcut.desktop"}}), json(nullptr));
  EXPECT_TRUE(records().empty());
  EXPECT_FALSE(fs::exists(desktop().records() / "ran.rec"));
}

TEST_F(DesktopCommandsTest, FixedAnswersAndTheDownloadPage) {
  EXPECT_EQ(call("cpu_arch"), json("x86_64"));
  EXPECT_EQ(call("mac_file_viewer", {{"action", "set"}}),
            (json{{"rejected", "The file viewer setting is available on macOS"}}));
  // The same refusal is expected twice: with no settings file at all, and with a plain http
  // address on a named host. Plain http to the loopback address is let through.
  const json refused = {{"rejected", "Could not open the download page in your browser"}};
  EXPECT_EQ(call("open_download_page"), refused);
  // The temporary stream closes at the end of the statement, so the new settings are on disk
  // before the next call, which has to follow them without a restart.
  std::ofstream(config_dir + "/settings.json") << R"({"downloadPage": "http://example.com/download"})";
  EXPECT_EQ(call("open_download_page"), refused);
  std::ofstream(config_dir + "/settings.json") << R"({"downloadPage": "http://127.0.0.1:9/download"})";
  EXPECT_TRUE(records().empty());
  EXPECT_EQ(call("open_download_page"), json(nullptr));
  // A single record also shows that the two refused calls started no browser.
  EXPECT_THAT(recorded(1), ElementsAre(ElementsAre("browser.desktop", "http://127.0.0.1:9/download")));
}

TEST_F(DesktopCommandsTest, OpenWithAppsOrdersCombinesAndNamesApart) {
  for (const char* name : {"a.MD", "b.md", "c.Md", "d.txt", "README", "e.txt"}) dir.write(name, "x");
  show();
  auto ids = [](const json& answer) {
    std::vector<std::string> listed;
    for (const json& app : answer["apps"]) listed.push_back(app["id"].get<std::string>());
    return listed;
  };
  // Markdown: its default, its recommended ones in the desktop's order, then those of plain text, its
  // parent type, by lower-cased name.
  const json markdown = call("open_with_apps", selection({"a.MD", "b.md", "c.Md"}));
  EXPECT_EQ(markdown["can_set_default"], true);
  // Traced: alpha is the default, mdapp is recommended for Markdown, and the rest come through
  // plain text as recorder, Viewer, Viewer, zeta. The two Viewers tie by name and keep the order
  // of the association list, viewer-two first.
  EXPECT_THAT(ids(markdown), ElementsAre("alpha.desktop", "mdapp.desktop", "rec.desktop", "viewer-two.desktop",
                                         "viewer-one.desktop", "zeta.desktop"));
  std::map<std::string, json> by_id;
  for (const json& app : markdown["apps"]) by_id[app["id"]] = app;
  EXPECT_EQ(by_id["alpha.desktop"]["default"], true);
  EXPECT_EQ(by_id["mdapp.desktop"]["recommended"], true);
  // The recorder is recommended for plain text, but reaches Markdown only through the parent type,
  // which does not carry the flag over.
  EXPECT_EQ(by_id["rec.desktop"]["recommended"], false);
  EXPECT_EQ(by_id["viewer-one.desktop"]["name"], "Viewer (viewer-one)");
  EXPECT_EQ(by_id["viewer-two.desktop"]["name"], "Viewer (viewer-two)");
  EXPECT_EQ(by_id["zeta.desktop"]["name"], "Zeta");

  // Plain text then Markdown: the text list, a flag kept only where both types give it.
  const json mixed = call("open_with_apps", selection({"d.txt", "e.txt", "b.md"}));
  by_id.clear();
  for (const json& app : mixed["apps"]) by_id[app["id"]] = app;
  // The five applications of plain text; mdapp handles Markdown alone, so it drops out of a mixed
  // selection.
  EXPECT_EQ(by_id.size(), 5u);
  // The recorder is the default for text but not for Markdown, so the mixed selection clears its
  // flag.
  EXPECT_EQ(by_id["rec.desktop"]["default"], false);
  EXPECT_EQ(by_id["rec.desktop"]["recommended"], false);
  EXPECT_EQ(by_id["alpha.desktop"]["recommended"], true);
  EXPECT_EQ(by_id["alpha.desktop"]["default"], false);
  // The recorder heads the plain text list, but alpha is the one recommended for both types and so
  // moves to the front.
  EXPECT_EQ(ids(mixed).front(), "alpha.desktop");

  // One file without a type empties the list for the whole selection, even though d.txt alone
  // would have applications.
  EXPECT_EQ(call("open_with_apps", selection({"README", "d.txt"}))["apps"], json::array());
  EXPECT_EQ(call("open_with_apps", selection({"nothing"})),
            (json{{"rejected", "nothing is not in local://" + dir.str()}}));
}

TEST_F(DesktopCommandsTest, ApplicationIconsAreCachedAs64PixelPngs) {
  // A missing display fails the test instead of skipping it, so the icon checks cannot drop out
  // unnoticed.
  if (!has_display()) GTEST_FAIL() << "Xvfb or a display is missing";
  dir.write("a.txt", "x");
  show();
  // Returns at the recorder's entry, so the null check covers just the applications listed ahead
  // of it.
  auto icon_of_recorder = [&] {
    const json answer = call("open_with_apps", selection({"a.txt"}));
    for (const json& app : answer["apps"]) {
      if (app["id"] == "rec.desktop") return app["icon"];
      EXPECT_TRUE(app["icon"].is_null()) << app;
    }
    return json();
  };
  const json first = icon_of_recorder();
  ASSERT_TRUE(first.is_string()) << first;
  const fs::path file = first.get<std::string>();
  EXPECT_EQ(file.parent_path(), desktop().root / "cache/plovik/app-icons");
  // The mask drops the special bits, and what remains has to be 0700: the icon folder is closed to
  // other users.
  EXPECT_EQ(fs::status(file.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  auto decoded = picture::decode_picture(testing_support::read_file(file));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->width, 64u);
  EXPECT_EQ(decoded->height, 64u);
  // Taken before the second call: the same path with an unchanged write time means the cached file
  // was used again, not rewritten.
  const auto written = fs::last_write_time(file);
  EXPECT_EQ(icon_of_recorder(), first);
  EXPECT_EQ(fs::last_write_time(file), written);
  // Nothing but finished PNG files may stay in the cache, so a leftover temporary file would fail
  // here.
  for (const auto& entry : fs::directory_iterator(file.parent_path())) {
    EXPECT_EQ(entry.path().extension(), ".png") << entry.path();
  }
}

TEST_F(DesktopCommandsTest, OpenWithHandsEveryItemToTheChosenApplicationAtOnce) {
  dir.write("b.txt", "b");
  dir.write("a.txt", "a");
  show();
  json request = selection({"b.txt", "a.txt"});
  request.update({{"appId", "zeta.desktop"}, {"makeDefault", false}, {"remember", true}});
  EXPECT_EQ(call("open_with", request), json(nullptr));
  // One record with both paths: a single process got the selection, in the order b, a in which it
  // was given and not sorted.
  EXPECT_THAT(recorded(1), ElementsAre(ElementsAre("zeta.desktop", dir.str() + "/b.txt", dir.str() + "/a.txt")));

  // Application ids are matched by exact case.
  request["appId"] = "Zeta.desktop";
  EXPECT_EQ(call("open_with", request), (json{{"rejected", "no application Zeta.desktop"}}));
  dir.write("README", "r");
  // Listed again, because README was made after the first listing and would otherwise not be found
  // in it.
  show();
  request["fileNames"] = {"README"};
  // The request still holds the unknown id Zeta.desktop, so this message also shows that the
  // missing type is reported ahead of the missing application.
  EXPECT_EQ(call("open_with", request), (json{{"rejected", "this file has no type to open it by"}}));
  request["fileNames"] = json::array();
  request["makeDefault"] = true;
  // With no files the call answers null, even with an unknown application and makeDefault set.
  EXPECT_EQ(call("open_with", request), json(nullptr));
  // Still the one record of the first call: neither the rejected requests nor the empty one
  // started anything.
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(DesktopCommandsTest, OpenWithCanMakeTheApplicationTheTypesDefault) {
  // Comma-separated values: a type of its own, so the defaults the other tests read stay as they are.
  dir.write("table.csv", "a,b");
  show();
  // Gives the id flagged as default for the CSV file, or an empty string when no application has
  // the flag.
  auto default_of = [&] {
    const json answer = call("open_with_apps", selection({"table.csv"}));
    for (const json& app : answer["apps"]) {
      if (app["default"] == true) return app["id"].get<std::string>();
    }
    return std::string();
  };
  // Makes sure the later check can prove a change: zeta must not be the default already.
  ASSERT_NE(default_of(), "zeta.desktop");
  json request = selection({"table.csv"});
  request.update({{"appId", "nobody.desktop"}, {"makeDefault", true}, {"remember", true}});
  EXPECT_EQ(call("open_with", request), (json{{"rejected", "no application nobody.desktop"}}));
  request["appId"] = "zeta.desktop";
  EXPECT_EQ(call("open_with", request), json(nullptr));
  EXPECT_THAT(recorded(1), ElementsAre(ElementsAre("zeta.desktop", dir.str() + "/table.csv")));
  // Checked twice, through the command's own listing here and in the association file on disk
  // below, so the choice is known to be stored.
  EXPECT_EQ(default_of(), "zeta.desktop");
  std::ifstream list(desktop().root / "config/mimeapps.list");
  const std::string text((std::istreambuf_iterator<char>(list)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("text/csv=zeta.desktop"), std::string::npos) << text;
}

// Checks two keys made from the same name: association_key keeps the case of the extension and
// kind_key lowers it, so report.final.PDF gives .PDF and pdf. A leading dot, as in .gitignore, or
// a trailing one, as in notes., gives no extension.
TEST(AssociationKeyTest, NamesGiveKeysByTheirLastDot) {
  struct Row {
    std::string name;
    bool folder;
    std::optional<std::string> key;
    std::string kind;
  };
  // The Ä.ÖL row needs lower-casing beyond ASCII. The docs.d row is a folder, so its suffix is
  // ignored; its kind is a slash, which cannot occur in a file name and so never meets a real
  // extension.
  for (const Row& row : {Row{"report.final.PDF", false, ".PDF", "pdf"}, Row{".gitignore", false, std::nullopt, ""},
                         Row{"notes.", false, std::nullopt, ""}, Row{"README", false, std::nullopt, ""},
                         Row{"archive.tar.gz", false, ".gz", "gz"}, Row{"Ä.ÖL", false, ".ÖL", "öl"},
                         Row{"docs.d", true, "Folder", "/"}}) {
    EXPECT_EQ(association_key(row.name, row.folder), row.key) << row.name;
    EXPECT_EQ(kind_key(row.name, row.folder), row.kind) << row.name;
  }
}

}  // namespace
}  // namespace commands
