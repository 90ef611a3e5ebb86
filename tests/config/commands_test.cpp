/*
 * Exercises loading and saving of the settings and key binding files against real folders,
 * comparing stored bytes as well as answers. Loading creates absent files from defaults, folds in
 * older preferences and bookmarks, and reports files it refuses; saving applies a patch to a file
 * that must already exist and be valid. One fixture gives each test its own temporary folder and a
 * shared diagnostics stream, and another guards the environment variables that decide the folder's
 * location. Tests that need lost privileges, a resource limit or a rival process fork a child and
 * read the outcome from its exit status.
 */
#include "config/commands.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>

#include "base/json_read.h"
#include "config/keymaps.h"
#include "config/settings.h"
#include "os/whole_file.h"
#include "support/matchers.h"
#include "support/temp_dir.h"

namespace config {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::AllOf;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::StartsWith;
using testing_support::read_file;

// The json type keeps object members sorted by key, so this gives the exact bytes expected of a
// saved file: sorted members, two-space indent and one closing newline.
std::string pretty(const json& value) { return value.dump(2) + "\n"; }

// Goes through text to turn insertion-ordered JSON into the sorted kind, so that comparisons with
// expected values do not depend on member order.
json plain(const nlohmann::ordered_json& value) { return json::parse(value.dump()); }

std::string golden(const char* name) { return read_file(fs::path(PLOVIK_CONFIG_GOLDEN) / name); }

// Runs `body` in a child process that has become the user "nobody" (root passes every mode check) and
// answers what it returned; false when the switch failed.
template <class Body>
bool as_nobody(Body body) {
  const pid_t child = fork();
  if (child < 0) return false;
  if (child == 0) {
    // The groups go first and the user last: once the user id is no longer root, the process may
    // not change its groups any more. All three ids of each kind are set, so no saved id is left
    // to switch back to.
    if (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
      _exit(2);
    }
    // Ends the child at once, without running destructors or exit handlers that belong to the
    // parent's test run. Test macros used in the child would not count in the parent, so the body
    // has to put its verdict in the returned bool.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  // A child killed by a signal has no exit status, so WIFEXITED is asked first and a crash counts
  // as false, like the exit codes 1 and 2.
  return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A configuration folder inside a fresh temporary folder, with the desktop bookmarks file beside it.
class ConfigFiles : public testing::Test {
 protected:
  // Neither the configuration folder nor the bookmarks file exists at this point; a test that
  // needs them writes them first, and the others see a first start.
  ConfigFiles() : config_(temp_.str() + "/plovik", temp_.str() + "/gtk-3.0/bookmarks") {}

  fs::path dir() const { return config_.dir(); }
  fs::path settings_file() const { return dir() / "settings.json"; }
  fs::path keymaps_file() const { return dir() / "keymaps.json"; }

  void write(const char* relative, const std::string& bytes) { temp_.write(std::string("plovik/") + relative, bytes); }
  void write_settings(const json& settings) { write("settings.json", pretty(settings)); }

  json read_json(const fs::path& path) const { return json::parse(read_file(path)); }

  // Loads and expects success. A failure is recorded with its message and answered with null JSON,
  // so the absent value is never read.
  json load(const json& legacy = nullptr) {
    auto loaded = load_config(config_, legacy, diagnostics_);
    EXPECT_TRUE(loaded.has_value()) << (loaded ? "" : loaded.error().message);
    return loaded ? plain(*loaded) : json();
  }

  /// The failure's message; a refused file is of kind invalid_input, a system error keeps its own kind.
  std::string load_failure(const json& legacy = nullptr, failure::FailureKind kind = failure::FailureKind::invalid_input) {
    // A load that succeeds against expectation returns an empty text, so the caller's comparison
    // with a message fails as well.
    auto loaded = load_config(config_, legacy, diagnostics_);
    EXPECT_FALSE(loaded.has_value());
    if (loaded) return "";
    EXPECT_EQ(loaded.error().kind, kind);
    EXPECT_EQ(loaded.error().service, std::nullopt);
    return loaded.error().message;
  }

  /// The load's words for a file of the configuration folder that is there and refused for `reason`.
  std::string unusable(const std::string& file, const std::string& reason) const {
    return file + " in " + config_.dir() +
           " cannot be used, so Plovik runs with its default settings and key bindings and leaves the file as it "
           "is. Mend the file or move it out of that folder, then restart Plovik (" + reason + ")";
  }

  // An empty text stands for success, so comparing the result with "" is how tests assert that a
  // save was accepted. Diagnostics add up in the shared stream over several calls.
  std::string settings_failure(const json& patch) {
    auto saved = save_settings(config_, patch, diagnostics_);
    return saved ? "" : saved.error().message;
  }

  std::string keymaps_failure(const json& patch) {
    auto saved = save_keymaps(config_, patch);
    return saved ? "" : saved.error().message;
  }

  // Must stay declared before config_, because members are built in declaration order and config_
  // takes its paths from this folder.
  testing_support::TempDir temp_;
  Config config_;
  std::ostringstream diagnostics_;
};

// --- load_config ----------------------------------------------------------------------------------------------

TEST_F(ConfigFiles, FirstLoadCreatesBothFilesFromTheDefaults) {
  const auto loaded = load_config(config_, nullptr, diagnostics_);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
  EXPECT_EQ(read_file(settings_file()), golden("settings.json"));
  EXPECT_EQ(read_file(keymaps_file()), golden("keymaps.json"));
  // The prefix is 13 characters long: the brace, the quoted name of 11 characters and the colon.
  // It is checked on the ordered answer, since plain() would sort the members and hide their
  // order.
  EXPECT_EQ(loaded->dump().substr(0, 13), R"({"directory":)");
  std::vector<std::string> members;
  for (const auto& [key, value] : loaded->items()) members.push_back(key);
  EXPECT_THAT(members, testing::ElementsAre("directory", "settings", "keymaps"));
  EXPECT_EQ((*loaded)["directory"], dir().string());
  EXPECT_EQ(plain((*loaded)["settings"]), default_settings());
  EXPECT_EQ(plain((*loaded)["keymaps"]), default_keymaps());
  EXPECT_THAT(diagnostics_.str(), IsEmpty());
  struct stat info {};
  ASSERT_EQ(::stat(dir().c_str(), &info), 0);
  // The mask keeps the group and other bits, so the folder must be closed to everyone but its
  // owner.
  EXPECT_EQ(info.st_mode & 0077, 0u);

  // A second load only reads.
  const auto before = fs::last_write_time(settings_file());
  EXPECT_EQ(load()["settings"], default_settings());
  EXPECT_EQ(fs::last_write_time(settings_file()), before);
}

TEST_F(ConfigFiles, LegacyPreferencesSeedOnlyANewSettingsFile) {
  // Only the two known settings are taken over. The unknown name is dropped without an error, and
  // the legacy schemaVersion of 7 does not replace the one from the defaults.
  const auto legacy = json::parse(R"({"theme": "dark", "zoom": 3, "schemaVersion": 7, "notASetting": true})");
  load(legacy);
  auto expected = default_settings();
  expected["theme"] = "dark";
  expected["zoom"] = 3;
  EXPECT_EQ(read_json(settings_file()), expected);

  // Once a settings file exists the legacy values no longer count, whatever their shape.
  write_settings(default_settings());
  EXPECT_EQ(load(legacy)["settings"], default_settings());
  EXPECT_EQ(load(json::array({legacy}))["settings"], default_settings());
  // With the file gone the next load creates it anew, but a legacy value that is a text instead of
  // an object seeds nothing, so plain defaults come out.
  fs::remove(settings_file());
  EXPECT_EQ(load("dark")["settings"], default_settings());
}

TEST_F(ConfigFiles, InvalidLegacyPreferencesCreateNothing) {
  // The bad value comes from the legacy preferences and not from a file in the folder, so the
  // message lacks the advice about mending a file. The check runs before anything is written,
  // which is why neither file appears.
  EXPECT_EQ(load_failure(json{{"uiScale", 85}}), "settings.json: invalid value for uiScale");
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_FALSE(fs::exists(keymaps_file()));
}

TEST_F(ConfigFiles, InvalidSettingsFailTheLoadBeforeTheKeyBindings) {
  auto settings = default_settings();
  // Both values are out of range, yet the message names only theme: one bad setting is enough to
  // refuse the file, and theme is reported ahead of zoom.
  settings["zoom"] = 9;
  settings["theme"] = "blue";
  write_settings(settings);
  EXPECT_EQ(load_failure(), unusable("settings.json", "settings.json: invalid value for theme"));
  EXPECT_FALSE(fs::exists(keymaps_file()));
  write("settings.json", "[1]");
  EXPECT_EQ(load_failure(), unusable("settings.json", "settings.json: configuration must be an object with schemaVersion: 1"));
  // Text that does not parse is reported with the full path of the file, unlike a value of the
  // wrong shape, which is reported by file name. The parser's own wording is left out of the
  // comparison.
  write("settings.json", "{");
  EXPECT_THAT(load_failure(), AllOf(StartsWith("settings.json in " + dir().string() + " cannot be used"),
                                    HasSubstr("restart Plovik (" + settings_file().string() + ": ")));
}

TEST_F(ConfigFiles, RetiredSettingsAreMigratedInTheAnswerOnly) {
  auto settings = default_settings();
  settings.erase("searchLayout");
  // The old flag false turns into the layout "flat", while sidebarView is simply dropped. The file
  // keeps its old bytes, so the same translation has to work again on the next load.
  settings["searchGrouped"] = false;
  settings["sidebarView"] = "tree";
  write_settings(settings);
  const auto stored = read_file(settings_file());
  const auto answer = load()["settings"];
  EXPECT_EQ(answer["searchLayout"], "flat");
  EXPECT_FALSE(answer.contains("searchGrouped"));
  EXPECT_FALSE(answer.contains("sidebarView"));
  EXPECT_EQ(read_file(settings_file()), stored);
}

TEST_F(ConfigFiles, BookmarksJsonBecomesSidebarFoldersAndIsRetired) {
  write("bookmarks.json", R"([{"name": "  Work  ", "path": "/srv/work"}, ["Work again", "/srv/work"],
                              {"name": " ", "path": "/srv/blank"}, ["Kept", "local:///srv/kept"],
                              {"name": "Old", "path": "/srv/old", "icon": "x"}])");
  auto settings = default_settings();
  settings["sidebarPlaces"]["folders"].push_back({{"name", "Old"}, {"path", "local:///srv/old"}});
  write_settings(settings);

  const auto answer = load();
  const auto expected_folders = json::parse(R"([{"name": "Old", "path": "local:///srv/old"},
      {"name": "Work", "path": "local:///srv/work"}, {"name": "Kept", "path": "local:///srv/kept"}])");
  // New folders go after those already stored, and the answer and the file must agree, because the
  // source is renamed and will not be read again.
  EXPECT_EQ(answer["settings"]["sidebarPlaces"]["folders"], expected_folders);
  EXPECT_EQ(read_json(settings_file())["sidebarPlaces"]["folders"], expected_folders);
  EXPECT_FALSE(fs::exists(dir() / "bookmarks.json"));
  EXPECT_TRUE(fs::exists(dir() / "bookmarks.json.migrated"));
  EXPECT_THAT(diagnostics_.str(), IsEmpty());
}

TEST_F(ConfigFiles, BookmarksJsonIsRetiredEvenWhenNothingIsAdded) {
  auto settings = default_settings();
  // Without this member the answer has to fill in the default places, while the file must stay as
  // it is because an empty bookmark list gives no reason to write it.
  settings.erase("sidebarPlaces");
  write_settings(settings);
  const auto stored = read_file(settings_file());
  write("bookmarks.json.migrated", "older record");
  write("bookmarks.json", "[]");
  EXPECT_EQ(load()["settings"]["sidebarPlaces"], default_settings()["sidebarPlaces"]);
  EXPECT_EQ(read_file(settings_file()), stored);
  // The rename replaces an older record of the same name, so that leftover cannot keep
  // bookmarks.json from being retired.
  EXPECT_EQ(read_file(dir() / "bookmarks.json.migrated"), "[]");
  EXPECT_FALSE(fs::exists(dir() / "bookmarks.json"));
}

TEST_F(ConfigFiles, UnreadableBookmarksAreReportedAndKept) {
  write_settings(default_settings());
  // The three texts fail at different stages: the wrong top-level type, an entry without its path,
  // and text that is no JSON. None of them may fail the load or cost the user the file.
  for (const char* text : {"{}", R"([{"name": "A"}])", "not json"}) {
    // The stream collects over the whole test, so it is emptied here for the count of exactly one
    // line per load to hold.
    diagnostics_.str("");
    write("bookmarks.json", text);
    EXPECT_EQ(load()["settings"], default_settings()) << text;
    EXPECT_THAT(diagnostics_.str(), StartsWith("settings: kept unreadable " + (dir() / "bookmarks.json").string()));
    const auto lines = diagnostics_.str();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1);
    EXPECT_EQ(read_file(dir() / "bookmarks.json"), text);
  }
}

TEST_F(ConfigFiles, GtkBookmarksAreTakenOnFirstCreationOnly) {
  // The sftp line is not a local file and is dropped, which leaves two folders. The label gives
  // the first its name, and the last path component gives the second.
  const std::string gtk = "file:///home/u/My%20Music Music\nfile:///home/u/Projects\nsftp://host/srv Server\n";
  temp_.write("gtk-3.0/bookmarks", gtk);
  const auto expected = json::parse(R"([{"name": "Music", "path": "local:///home/u/My Music"},
                                         {"name": "Projects", "path": "local:///home/u/Projects"}])");
  EXPECT_EQ(load()["settings"]["sidebarPlaces"]["folders"], expected);
  EXPECT_EQ(read_json(settings_file())["sidebarPlaces"]["folders"], expected);
  EXPECT_EQ(read_file(temp_.path() / "gtk-3.0/bookmarks"), gtk);
  EXPECT_FALSE(fs::exists(dir() / "bookmarks.json.migrated"));

  // The settings file exists by now, so a line added to the desktop's bookmarks later has no
  // effect.
  temp_.write("gtk-3.0/bookmarks", gtk + "file:///home/u/Later\n");
  EXPECT_EQ(load()["settings"]["sidebarPlaces"]["folders"], expected);
}

TEST_F(ConfigFiles, BookmarksJsonWinsOverGtkBookmarksOnFirstCreation) {
  temp_.write("gtk-3.0/bookmarks", "file:///home/u/Gtk\n");
  write("bookmarks.json", R"([["Old", "/home/u/Old"]])");
  // The two sources are not merged: with a usable bookmarks.json present, the GTK folder does not
  // show up at all.
  EXPECT_EQ(load()["settings"]["sidebarPlaces"]["folders"],
            json::parse(R"([{"name": "Old", "path": "local:///home/u/Old"}])"));
  EXPECT_TRUE(fs::exists(dir() / "bookmarks.json.migrated"));
}

TEST_F(ConfigFiles, KeymapFileWithTheRetiredActionIsRewritten) {
  write_settings(default_settings());
  // The retired action name is replaced and its shortcut carried over. Unlike retired settings,
  // this change is written back to the file at once.
  write("keymaps.json", R"({"schemaVersion": 1, "bindings": {"spaceReport": ["Mod+Shift+r"]}})");
  const auto expected = json::parse(R"({"schemaVersion": 1, "bindings": {"cleanFolder": ["Mod+Shift+r"]}})");
  EXPECT_EQ(load()["keymaps"], expected);
  EXPECT_EQ(read_file(keymaps_file()), pretty(expected));

  // With no retired name in it the file is not rewritten. The compact text proves it, since a
  // rewrite would have added the indent and the final newline.
  write("keymaps.json", R"({"schemaVersion": 1})");
  EXPECT_EQ(load()["keymaps"], json::parse(R"({"schemaVersion": 1})"));
  EXPECT_EQ(read_file(keymaps_file()), R"({"schemaVersion": 1})");

  write("keymaps.json", R"({"schemaVersion": 1, "emacs": {}})");
  EXPECT_EQ(load_failure(), unusable("keymaps.json", "keymaps.json: unknown group emacs"));
}

TEST_F(ConfigFiles, UnknownExistenceOfTheSettingsFileIsReported) {
  if (geteuid() != 0) GTEST_FAIL() << "needs root to switch to an unprivileged user";
  // The temporary folder is opened up so that the unprivileged child can reach the configuration
  // folder, whose own mode of none is then the one obstacle.
  fs::permissions(temp_.path(), fs::perms::all);
  fs::create_directories(dir());
  fs::permissions(dir(), fs::perms::none);
  EXPECT_TRUE(as_nobody([this] {
    std::ostringstream ignored;
    const auto loaded = load_config(config_, nullptr, ignored);
    return !loaded && loaded.error().message == "cannot write in " + dir().string() + ": Permission denied";
  }));
  // The owner's access is given back before the folder is looked into from the parent.
  fs::permissions(dir(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(ConfigFiles, AFolderThatCannotBeUsedIsNamedByEveryLoadAndSave) {
  // A regular file takes the place of the folder, so creating the folder fails with a system
  // error. Load and both saves must give the same reason, and the file in the way must survive.
  temp_.write("plovik", "not a folder");
  const std::string reason = "cannot create " + dir().string() + ": Not a directory";
  EXPECT_EQ(load_failure(nullptr, failure::FailureKind::missing_folder), reason);
  EXPECT_EQ(settings_failure(json{{"zoom", 1}}), reason);
  EXPECT_EQ(keymaps_failure(json::object()), reason);
  EXPECT_EQ(read_file(temp_.path() / "plovik"), "not a folder");
}

TEST_F(ConfigFiles, AFolderThatCannotBeWrittenIsNamedByEverySave) {
  if (geteuid() != 0) GTEST_FAIL() << "needs root to switch to an unprivileged user";
  fs::permissions(temp_.path(), fs::perms::all);
  fs::create_directories(dir());
  // The child is neither the owner nor in the owner's group, so the bits for others apply to it:
  // it can list and enter the folder but not create a file there. This lets the load see that the
  // settings are absent before it fails on writing them.
  fs::permissions(dir(), fs::perms::owner_read | fs::perms::owner_exec | fs::perms::others_read |
                             fs::perms::others_exec);
  EXPECT_TRUE(as_nobody([this] {
    const std::string reason = "cannot write in " + dir().string() + ": Permission denied";
    // The load cannot create the file; the saves after it say why, never "reload".
    std::ostringstream ignored;
    const auto loaded = load_config(config_, nullptr, ignored);
    return !loaded && loaded.error().message.starts_with("cannot save " + settings_file().string() + ": ") &&
           settings_failure(json{{"zoom", 1}}) == reason && settings_failure(json{{"zoom", 2}}) == reason &&
           keymaps_failure(json::object()) == reason;
  }));
  fs::permissions(dir(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(settings_file()));
}

TEST_F(ConfigFiles, NestingDeeperThanTheLimitFailsTheLoad) {
  // The brackets balance, so the text is valid JSON and just one level past the limit. That makes
  // the depth check, and not a syntax error, the cause of the refusal.
  const std::string deep = std::string(base::kMaxJsonDepth + 1, '[') + std::string(base::kMaxJsonDepth + 1, ']');
  write("settings.json", deep);
  EXPECT_EQ(load_failure(), unusable("settings.json", settings_file().string() + ": JSON nested deeper than 256 levels"));
  EXPECT_EQ(settings_failure(json{{"zoom", 1}}), settings_file().string() + ": JSON nested deeper than 256 levels");
  write_settings(default_settings());
  // The unknown member x would be refused as well, but the depth is found first, while the text is
  // still being read.
  write("keymaps.json", R"({"schemaVersion": 1, "x": )" + deep + "}");
  EXPECT_EQ(load_failure(), unusable("keymaps.json", keymaps_file().string() + ": JSON nested deeper than 256 levels"));
}

// --- save_settings --------------------------------------------------------------------------------------------

TEST_F(ConfigFiles, SettingsPatchReplacesWholeSettingsInCanonicalForm) {
  // The stored members are out of order and most settings are absent. Saving sorts the members but
  // does not fill in defaults, so the file keeps only the settings it had.
  write("settings.json", R"({"zoom": 2, "schemaVersion": 1, "theme": "auto", "servers": {"saved": [], "recent": []}})");
  auto saved = save_settings(config_, json{{"zoom", 5}}, diagnostics_);
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  // A settings save answers with null JSON, whereas a key binding save answers with the effective
  // map.
  EXPECT_EQ(*saved, nullptr);
  const auto expected = json::parse(R"({"schemaVersion": 1, "servers": {"saved": [], "recent": []},
                                        "theme": "auto", "zoom": 5})");
  EXPECT_EQ(read_file(settings_file()), pretty(expected));

  const auto server = json::parse(R"({"saved": [{"target": "box", "name": "Box", "kind": "ssh", "startPath": "~/"}],
                                      "recent": []})");
  // The value sent takes the place of the whole servers setting and is not merged into the stored
  // one.
  EXPECT_EQ(settings_failure(json{{"servers", server}}), "");
  EXPECT_EQ(read_json(settings_file())["servers"], server);
  EXPECT_EQ(settings_failure(json::object()), "");
  EXPECT_THAT(diagnostics_.str(), IsEmpty());
}

TEST_F(ConfigFiles, RefusedSettingsPatchesLeaveTheFileAlone) {
  write_settings(default_settings());
  const auto stored = read_file(settings_file());
  struct Case {
    const char* patch;
    const char* message;
  };
  // The cases sit close to accepted values: zoom 5 and a splitRatio of 0.9 are taken elsewhere, 6
  // and 0.95 are not. A zoom of 2.0 is refused because an integer is required, and schemaVersion
  // is refused even when it equals the stored 1.
  const Case cases[] = {
      {R"({"zoom": 6})", "settings.json: invalid value for zoom"},
      {R"({"zoom": 2.0})", "settings.json: invalid value for zoom"},
      {R"({"zoom": -1})", "settings.json: invalid value for zoom"},
      {R"({"uiScale": 85})", "settings.json: invalid value for uiScale"},
      {R"({"splitRatio": 0.95})", "settings.json: invalid value for splitRatio"},
      {R"({"theme": "blue", "zoom": 9})", "settings.json: invalid value for theme"},
      {R"({"schemaVersion": 1})", "schemaVersion cannot be changed"},
      {R"({"theme": "dark", "schemaVersion": 2})", "schemaVersion cannot be changed"},
      {R"(["zoom"])", "settings patch must be an object"},
      {R"("zoom")", "settings patch must be an object"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(settings_failure(json::parse(c.patch)), c.message) << c.patch;
    EXPECT_EQ(read_file(settings_file()), stored) << c.patch;
  }
  EXPECT_EQ(settings_failure(json::parse(R"({"uiScale": 120, "splitRatio": 0.9})")), "");
}

TEST_F(ConfigFiles, AcceptedRecordsAreStoredAsSent) {
  // Members the check passes over (a pane's "other", a server's "pinned", a folder's "note") and null
  // optional texts are kept as sent.
  const auto patch = json::parse(R"({
      "paneViews": {"left": {"viewMode": "list", "zoom": 0, "other": [1, {"x": null}]}},
      "paneSorts": {"right": {"sortKey": "size", "sortDesc": true, "foldersFirst": false}},
      "columnWidths": {"left": {"name": 80, "permissions": 1600}, "right": {}},
      "servers": {"saved": [{"target": "box", "name": "Box", "kind": "ssh", "startPath": "~/src", "color": null,
                             "pinned": true}],
                  "recent": [{"target": "box", "path": "ssh://box/srv"}]},
      "sidebarPlaces": {"order": ["home"], "hidden": [], "folders": [{"path": "local:///a", "name": "A", "note": 1}],
                        "names": {"home": "Base"}, "styles": {"home": {"icon": "rocket"}}},
      "sidebarWidth": 200.5, "uiScale": 110, "skippedUpdate": "1.2.3", "columns": []})");
  write_settings(default_settings());
  EXPECT_EQ(settings_failure(patch), "");
  auto expected = default_settings();
  // Each patch member replaces the default of the same name as a whole, which mirrors what the
  // save has to do.
  for (const auto& [key, value] : patch.items()) expected[key] = value;
  EXPECT_EQ(read_file(settings_file()), pretty(expected));
  EXPECT_EQ(load()["settings"], expected);
}

TEST_F(ConfigFiles, ARefusedMemberInsideARecordRefusesTheWholePatch) {
  write_settings(default_settings());
  const auto stored = read_file(settings_file());
  struct Case {
    const char* patch;
    const char* key;
  };
  // All but the servers case pair the bad record with a valid setting, so applying only the good
  // half would show up in the file. The width 79 lies one below the accepted 80; the paneSorts
  // entry lacks foldersFirst and the saved server lacks startPath.
  const Case cases[] = {
      {R"({"theme": "dark", "paneViews": {"left": {"viewMode": "list", "zoom": 9}}})", "paneViews"},
      {R"({"paneSorts": {"left": {"sortKey": "size", "sortDesc": true}}, "zoom": 1})", "paneSorts"},
      {R"({"columnWidths": {"left": {"name": 79}}, "uiScale": 110})", "columnWidths"},
      {R"({"servers": {"saved": [{"target": "box", "name": "Box", "kind": "ssh"}], "recent": []}})", "servers"},
      {R"({"sidebarPlaces": {"order": [], "hidden": [], "folders": [], "names": {}, "styles": {"home": {"icon": "x"}}},
          "theme": "dark"})", "sidebarPlaces"},
      {R"({"collapsed": ["a", 1], "columns": ["size"]})", "collapsed"},
  };
  for (const auto& c : cases) {
    auto saved = save_settings(config_, json::parse(c.patch), diagnostics_);
    ASSERT_FALSE(saved.has_value()) << c.patch;
    EXPECT_EQ(saved.error().kind, failure::FailureKind::invalid_input) << c.patch;
    EXPECT_EQ(saved.error().message, std::string("settings.json: invalid value for ") + c.key) << c.patch;
    EXPECT_EQ(read_file(settings_file()), stored) << c.patch;
  }
  EXPECT_THAT(diagnostics_.str(), IsEmpty());
}

TEST_F(ConfigFiles, UnknownPatchKeysAreReportedAndSkipped) {
  write_settings(default_settings());
  // An unknown name is passed over with a line of diagnostics and the save still succeeds, while
  // an invalid value for a known name refuses the patch.
  EXPECT_EQ(settings_failure(json{{"fancyMode", true}}), "");
  EXPECT_EQ(diagnostics_.str(), "settings: skipped unknown setting fancyMode\n");
  EXPECT_EQ(read_json(settings_file()), default_settings());
}

TEST_F(ConfigFiles, SettingsSaveNeedsAValidStoredFile) {
  // A save does not create the file: with nothing stored there is nothing to patch, and the user
  // is told to reload.
  EXPECT_EQ(settings_failure(json{{"zoom", 1}}), "settings.json is missing; reload Plovik");
  EXPECT_FALSE(fs::exists(settings_file()));
  auto settings = default_settings();
  // The 21 entries h0 to h20 are each well formed, so it is their number that makes the stored
  // list invalid. The patch itself is fine, which shows that the stored settings are checked too.
  for (int i = 0; i < 21; ++i) {
    settings["servers"]["recent"].push_back(
        {{"target", "h" + std::to_string(i)}, {"path", "ssh://h" + std::to_string(i) + "/"}});
  }
  write_settings(settings);
  EXPECT_EQ(settings_failure(json{{"zoom", 1}}), "settings.json: invalid value for servers");
  // The JSON library would skip a leading byte-order mark on its own, so the refusal has to come
  // from the reading code.
  write("settings.json", "\xEF\xBB\xBF{\"schemaVersion\": 1}");
  EXPECT_THAT(settings_failure(json{{"zoom", 1}}), StartsWith(settings_file().string() + ": "));
}

// --- save_keymaps ---------------------------------------------------------------------------------------------

TEST_F(ConfigFiles, KeymapPatchesChangeTheFileAndAnswerTheEffectiveMap) {
  write("keymaps.json", pretty(default_keymaps()));
  auto answer = save_keymaps(config_, json::parse(R"({"bindings": {"newWindow": ["Mod+n"], "newTab": null},
                                                       "vim": {"copyPaths": ["Shift+y"]}})"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  const auto file = read_json(keymaps_file());
  EXPECT_EQ(file["bindings"]["newWindow"], json::array({"Mod+n"}));
  // A null in the patch removes the entry from the file. The effective map then falls back to the
  // default Mod+t, which is why its bindings count equals that of the defaults.
  EXPECT_FALSE(file["bindings"].contains("newTab"));
  EXPECT_EQ(file["vim"]["copyPaths"], json::array({"Shift+y"}));
  const auto effective = plain(*answer);
  EXPECT_EQ(effective["bindings"]["newWindow"], json::array({"Mod+n"}));
  EXPECT_EQ(effective["bindings"]["newTab"], json::array({"Mod+t"}));
  EXPECT_EQ(effective["bindings"].size(), default_keymaps()["bindings"].size());
  // The action copyPaths has no default in the vim group, so the patch adds one entry to it.
  EXPECT_EQ(effective["vim"].size(), default_keymaps()["vim"].size() + 1);
  EXPECT_EQ(effective, effective_keymaps(file));
}

TEST_F(ConfigFiles, KeymapPatchOnASmallFileKeepsItSmall) {
  write("keymaps.json", R"({"bindings": {"spaceReport": ["Mod+Shift+r"]}, "schemaVersion": 1})");
  auto answer = save_keymaps(config_, json::parse(R"({"vim": {"copy": ["y"]}})"));
  ASSERT_TRUE(answer.has_value()) << answer.error().message;
  // Saving also renames the retired action, and it writes only what the file and the patch hold.
  // The defaults appear in the answer but not in the file.
  EXPECT_EQ(read_file(keymaps_file()),
            pretty(json::parse(R"({"schemaVersion": 1, "bindings": {"cleanFolder": ["Mod+Shift+r"]},
                                   "vim": {"copy": ["y"]}})")));
  EXPECT_EQ(plain(*answer)["bindings"]["cleanFolder"], json::array({"Mod+Shift+r"}));
  EXPECT_EQ(keymaps_failure(json::object()), "");
}

TEST_F(ConfigFiles, RefusedKeymapPatchesLeaveTheFileAlone) {
  write("keymaps.json", pretty(default_keymaps()));
  const auto stored = read_file(keymaps_file());
  struct Case {
    const char* patch;
    const char* message;
  };
  // Messages starting with "keymaps patch" concern the shape and names of the patch, those
  // starting with "keymaps.json" the shortcut values. The retired name spaceReport is translated
  // when it stands in a file but refused in a patch.
  const Case cases[] = {
      {R"({"bindings": {"newtab": []}})", "keymaps patch: unknown action newtab"},
      {R"({"vim": {"spaceReport": []}})", "keymaps patch: unknown action spaceReport"},
      {R"({"bindings": []})", "keymaps patch: bindings must be an object"},
      {R"({"emacs": {}})", "keymaps patch: unknown group emacs"},
      {R"(["x"])", "keymaps patch must be an object"},
      {R"({"bindings": {"copy": ["Mod+Ctrl+c"]}})", "keymaps.json: copy must be an array of shortcuts"},
      {R"({"bindings": {"copy": "Mod+c"}})", "keymaps.json: copy must be an array of shortcuts"},
      {R"({"vim": {"copy": [1]}})", "keymaps.json: copy must be an array of shortcuts"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(keymaps_failure(json::parse(c.patch)), c.message) << c.patch;
    EXPECT_EQ(read_file(keymaps_file()), stored) << c.patch;
  }
}

TEST_F(ConfigFiles, KeymapSaveNeedsAValidStoredFile) {
  EXPECT_EQ(keymaps_failure(json::object()), "keymaps.json is missing; reload Plovik");
  // The version must be the integer 1, so 1.0 is refused like 2. Even an empty patch does not get
  // past an invalid stored file.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"schemaVersion": 2})", "keymaps.json: configuration must be an object with schemaVersion: 1"},
      {R"({"schemaVersion": 1.0})", "keymaps.json: configuration must be an object with schemaVersion: 1"},
      {R"({"schemaVersion": 1, "emacs": {}})", "keymaps.json: unknown group emacs"},
      {R"({"schemaVersion": 1, "vim": {"fly": []}})", "keymaps.json: unknown action fly"},
  };
  for (const auto& [file, message] : cases) {
    write("keymaps.json", file);
    EXPECT_EQ(keymaps_failure(json::object()), message) << file;
    EXPECT_EQ(read_file(keymaps_file()), file);
  }
}

// --- robustness -----------------------------------------------------------------------------------------------

TEST_F(ConfigFiles, ConcurrentSavesLoseNoChange) {
  // Creates the files first, since a save refuses to work on a missing one.
  load();
  constexpr int kSaves = 100;
  const auto saver = [this](const char* key, int base) {
    std::ostringstream ignored;
    for (int i = 0; i < kSaves; ++i) {
      // Each save goes through a fresh copy of the configuration, so copies have to exclude one
      // another just as uses of a single object do.
      const Config clone = config_;
      auto saved = save_settings(clone, json{{key, base + i}}, ignored);
      // The assertion returns from the lambda only, so a failed save ends this thread's loop and
      // the other thread goes on.
      ASSERT_TRUE(saved.has_value()) << saved.error().message;
    }
  };
  std::thread left(saver, "sidebarWidth", 140);
  std::thread right(saver, "millerWidth", 160);
  left.join();
  right.join();
  const auto settings = read_json(settings_file());
  // The last values are 140 + 99 = 239 and 160 + 99 = 259. A save that read the file before the
  // other thread's final write and stored its result afterwards would bring back an older number.
  EXPECT_EQ(settings["sidebarWidth"], 140 + kSaves - 1);
  EXPECT_EQ(settings["millerWidth"], 160 + kSaves - 1);
}

TEST_F(ConfigFiles, SavesFromTwoProcessesLoseNoChange) {
  load();
  constexpr int kSaves = 100;
  const auto save_many = [this](const char* key, int base) {
    // Each process has a configuration object of its own: only the lock file is shared.
    const Config own(config_.dir(), std::nullopt);
    std::ostringstream ignored;
    for (int i = 0; i < kSaves; ++i) {
      if (!save_settings(own, json{{key, base + i}}, ignored)) return false;
    }
    return true;
  };
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  // The child reports through its exit status, which is why save_many returns a bool in place of
  // using assertions.
  if (child == 0) _exit(save_many("terminalHeight", 120) ? 0 : 1);
  // Runs in the parent while the child is saving, so both processes rewrite the same file, each
  // changing a setting of its own.
  EXPECT_TRUE(save_many("sidebarPlacesHeight", 80));
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto settings = read_json(settings_file());
  EXPECT_EQ(settings["terminalHeight"], 120 + kSaves - 1);
  EXPECT_EQ(settings["sidebarPlacesHeight"], 80 + kSaves - 1);
}

bool has_temporary_files(const fs::path& dir) {
  // Looks at the direct entries of the folder only, and knows a leftover by the prefix that
  // whole-file writes give their temporary files.
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().starts_with(os::kWholeFileTemporaryPrefix)) return true;
  }
  return false;
}

TEST_F(ConfigFiles, FailedRenameLeavesThePreviousFile) {
  if (geteuid() != 0) GTEST_FAIL() << "setting the immutable flag needs root";
  load();
  const auto stored = read_file(settings_file());
  const std::string file = settings_file().string();
  // The immutable flag makes replacing the file fail even for root, while other files in the same
  // folder can still be written.
  if (std::system(("chattr +i '" + file + "' 2>/dev/null").c_str()) != 0) {
    GTEST_FAIL() << "the file system of " << file << " has no immutable flag";
  }
  const auto failure = settings_failure(json{{"zoom", 4}});
  const auto keymaps_failure_text = keymaps_failure(json{{"bindings", {{"copy", {"Mod+y"}}}}});
  // The results are collected above and the flag is cleared before they are compared, since an
  // immutable file could not be deleted with the temporary folder.
  EXPECT_EQ(std::system(("chattr -i '" + file + "'").c_str()), 0);
  EXPECT_THAT(failure, StartsWith("cannot save " + file + ": "));
  EXPECT_EQ(keymaps_failure_text, "");  // only the one file is immutable
  EXPECT_EQ(read_file(settings_file()), stored);
  EXPECT_FALSE(has_temporary_files(dir()));
}

TEST_F(ConfigFiles, FailedWriteLeavesThePreviousFile) {
  load();
  const auto stored = read_file(settings_file());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A file-size limit below the new file's size makes the write come back short and then fail.
    std::signal(SIGXFSZ, SIG_IGN);
    // Both the soft and the hard limit are 512 bytes, set in the child so that the test program
    // itself keeps its own. The 4096 characters in the patch push the new file well past that.
    const rlimit limit{512, 512};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(2);
    std::ostringstream ignored;
    const auto saved = save_settings(config_, json{{"collapsed", json::array({std::string(4096, 'x')})}}, ignored);
    _exit(!saved && saved.error().message.rfind("cannot save " + settings_file().string() + ": ", 0) == 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(settings_file()), stored);
  EXPECT_FALSE(has_temporary_files(dir()));
}

TEST_F(ConfigFiles, SavesReplaceTheFileAtTheEndOfASymbolicLinkAndKeepTheLink) {
  load();
  // settings.json -> ../dotfiles/link -> settings.json in the dotfiles folder (relative links, each taken
  // from its own folder); keymaps.json -> an absolute link.
  const fs::path dotfiles = temp_.path() / "dotfiles";
  fs::create_directories(dotfiles);
  fs::rename(settings_file(), dotfiles / "settings.json");
  fs::create_symlink("settings.json", dotfiles / "link");
  fs::create_symlink("../dotfiles/link", settings_file());
  fs::rename(keymaps_file(), dotfiles / "keymaps.json");
  fs::create_symlink(dotfiles / "keymaps.json", keymaps_file());

  // The save has to follow both links to the real file and replace that one; renaming onto the
  // first path would turn the link into a regular file.
  EXPECT_EQ(settings_failure(json{{"zoom", 5}}), "");
  EXPECT_EQ(keymaps_failure(json{{"bindings", {{"newWindow", {"Mod+n"}}}}}), "");
  EXPECT_EQ(fs::read_symlink(settings_file()), "../dotfiles/link");
  EXPECT_EQ(fs::read_symlink(dotfiles / "link"), "settings.json");
  EXPECT_EQ(fs::read_symlink(keymaps_file()), dotfiles / "keymaps.json");
  EXPECT_EQ(read_json(dotfiles / "settings.json")["zoom"], 5);
  EXPECT_EQ(read_json(dotfiles / "keymaps.json")["bindings"]["newWindow"], json::array({"Mod+n"}));
  EXPECT_FALSE(has_temporary_files(dir()));
  // The folder at the end of the links is searched too, as a temporary file could have been left
  // on either side.
  EXPECT_FALSE(has_temporary_files(dotfiles));

  // A loop of links cannot be read, so nothing is saved.
  fs::remove(settings_file());
  fs::create_symlink("loop", settings_file());
  fs::create_symlink("settings.json", dir() / "loop");
  EXPECT_THAT(settings_failure(json{{"zoom", 4}}), StartsWith("cannot read " + settings_file().string() + ": "));
  EXPECT_EQ(read_json(dotfiles / "settings.json")["zoom"], 5);
}

// --- Config::create -------------------------------------------------------------------------------------------

class ConfigLocation : public testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"XDG_CONFIG_HOME", "HOME"}) {
      const char* value = std::getenv(name);
      // Copies the value, since the pointer from getenv may not outlive a later setenv. An absent
      // variable is stored as nullopt, apart from an empty one, so that it can be unset again.
      saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name, value->c_str(), 1);
      } else {
        unsetenv(name);
      }
    }
  }
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

TEST_F(ConfigLocation, FollowsTheEnvironmentOnEveryCall) {
  setenv("HOME", "/home/someone", 1);
  setenv("XDG_CONFIG_HOME", "/xdg/config", 1);
  auto config = Config::create();
  ASSERT_TRUE(config.has_value());
  EXPECT_EQ(config->dir(), "/xdg/config/plovik");
  EXPECT_EQ(config->legacy_bookmarks(), "/xdg/config/gtk-3.0/bookmarks");

  // A relative or empty value does not count, and the folder falls back to .config under HOME.
  for (const char* ignored : {"relative/config", ""}) {
    setenv("XDG_CONFIG_HOME", ignored, 1);
    config = Config::create();
    ASSERT_TRUE(config.has_value());
    EXPECT_EQ(config->dir(), "/home/someone/.config/plovik") << ignored;
  }

  // With neither variable set there must still be an absolute path. Its beginning depends on the
  // machine, so only its two ends are checked.
  unsetenv("XDG_CONFIG_HOME");
  unsetenv("HOME");
  config = Config::create();
  ASSERT_TRUE(config.has_value());
  EXPECT_THAT(config->dir(), testing::EndsWith("/.config/plovik"));
  EXPECT_THAT(config->dir(), StartsWith("/"));
}

TEST_F(ConfigLocation, CreatesNothingOnDisk) {
  testing_support::TempDir temp;
  setenv("XDG_CONFIG_HOME", (temp.str() + "/base").c_str(), 1);
  // Creating the configuration object only works out paths; the folder is made by the first load.
  ASSERT_TRUE(Config::create().has_value());
  EXPECT_FALSE(fs::exists(temp.path() / "base"));
}

TEST_F(ConfigLocation, FirstLoadUnderTheConfigurationHomeCreatesThePrivateFolderAndTakesItsGtkBookmarks) {
  testing_support::TempDir temp;
  setenv("XDG_CONFIG_HOME", temp.str().c_str(), 1);
  temp.write("gtk-3.0/bookmarks", "file:///home/u/Projects\n");
  auto config = Config::create();
  ASSERT_TRUE(config.has_value());
  std::ostringstream diagnostics;
  const auto loaded = load_config(*config, nullptr, diagnostics);
  ASSERT_TRUE(loaded.has_value()) << loaded.error().message;

  const fs::path dir = temp.path() / "plovik";
  EXPECT_EQ((*loaded)["directory"], dir.string());
  EXPECT_EQ(read_file(dir / "keymaps.json"), golden("keymaps.json"));
  EXPECT_EQ(json::parse(read_file(dir / "settings.json"))["sidebarPlaces"]["folders"],
            json::parse(R"([{"name": "Projects", "path": "local:///home/u/Projects"}])"));
  struct stat info {};
  ASSERT_EQ(::stat(dir.c_str(), &info), 0);
  // All permission bits are compared here, so the owner must have full access and nobody else any.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace config
