/*
 * Pins which settings records are accepted and with what message the others are refused. The usual
 * path sets one value over a copy of the defaults, which pass on their own, and sends the result
 * through normalize_settings, so the verdict hangs on that value. The later tables also ask
 * is_valid_setting and demand the same answer. Small builders for servers and sidebar places
 * supply the members a record needs, so that a case states just what it varies.
 */
#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "config/classes.h"
#include "support/matchers.h"

namespace config {
namespace {

using nlohmann::json;
using testing_support::FailsWith;
using testing_support::IsOk;

// Sixty-four lower-case letters, a shape of id that ftp:, s3: and webdav: targets accept. Ids of
// 63 or 65 characters are refused below, and so is one of 64 capitals.
const std::string kFtpId(64, 'a');

// Copies the defaults before changing them, so no case leaks into the next. The defaults must pass
// the check; otherwise a refusal could come from another key than the one given.
json with(const char* key, json value) {
  json settings = default_settings();
  settings[key] = std::move(value);
  return settings;
}

std::string message_of(const json& settings) {
  auto result = normalize_settings(settings);
  return result ? std::string() : result.error().message;
}

TEST(SettingsDefaults, HoldEverySettingInExactlyOneClass) {
  const auto& defaults = default_settings();
  EXPECT_THAT(normalize_settings(defaults), IsOk());
  const auto& classes = setting_classes();
  // Multisets keep repeats: a setting listed in two classes would count twice here and once among
  // the defaults, so the comparison fails for a duplicate as well as for a missing or surplus key.
  std::multiset<std::string> classed;
  // The colors list is left out, since its entries are colour names such as gray, not setting
  // keys.
  for (const auto* list : {&classes.global, &classes.theme, &classes.layout, &classes.overridable}) {
    classed.insert(list->begin(), list->end());
  }
  std::multiset<std::string> keys;
  for (const auto& [key, value] : defaults.items()) {
    // schemaVersion describes the format of the record and is no setting, so it stands in no
    // class.
    if (key != "schemaVersion") keys.insert(key);
  }
  EXPECT_EQ(classed, keys);
  EXPECT_EQ(classes.global.front(), "sidebarPlaces");
  EXPECT_EQ(classes.colors.back(), "gray");
}

TEST(SettingsSchema, AcceptsOnlyTheUnsignedIntegerOne) {
  EXPECT_THAT(check_schema(json::parse(R"({"schemaVersion": 1})")), IsOk());
  EXPECT_THAT(check_schema(json{{"schemaVersion", 1}}), IsOk());  // built in memory: the signed kind
  // The parser stores 1 as an unsigned integer and 1.0 as a float. The two compare equal in
  // nlohmann json, so refusing 1.0 takes a look at the kind of the number, not just at its value.
  for (const char* text : {R"({"schemaVersion": 1.0})", R"({"schemaVersion": 2})", R"({"schemaVersion": "1"})", R"({})",
                           R"([1])", R"(1)"}) {
    EXPECT_THAT(check_schema(json::parse(text)),
                FailsWith(base::ErrorKind::invalid_input, "configuration must be an object with schemaVersion: 1"))
        << text;
  }
  EXPECT_EQ(message_of(json::parse(R"({"schemaVersion": 1.0, "zoom": 2})")),
            "settings.json: configuration must be an object with schemaVersion: 1");
}

// One row of the value table. The value stays JSON text until the test parses it, so that 2 and
// 2.0 reach the check as the different number kinds a real file would give.
struct SettingCase {
  const char* key;
  const char* value;  // JSON text
  bool accepted;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SettingCase; without it a failing case would be printed as raw bytes.
void PrintTo(const SettingCase& c, std::ostream* os) {
  *os << c.key << " = " << c.value << (c.accepted ? " (accepted)" : " (refused)");
}

class SettingRule : public testing::TestWithParam<SettingCase> {};

TEST_P(SettingRule, DecidesTheValue) {
  const auto& c = GetParam();
  const auto settings = with(c.key, json::parse(c.value));
  if (c.accepted) {
    EXPECT_THAT(normalize_settings(settings), IsOk());
  } else {
    EXPECT_EQ(message_of(settings), std::string("settings.json: invalid value for ") + c.key);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Values, SettingRule,
    testing::Values(SettingCase{"zoom", "5", true}, SettingCase{"zoom", "6", false}, SettingCase{"zoom", "2.0", false},
                    SettingCase{"zoom", "-1", false}, SettingCase{"zoom", "\"2\"", false},
                    SettingCase{"uiScale", "85", false}, SettingCase{"uiScale", "120", true},
                    SettingCase{"uiScale", "80", true}, SettingCase{"uiScale", "210", false},
                    SettingCase{"uiScale", "200", true}, SettingCase{"splitRatio", "0.9", true},
                    SettingCase{"splitRatio", "0.95", false}, SettingCase{"splitRatio", "0.1", true},
                    SettingCase{"sidebarWidth", "140", true}, SettingCase{"sidebarWidth", "600.0", true},
                    SettingCase{"sidebarWidth", "139.5", false}, SettingCase{"sidebarWidth", "-200", false},
                    SettingCase{"previewWidth", "640", true}, SettingCase{"viewMode", "\"columns\"", true},
                    SettingCase{"viewMode", "\"Grid\"", false}, SettingCase{"palette", "\"inkstone\"", true},
                    SettingCase{"palette", "\"solar\"", false}, SettingCase{"theme", "\"blue\"", false},
                    SettingCase{"showHidden", "true", true}, SettingCase{"showHidden", "1", false},
                    SettingCase{"showHidden", "null", false}, SettingCase{"skippedUpdate", "\"\"", true},
                    SettingCase{"skippedUpdate", "\"1.20.300\"", true}, SettingCase{"skippedUpdate", "\"1.2\"", false},
                    SettingCase{"skippedUpdate", "\"1.2a.3\"", false}, SettingCase{"skippedUpdate", "\"1..3\"", false},
                    SettingCase{"skippedUpdate", "\"1.2.3.\"", false},
                    SettingCase{"skippedUpdate", "\"1.2.30000000000000000000000000000\"", false},
                    SettingCase{"downloadPage", "\"\"", true},
                    SettingCase{"downloadPage", "\"https://example.com/download\"", true},
                    SettingCase{"downloadPage", "\"http://127.0.0.1:8080/page?x=1\"", true},
                    SettingCase{"downloadPage", "\"http://[::1]/\"", true},
                    SettingCase{"downloadPage", "\"http://localhost\"", true},
                    SettingCase{"downloadPage", "\"http://example.com/\"", false},
                    SettingCase{"downloadPage", "\"http://127.0.0.1.example.com/\"", false},
                    SettingCase{"downloadPage", "\"https://\"", false},
                    SettingCase{"downloadPage", "\"https://a b/\"", false},
                    SettingCase{"downloadPage", "\"https://user@example.com/\"", false},
                    SettingCase{"downloadPage", "\"https://example.com:port/\"", false},
                    SettingCase{"downloadPage", "\"file:///etc/passwd\"", false},
                    SettingCase{"downloadPage", "1", false},
                    SettingCase{"installId", "\"\"", true},
                    SettingCase{"installId", "\"0123abcd-ef01-2345-6789-abcdef012345\"", true},
                    SettingCase{"installId", "\"0123ABCD-ef01-2345-6789-abcdef012345\"", false},
                    SettingCase{"installId", "\"0123abcd-ef01-2345-6789-abcdef01234\"", false},
                    SettingCase{"installId", "\"0123abcd0ef01-2345-6789-abcdef012345\"", false},
                    SettingCase{"updateEndpoint", "\"\"", true},
                    SettingCase{"updateEndpoint", "\"https://updates.example.com/v1/latest\"", true},
                    SettingCase{"updateEndpoint", "\"http://127.0.0.1:8123/latest\"", true},
                    SettingCase{"updateEndpoint", "\"http://[::1]:8123\"", true},
                    SettingCase{"updateEndpoint", "\"http://LocalHost/latest\"", true},
                    SettingCase{"updateEndpoint", "\"http://updates.example.com/latest\"", false},
                    SettingCase{"updateEndpoint", "\"http://127.0.0.1.example.com/\"", false},
                    SettingCase{"updateEndpoint", "\"ftp://127.0.0.1/\"", false},
                    SettingCase{"updateEndpoint", "\"https://user@updates.example.com/\"", false},
                    SettingCase{"updateEndpoint", "\"https://updates.example.com; script-src *\"", false},
                    SettingCase{"updateEndpoint", "\"https://updates.example.com:0/\"", false},
                    SettingCase{"updateEndpoint", "\"https:///latest\"", false},
                    SettingCase{"updateEndpoint", "true", false},
                    SettingCase{"columns", R"(["size", "size", "permissions"])", true},
                    SettingCase{"columns", R"(["name"])", false}, SettingCase{"columns", "[]", true},
                    SettingCase{"collapsed", R"(["", "x"])", true}, SettingCase{"collapsed", "[1]", false},
                    SettingCase{"paneViews", R"({"left": {"viewMode": "list", "zoom": 0, "other": 1}})", true},
                    SettingCase{"paneViews", R"({"left": {"viewMode": "list"}})", false},
                    SettingCase{"paneViews", R"({"middle": {"viewMode": "list", "zoom": 1}})", false},
                    SettingCase{"paneViews", R"({"right": {"viewMode": "list", "zoom": 1.0}})", false},
                    SettingCase{"paneSorts",
                                R"({"right": {"sortKey": "size", "sortDesc": true, "foldersFirst": false}})", true},
                    SettingCase{"paneSorts", R"({"right": {"sortKey": "size", "sortDesc": true}})", false},
                    SettingCase{"columnWidths", R"({"left": {"name": 80, "permissions": 1600}, "right": {}})", true},
                    SettingCase{"columnWidths", R"({"left": {"name": 79}})", false},
                    SettingCase{"columnWidths", R"({"left": {"owner": 100}})", false},
                    SettingCase{"columnWidths", R"({"left": []})", false}),
    [](const testing::TestParamInfo<SettingCase>& info) {
      // Test names may hold only letters, digits and underscores and must be unique. The keys
      // qualify but repeat, hence the index, which runs over the whole table: the first row is
      // zoom_0 and the first uiScale row uiScale_5.
      return std::string(info.param.key) + "_" + std::to_string(info.index);
    });

TEST(SettingsCheck, NamesTheFirstFailingKeyInByteOrder) {
  auto settings = default_settings();
  settings["zoom"] = 9;
  settings["theme"] = "blue";
  EXPECT_EQ(message_of(settings), "settings.json: invalid value for theme");
  // A capital Z sorts before the lower-case letters, so Zeta would be met first if unknown keys
  // were judged. Among the real faults paneViews now comes before theme, as theme came before zoom
  // above.
  settings["Zeta"] = "no setting, passed over";
  settings["paneViews"] = 3;
  EXPECT_EQ(message_of(settings), "settings.json: invalid value for paneViews");
}

TEST(SettingsCheck, ExaminesOnlyMembersPresentAndPassesOverUnknownKeys) {
  // A record needs no setting at all, just the schema version.
  EXPECT_THAT(normalize_settings(json::parse(R"({"schemaVersion": 1, "mystery": [1, 2]})")), IsOk());
}

// --- servers --------------------------------------------------------------------------------------------------

json servers(json saved, json recent = json::array()) {
  // Both lists must be present for the record to pass, so recent defaults to an empty array rather
  // than being left out. The nested braces become a JSON object because each inner pair begins
  // with a string.
  return with("servers", {{"saved", saved}, {"recent", recent}});
}

json saved(const std::string& target, const std::string& kind, const std::string& start_path = "") {
  return {{"target", target}, {"name", "Box"}, {"kind", kind}, {"startPath", start_path}};
}

TEST(SettingsServers, SavedServerKindsMatchTheirTargets) {
  struct Case {
    json server;
    bool accepted;
  };
  const std::string ftp = "ftp:" + kFtpId;
  // The prefix of a target decides its kind, and the stated kind must agree. gdrive: with nothing
  // after the colon counts as an SSH host, so it passes as ssh and fails as gdrive. SSH start
  // paths may be empty, be ~, or begin with ~/ or /, whereas s3 refuses ~/x. Blanks count beyond
  // ASCII: U+00A0 and the control character U+0085 are refused inside a target, just as a plain
  // space is.
  const Case cases[] = {
      {saved("box", "ssh", "~/src"), true},
      {saved("box", "ssh", "~"), true},
      {saved("box", "ssh", "/srv"), true},
      {saved("box", "ssh", "srv"), false},
      {saved("user@box:22", "ssh"), true},
      {saved("gdrive:", "ssh"), true},
      {saved("gdrive:me@example.com", "gdrive"), true},
      {saved("gdrive:me@example.com", "ssh"), false},
      {saved("gdrive:", "gdrive"), false},
      {saved(ftp, "ftp", "/pub"), true},
      {saved(ftp, "ssh"), false},
      {saved("ftp:" + std::string(64, 'A'), "ftp"), false},
      {saved("ftp:" + std::string(63, 'a'), "ftp"), false},
      {saved("s3:" + kFtpId, "s3", "~/x"), false},
      {saved("s3:" + kFtpId, "s3", ""), true},
      {saved("webdav:" + kFtpId, "webdav", "/"), true},
      {saved("webdav:" + kFtpId, "s3"), false},
      {saved("-oProxyCommand=x", "ssh"), false},
      {saved("a/b", "ssh"), false},
      {saved("a b", "ssh"), false},
      {saved("a\u00a0b", "ssh"), false},
      {saved("a\u0085b", "ssh"), false},
      {saved("", "ssh"), false},
      {saved("box", "sftp"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_settings(servers(json::array({c.server}))).has_value(), c.accepted) << c.server.dump();
  }
}

TEST(SettingsServers, SavedServerTextsAndUniqueness) {
  auto server = saved("box", "ssh");
  // U+3000 is the wide ideographic space, so this name is blank although it has three characters.
  // The same object is reused below, so a bad value must be put right before the next rule is
  // tried.
  server["name"] = " \u3000 ";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  server["name"] = "tab\tname";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  server["name"] = "Box \u0080";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  server["name"] = "Box";
  // null counts as no colour, while the empty icon text below is refused. The unknown member extra
  // does not matter.
  server["color"] = nullptr;
  server["icon"] = "server";
  server["extra"] = {1, 2};
  EXPECT_THAT(normalize_settings(servers(json::array({server}))), IsOk());
  server["icon"] = "";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  // The bad icon has to go first, or the refusal could not be laid to the missing startPath.
  server.erase("icon");
  server.erase("startPath");
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  EXPECT_EQ(message_of(servers(json::array({saved("box", "ssh"), saved("box", "ssh")}))),
            "settings.json: invalid value for servers");
  EXPECT_EQ(message_of(with("servers", {{"saved", json::array()}})), "settings.json: invalid value for servers");
}

TEST(SettingsServers, RecentPathsBeginWithTheirLocationRoot) {
  const auto recent = [](const std::string& target, const std::string& path) {
    return servers(json::array(), json::array({{{"target", target}, {"path", path}}}));
  };
  EXPECT_THAT(normalize_settings(recent("box", "ssh://box/home")), IsOk());
  EXPECT_FALSE(normalize_settings(recent("box", "ssh://box")));
  EXPECT_FALSE(normalize_settings(recent("box", "sftp://box/home")));
  EXPECT_THAT(normalize_settings(recent("ftp:" + kFtpId, "ftp://" + kFtpId + "/pub")), IsOk());
  EXPECT_FALSE(normalize_settings(recent("ftp:" + kFtpId, "ssh://ftp:" + kFtpId + "/")));
  EXPECT_THAT(normalize_settings(recent("gdrive:me", "gdrive://me/")), IsOk());
  EXPECT_THAT(normalize_settings(recent("gdrive:", "ssh://gdrive:/")), IsOk());
  EXPECT_FALSE(normalize_settings(recent("box", std::string("ssh://box/a\0b", 13))));

  json many = json::array();
  // Builds 21 entries, host0 to host20, with distinct targets so that nothing but their number is
  // wrong; dropping the last leaves the 20 that are allowed.
  for (int i = 0; i < 21; ++i) {
    const auto target = "host" + std::to_string(i);
    many.push_back({{"target", target}, {"path", "ssh://" + target + "/"}});
  }
  EXPECT_EQ(message_of(servers(json::array(), many)), "settings.json: invalid value for servers");
  many.erase(many.size() - 1);
  EXPECT_THAT(normalize_settings(servers(json::array(), many)), IsOk());
  many.push_back(many[0]);
  EXPECT_FALSE(normalize_settings(servers(json::array(), many)));
}

// --- sidebar places -------------------------------------------------------------------------------------------

json places(json changes) {
  // Changes replace whole members of the default record; nothing inside a list or object is
  // merged. Members not named keep their default, so a case starts from a complete record.
  json record = default_settings()["sidebarPlaces"];
  for (const auto& [key, value] : changes.items()) record[key] = value;
  return with("sidebarPlaces", record);
}

TEST(SettingsSidebarPlaces, ChecksEveryList) {
  struct Case {
    const char* changes;
    bool accepted;
  };
  const Case cases[] = {
      {R"({"order": ["home", "trash"], "hidden": ["trash"]})", true},
      {R"({"order": ["home", "home"]})", false},
      {R"({"hidden": ["  "]})", false},
      {R"({"hidden": ["a\u0000"]})", false},
      {R"({"folders": [{"path": "local:///a", "name": "A", "pinned": true}]})", true},
      {R"({"folders": [{"path": "local:///a", "name": "A"}, {"path": "local:///a", "name": "B"}]})", false},
      {R"({"folders": [{"path": "local:///a"}]})", false},
      {R"({"folders": [{"path": "", "name": "A"}]})", false},
      {R"({"names": {"home": "Home base"}})", true},
      {R"({"names": {" ": "x"}})", false},
      {R"({"names": {"home": 1}})", false},
      {R"({"styles": {"home": {"icon": "rocket", "color": "teal"}}})", true},
      {R"({"styles": {"home": {}}})", true},
      {R"({"styles": {"home": {"icon": "Rocket"}}})", false},
      {R"({"styles": {"home": {"icon": "spaceship"}}})", false},
      {R"({"styles": {"home": {"color": "grey"}}})", false},
      {R"({"styles": {"home": {"icon": "rocket", "size": 2}}})", false},
      {R"({"styles": null})", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(normalize_settings(places(json::parse(c.changes))).has_value(), c.accepted) << c.changes;
  }
  // An empty names object would pass; a record without the member does not.
  json missing = default_settings()["sidebarPlaces"];
  missing.erase("names");
  EXPECT_EQ(message_of(with("sidebarPlaces", missing)), "settings.json: invalid value for sidebarPlaces");
}

// --- every refusal, as the user sees it ------------------------------------------------------------------

// One value of one setting, set over the defaults. Every refusal is of kind `invalid_input` and names the
// setting and nothing else, whatever was wrong inside it; `is_valid_setting` gives the same verdict.
struct Verdict {
  std::string key;
  // Held as json and not as text, so that a case can carry values no parser yields, such as a
  // positive number of the signed kind or a text with broken UTF-8.
  json value;
  bool accepted;
};

// The key of a row must be a setting of the defaults: normalize_settings passes over unknown keys
// while is_valid_setting refuses them, so no verdict could satisfy both. EXPECT is used rather
// than ASSERT, so one wrong verdict does not hide the rows after it.
void expect_verdicts(const std::vector<Verdict>& cases) {
  for (const auto& c : cases) {
    const auto settings = with(c.key.c_str(), c.value);
    if (c.accepted) {
      EXPECT_THAT(normalize_settings(settings), IsOk()) << c.key << " = " << c.value.dump();
    } else {
      EXPECT_THAT(normalize_settings(settings),
                  FailsWith(base::ErrorKind::invalid_input, "settings.json: invalid value for " + c.key))
          << c.key << " = " << c.value.dump();
    }
    EXPECT_EQ(is_valid_setting(c.key, c.value), c.accepted) << c.key << " = " << c.value.dump();
  }
}

// Goes through the parser, so number kinds are those of a file: 100 arrives as an unsigned
// integer, 100.0 and 1e2 as floats. Malformed text throws, so even a value meant to be refused has
// to be valid JSON.
std::vector<Verdict> parsed(const std::string& key, std::initializer_list<std::pair<std::string, bool>> values) {
  std::vector<Verdict> cases;
  for (const auto& [text, accepted] : values) cases.push_back({key, json::parse(text), accepted});
  return cases;
}

TEST(SettingsRefusals, PlainValuesOfEveryRule) {
  std::vector<Verdict> cases;
  const auto add = [&](const std::string& key, std::initializer_list<std::pair<std::string, bool>> values) {
    for (auto& c : parsed(key, values)) cases.push_back(std::move(c));
  };
  // A bool like its default, and nothing else.
  add("showHidden", {{"false", true}, {"\"true\"", false}, {"0", false}, {"[]", false}, {"{}", false}});
  add("terminalGpu", {{"true", true}, {"null", false}});
  // Whole numbers: never a fraction or exponent, never negative, never text.
  add("uiScale", {{"90", true}, {"70", false}, {"205", false}, {"100.0", false}, {"1e2", false},
                  {"-100", false}, {"\"100\"", false}, {"null", false}, {"100000000000000000000", false}});
  // The parser stores -0 as the integer zero, which passes. 18446744073709551615 is 2 to the power
  // 64 minus 1, the largest value of the unsigned kind, and must be refused without wrapping into
  // a small or negative number. The long uiScale value above does not fit 64 bits and arrives as a
  // float.
  add("zoom", {{"0", true}, {"-0", true}, {"18446744073709551615", false}, {"true", false}, {"[2]", false}});
  // Numbers in a range, whole or not.
  add("sidebarWidth", {{"600", true}, {"140.0", true}, {"601", false}, {"1e3", false}, {"\"200\"", false},
                       {"null", false}, {"false", false}, {"-1", false}});
  // Both ends belong to the range and fractions are allowed, unlike for uiScale: 160 and 480 pass,
  // 159.99 falls just short, and 120.5 is a good terminalListWidth.
  add("millerWidth", {{"160", true}, {"480", true}, {"159.99", false}, {"481", false}});
  add("sidebarPlacesHeight", {{"80", true}, {"4000", true}, {"79", false}, {"4000.5", false}});
  add("splitRatio", {{"0.5", true}, {"1", false}, {"0.09", false}, {"0", false}});
  add("terminalHeight", {{"120", true}, {"4000", true}, {"119", false}, {"4001", false}});
  add("terminalListWidth", {{"480", true}, {"120.5", true}, {"481", false}, {"[]", false}});
  add("previewWidth", {{"240", true}, {"239", false}, {"641", false}});
  // Names from a fixed list, exactly.
  add("viewMode", {{"\"grid\"", true}, {"\"list\"", true}, {"\"compact\"", true}, {"\"LIST\"", false},
                   {"\"\"", false}, {"1", false}, {"null", false}, {"[\"grid\"]", false}});
  // Lists are not shared between settings, and some refused names are good elsewhere: grid is a
  // viewMode but no tabDisplay, list a viewMode but no searchLayout, and window fits openFolders
  // but not terminalPlacement.
  add("sortKey", {{"\"modified\"", true}, {"\"owner\"", false}});
  add("serverTabLabel", {{"\"name\"", true}, {"\"label\"", false}});
  add("serverReopen", {{"\"start\"", true}, {"\"first\"", false}});
  add("workspaceSwitcher", {{"\"name\"", true}, {"\"tile\"", false}});
  add("tabDisplay", {{"\"compact\"", true}, {"\"grid\"", false}});
  add("searchLayout", {{"\"tree\"", true}, {"\"flat\"", true}, {"\"list\"", false}});
  add("commandBar", {{"\"hidden\"", true}, {"\"bottom\"", true}, {"\"left\"", false}, {"false", false}});
  add("terminalPlacement", {{"\"full\"", true}, {"\"window\"", false}});
  add("theme", {{"\"dark\"", true}, {"\"light\"", true}, {"\"Dark\"", false}});
  add("palette", {{"\"plovik\"", true}, {"\"dune\"", true}, {"\"sepia\"", false}});
  add("keyMode", {{"\"vim\"", true}, {"\"emacs\"", false}});
  add("openFolders", {{"\"window\"", true}, {"\"pane\"", false}});
  add("previewPlace", {{"\"panel\"", true}, {"\"pane\"", false}});
  // Texts: empty, or one that passes the setting's own rule; never another JSON type.
  add("skippedUpdate", {{"\"0.0.0\"", true}, {"null", false}, {"123", false}, {"[\"1.2.3\"]", false}});
  // The second value is a good id of 36 characters with one more added, so a check of the
  // beginning alone would let it through.
  add("installId", {{"1", false}, {"\"0123abcd-ef01-2345-6789-abcdef012345x\"", false}});
  // 65536 is one above the highest port, and [zz::1] has the brackets of an IPv6 address but no
  // hex digits in its first group.
  add("updateEndpoint", {{"\"https://[2001:db8::1]:8443/v1\"", true}, {"\"https://[zz::1]/\"", false},
                         {"\"https://example.com:65536/\"", false}, {"null", false}});
  add("downloadPage", {{"\"https://example.com\"", true}, {"\"https://-example.com/\"", false}, {"{}", false}});
  // Lists of texts.
  add("columns", {{"[\"permissions\", \"modified\"]", true}, {"[\"size\", null]", false}, {"[[\"size\"]]", false},
                  {"\"size\"", false}, {"{}", false}, {"null", false}});
  // The rule for collapsed asks for texts and no more, so repeats pass; the order and hidden lists
  // of the sidebar places refuse them.
  add("collapsed", {{"[]", true}, {"[\"a\", \"a\"]", true}, {"[\"a\", null]", false}, {"\"a\"", false},
                    {"{\"a\": \"b\"}", false}});
  // Too long: the version text holds at most 32 bytes, an update address at most 2048.
  const std::string version32 = "1.2." + std::string(28, '3');
  // The part before the filler takes 20 bytes, leaving 2028; version32 likewise is 4 bytes plus 28
  // digits. One byte more is refused in both cases. A part of 28 digits is too large for a 64-bit
  // integer and still passes, so the parts of a version cannot be judged by converting them to
  // one.
  const std::string address2048 = "https://example.com/" + std::string(2048 - 20, 'a');
  cases.push_back({"skippedUpdate", version32, true});
  cases.push_back({"skippedUpdate", version32 + "3", false});
  cases.push_back({"updateEndpoint", address2048, true});
  cases.push_back({"updateEndpoint", address2048 + "a", false});
  cases.push_back({"downloadPage", address2048 + "a", false});
  expect_verdicts(cases);
}

TEST(SettingsRefusals, ValuesBuiltInMemory) {
  json places = json::parse(R"({"order": [], "hidden": [], "folders": [], "names": {}})");
  json broken_order = places;
  // The byte 0xFF never occurs in UTF-8, and the parser refuses ill-formed text, so these values
  // have to be put together in code. The next record carries the bad byte in a key, since member
  // names are checked as well as values.
  broken_order["order"] = json::array({"a\xff"});
  json broken_name_key = places;
  broken_name_key["names"] = {{"\xff", "x"}};
  // Sets a single member of an otherwise good server. The key must be one the rules look at, or
  // the bad text would sit in an unknown member and be passed over.
  const auto servers_with = [](const char* key, const char* text) {
    json server = {{"target", "box"}, {"name", "Box"}, {"kind", "ssh"}, {"startPath", ""}};
    server[key] = text;
    return json{{"saved", json::array({server})}, {"recent", json::array()}};
  };
  // Some rows would pass a weaker check: the broken installId has the right length of 36, and the
  // broken startPath begins with the needed slash. collapsed accepts 0xFF because its rule does
  // not look inside the texts. The float row uses 0.25 since that converts to double without
  // rounding.
  expect_verdicts({
      // The signed integer kind, which a parser gives only to negative numbers.
      {"zoom", json(std::int64_t{3}), true},
      {"zoom", json(std::int64_t{-1}), false},
      {"uiScale", json(std::int64_t{110}), true},
      {"sidebarWidth", json(std::int64_t{300}), true},
      {"sidebarWidth", json(std::int64_t{-300}), false},
      {"zoom", json(2.0), false},
      {"splitRatio", json(0.25f), true},
      // Texts that are not UTF-8: refused wherever a text rule applies.
      {"skippedUpdate", json("1.2.\xff"), false},
      {"installId", json(std::string(36, '\xff')), false},
      {"columns", json::array({"size\xff"}), false},
      {"collapsed", json::array({"\xff"}), true},
      {"sidebarPlaces", broken_order, false},
      {"sidebarPlaces", broken_name_key, false},
      {"servers", servers_with("name", "B\xff"), false},
      {"servers", servers_with("startPath", "/\xff"), false},
      {"servers", servers_with("target", "b\xff"), false},
  });
}

TEST(SettingsRefusals, PerPaneRecords) {
  std::vector<Verdict> cases;
  const auto add = [&](const std::string& key, std::initializer_list<std::pair<std::string, bool>> values) {
    for (auto& c : parsed(key, values)) cases.push_back(std::move(c));
  };
  // The object may name left, right, both or neither, but no other pane. A pane that is named
  // needs both viewMode and zoom, extra members are passed over, and one bad entry refuses the
  // whole value: the centre row fails despite its good left pane.
  add("paneViews", {
                       {R"({})", true},
                       {R"({"left": {"viewMode": "grid", "zoom": 5}, "right": {"viewMode": "compact", "zoom": 0}})",
                        true},
                       {R"({"left": {"zoom": 1, "viewMode": "list", "other": null}})", true},
                       {R"({"left": null})", false},
                       {R"({"left": []})", false},
                       {R"({"left": {"viewMode": "list", "zoom": 1}, "centre": {"viewMode": "list", "zoom": 1}})",
                        false},
                       {R"({"left": {"zoom": 1}})", false},
                       {R"({"left": {"viewMode": null, "zoom": 1}})", false},
                       {R"({"left": {"viewMode": "tiles", "zoom": 1}})", false},
                       {R"({"left": {"viewMode": "list", "zoom": 6}})", false},
                       {R"({"left": {"viewMode": "list", "zoom": -1}})", false},
                       {R"({"left": {"viewMode": "list", "zoom": "1"}})", false},
                       {R"({"left": {"viewMode": "list", "zoom": null}})", false},
                       {R"([])", false},
                       {R"(null)", false},
                   });
  // The three rows that each leave out one member show that all three are needed. The two flags
  // must be real booleans: neither the text false nor the number 1 will do.
  add("paneSorts", {
                       {R"({"left": {"sortKey": "type", "sortDesc": false, "foldersFirst": true, "x": 1}})", true},
                       {R"({"left": {"sortKey": "type", "sortDesc": false}})", false},
                       {R"({"left": {"sortKey": "type", "foldersFirst": true}})", false},
                       {R"({"left": {"sortDesc": false, "foldersFirst": true}})", false},
                       {R"({"left": {"sortKey": "owner", "sortDesc": false, "foldersFirst": true}})", false},
                       {R"({"left": {"sortKey": "type", "sortDesc": "false", "foldersFirst": true}})", false},
                       {R"({"left": {"sortKey": "type", "sortDesc": false, "foldersFirst": 1}})", false},
                       {R"({"right": null})", false},
                       {R"({"up": {"sortKey": "type", "sortDesc": false, "foldersFirst": true}})", false},
                       {R"("name")", false},
                   });
  // Widths here are whole numbers from 80 to 1600. The first two rows differ in how 100 is
  // written: 100.0e0 parses as a float and is refused, although sidebarWidth accepts 600.0.
  // Columns may be left out, but those given must be spelled exactly, so Name fails.
  add("columnWidths", {
                          {R"({"right": {"size": 1600, "type": 80, "modified": 100.0e0}})", false},
                          {R"({"right": {"size": 1600, "type": 80, "modified": 100}})", true},
                          {R"({"left": {"name": 1601}})", false},
                          {R"({"left": {"name": -80}})", false},
                          {R"({"left": {"name": "100"}})", false},
                          {R"({"left": {"name": null}})", false},
                          {R"({"left": {"Name": 100}})", false},
                          {R"({"left": null})", false},
                          {R"({"top": {}})", false},
                          {R"([])", false},
                      });
  expect_verdicts(cases);
}

TEST(SettingsRefusals, ServerRecords) {
  const std::string ftp = "ftp:" + kFtpId;
  // A saved server with `members` over a valid SSH one; a member given as `gone` is removed.
  const json gone = "<gone>";
  // Lays members over a plain SSH server. A value equal to gone erases the member, which is a
  // different case from setting it to null. Called with {}, it receives a null json, whose items()
  // yields nothing, and returns the plain record.
  const auto saved_server = [&gone](json members) {
    json server = {{"target", "box"}, {"name", "Box"}, {"kind", "ssh"}, {"startPath", ""}};
    for (const auto& [key, value] : members.items()) {
      if (value == gone) {
        server.erase(key);
      } else {
        server[key] = value;
      }
    }
    return server;
  };
  // This builder and the next fill the other list with an empty array, so that a refusal comes
  // from the list under test.
  const auto of_saved = [](json list) { return json{{"saved", std::move(list)}, {"recent", json::array()}}; };
  const auto of_recent = [](json list) { return json{{"saved", json::array()}, {"recent", std::move(list)}}; };
  const auto one = [&](json members) { return of_saved(json::array({saved_server(std::move(members))})); };
  const auto recent = [](const std::string& target, const std::string& path) {
    return json{{"target", target}, {"path", path}};
  };
  json twenty = json::array();
  // Makes h0 to h19, each with the root that belongs to its target. twenty_one adds one more good
  // and distinct entry, so its refusal can only come from the count.
  for (int i = 0; i < 20; ++i) twenty.push_back(recent("h" + std::to_string(i), "ssh://h" + std::to_string(i) + "/"));
  json twenty_one = twenty;
  twenty_one.push_back(recent("h20", "ssh://h20/"));

  // Sameness is judged by target alone: two saved servers with different names but one target are
  // refused, two named alike with different targets pass, and two recent entries for box fail
  // although their paths differ. A gdrive server takes the start path ~/x, whereas ftp refuses ~
  // and webdav refuses ~/. The recent entry for a b has the matching path and still fails, so
  // recent targets obey the target rule too.
  std::vector<Verdict> cases = {
      {"servers", of_saved(json::array()), true},
      {"servers", json{{"saved", json::array()}, {"recent", json::array()}, {"other", 1}}, true},
      {"servers", json{{"saved", json::array()}}, false},
      {"servers", json{{"recent", json::array()}}, false},
      {"servers", json{{"saved", json::object()}, {"recent", json::array()}}, false},
      {"servers", json{{"saved", nullptr}, {"recent", json::array()}}, false},
      {"servers", json{{"saved", json::array()}, {"recent", nullptr}}, false},
      {"servers", json::array(), false},
      {"servers", nullptr, false},
      // Saved servers.
      {"servers", one({{"color", nullptr}, {"icon", "server"}, {"pinned", true}}), true},
      {"servers", one({{"color", "teal"}, {"icon", nullptr}}), true},
      {"servers", of_saved(json::array({nullptr})), false},
      {"servers", of_saved(json::array({json::array({"box", "Box", "ssh", ""})})), false},
      {"servers", one({{"target", gone}}), false},
      {"servers", one({{"target", 7}}), false},
      {"servers", one({{"target", "-box"}}), false},
      {"servers", one({{"name", gone}}), false},
      {"servers", one({{"name", nullptr}}), false},
      {"servers", one({{"name", "\t"}}), false},
      {"servers", one({{"kind", gone}}), false},
      {"servers", one({{"kind", "SSH"}}), false},
      {"servers", one({{"kind", "ftp"}}), false},
      {"servers", one({{"target", ftp}, {"kind", "ftp"}}), true},
      {"servers", one({{"target", "gdrive:me"}, {"kind", "gdrive"}, {"startPath", "~/x"}}), true},
      {"servers", one({{"color", ""}}), false},
      {"servers", one({{"color", 3}}), false},
      {"servers", one({{"icon", "a\nb"}}), false},
      {"servers", one({{"startPath", gone}}), false},
      {"servers", one({{"startPath", nullptr}}), false},
      {"servers", one({{"startPath", "~"}}), true},
      {"servers", one({{"startPath", "~x"}}), false},
      {"servers", one({{"startPath", "/a\x07"}}), false},
      {"servers", one({{"target", ftp}, {"kind", "ftp"}, {"startPath", "~"}}), false},
      {"servers", one({{"target", "webdav:" + kFtpId}, {"kind", "webdav"}, {"startPath", "~/"}}), false},
      {"servers", of_saved(json::array({saved_server({}), saved_server({{"name", "Other"}})})), false},
      {"servers", of_saved(json::array({saved_server({}), saved_server({{"target", "box2"}})})), true},
      // Recent servers.
      {"servers", of_recent(json::array({recent("box", "ssh://box/"), recent("box2", "ssh://box2/x")})), true},
      {"servers", of_recent(json::array({json{{"target", "box"}, {"path", "ssh://box/"}, {"when", 1}}})), true},
      {"servers", of_recent(json::array({recent("box", "ssh://box/"), recent("box", "ssh://box/x")})), false},
      {"servers", of_recent(json::array({json{{"target", "box"}}})), false},
      {"servers", of_recent(json::array({json{{"path", "ssh://box/"}}})), false},
      {"servers", of_recent(json::array({json{{"target", "box"}, {"path", nullptr}}})), false},
      {"servers", of_recent(json::array({json{{"target", 1}, {"path", "ssh://box/"}}})), false},
      {"servers", of_recent(json::array({recent("a b", "ssh://a b/")})), false},
      {"servers", of_recent(json::array({recent("box", "ssh://other/")})), false},
      {"servers", of_recent(json::array({recent("s3:" + kFtpId, "s3://" + kFtpId + "/bucket")})), true},
      {"servers", of_recent(json::array({nullptr})), false},
      {"servers", of_recent(json::array({json::array({"box", "ssh://box/"})})), false},
      {"servers", of_recent(twenty), true},
      {"servers", of_recent(twenty_one), false},
  };
  expect_verdicts(cases);
}

TEST(SettingsRefusals, SidebarPlaceRecords) {
  // Unlike places above, this starts from a bare record without styles and can also remove a
  // member, so the rows do not depend on what the defaults hold.
  const auto record = [](const char* changes) {
    json value = json::parse(R"({"order": [], "hidden": [], "folders": [], "names": {}})");
    // The parsed value needs a name of its own: items() refers to the object it is called on, and
    // a temporary in the loop head could be gone before the first pass.
    const json parsed_changes = json::parse(changes);
    for (const auto& [key, member] : parsed_changes.items()) {
      if (member == "<gone>") {
        value.erase(key);
      } else {
        value[key] = member;
      }
    }
    return value;
  };
  std::vector<Verdict> cases;
  // Folder names may repeat as long as the paths differ. The member colour is refused because a
  // style holds icon and color and nothing else, while the record itself lets extra pass. A null
  // icon is refused in a style, although a saved server accepts one. Keys of names may be paths as
  // well as words like home, but not blank and not with a zero byte.
  for (const auto& [changes, accepted] : std::initializer_list<std::pair<const char*, bool>>{
           {R"({})", true},
           {R"({"extra": [1]})", true},
           {R"({"order": "<gone>"})", false},
           {R"({"hidden": "<gone>"})", false},
           {R"({"folders": "<gone>"})", false},
           {R"({"names": "<gone>"})", false},
           {R"({"order": null})", false},
           {R"({"order": {}})", false},
           {R"({"order": ["home", 1]})", false},
           {R"({"order": ["home", null]})", false},
           {R"({"hidden": ["home", "home"]})", false},
           {R"({"hidden": [""]})", false},
           {R"({"folders": [{"path": "local:///a", "name": "A"}, {"path": "local:///b", "name": "A"}]})", true},
           {R"({"folders": [null]})", false},
           {R"({"folders": [["local:///a", "A"]]})", false},
           {R"({"folders": [{"path": "local:///a", "name": " "}]})", false},
           {R"({"folders": [{"path": "local:///a", "name": 1}]})", false},
           {R"({"folders": [{"name": "A"}]})", false},
           {R"({"folders": [{"path": "local:///a\u0000", "name": "A"}]})", false},
           {R"({"folders": {}})", false},
           {R"({"names": {"home": "Home", "local:///a": "A"}})", true},
           {R"({"names": {"home": ""}})", false},
           {R"({"names": {"home": null}})", false},
           {R"({"names": {"": "x"}})", false},
           {R"({"names": {"a\u0000": "x"}})", false},
           {R"({"names": []})", false},
           {R"({"styles": {}})", true},
           {R"({"styles": {"home": {"icon": "plane"}, "trash": {"color": "gray"}}})", true},
           {R"({"styles": {"home": null}})", false},
           {R"({"styles": {"home": []}})", false},
           {R"({"styles": {"home": {"icon": null}}})", false},
           {R"({"styles": {"home": {"color": null}}})", false},
           {R"({"styles": {"home": {"icon": 1}}})", false},
           {R"({"styles": {"home": {"color": "Teal"}}})", false},
           {R"({"styles": {"home": {"colour": "teal"}}})", false},
           {R"({"styles": {" ": {"icon": "plane"}}})", false},
           {R"({"styles": []})", false},
       }) {
    cases.push_back({"sidebarPlaces", record(changes), accepted});
  }
  cases.push_back({"sidebarPlaces", json::array(), false});
  cases.push_back({"sidebarPlaces", nullptr, false});
  expect_verdicts(cases);
}

TEST(SettingsRefusals, KeysOutsideTheRules) {
  // schemaVersion stands in the defaults but is no setting, so the single-value check refuses even
  // the right number. Unknown keys are refused here too, whereas normalize_settings passes over
  // them.
  EXPECT_FALSE(is_valid_setting("schemaVersion", 1));
  EXPECT_FALSE(is_valid_setting("mystery", true));
  EXPECT_FALSE(is_valid_setting("", true));
  // Members the defaults lack are passed over whatever they hold; the schema is checked first.
  EXPECT_THAT(normalize_settings(json::parse(R"({"schemaVersion": 1, "Zoom": "x", "zz": null, "zoom": 4})")), IsOk());
  EXPECT_THAT(normalize_settings(json::parse(R"({"schemaVersion": 1, "zoom": 4, "theme": 1})")),
              FailsWith(base::ErrorKind::invalid_input, "settings.json: invalid value for theme"));
  // The theme is wrong as well, but the schema check comes first and its message is the one
  // returned. -1 parses as the signed kind, the same that a 1 built in memory has, so the value
  // must be compared and not just the kind.
  EXPECT_THAT(normalize_settings(json::parse(R"({"schemaVersion": -1, "theme": 1})")),
              FailsWith(base::ErrorKind::invalid_input, "settings.json: configuration must be an object with schemaVersion: 1"));
  EXPECT_THAT(normalize_settings(json::parse(R"({"schemaVersion": null})")),
              FailsWith(base::ErrorKind::invalid_input, "settings.json: configuration must be an object with schemaVersion: 1"));
  EXPECT_THAT(normalize_settings(json(nullptr)),
              FailsWith(base::ErrorKind::invalid_input, "settings.json: configuration must be an object with schemaVersion: 1"));
}

TEST(SettingsTexts, ServerTargets) {
  EXPECT_TRUE(is_server_target("me@host.example"));
  EXPECT_TRUE(is_server_target("host:2222"));
  // The bad endings differ in kind: DEL is an ASCII control character, 0xC2 0x9F encodes U+009F, a
  // control character past ASCII, and 0xFF is not UTF-8.
  EXPECT_FALSE(is_server_target("host\x7f"));
  EXPECT_FALSE(is_server_target("host\xc2\x9f"));
  EXPECT_FALSE(is_server_target("host\xff"));
  // One character too many for an id. A target with this prefix is not taken for an SSH host when
  // its id is wrong; it is refused outright.
  EXPECT_FALSE(is_server_target("webdav:" + kFtpId + "0"));
}

TEST(SettingsTexts, UpdateEndpointOrigins) {
  // The origin is scheme, host and port, with the host in lower case; path and query are dropped,
  // and no port is filled in where the address gives none.
  EXPECT_EQ(update_endpoint_origin("https://Updates.Example.com:8443/v1?x=1"), "https://updates.example.com:8443");
  EXPECT_EQ(update_endpoint_origin("http://[::1]:8123/latest"), "http://[::1]:8123");
  EXPECT_EQ(update_endpoint_origin("http://localhost"), "http://localhost");
  // An address with a space in it has no origin at all; the good part before the space is not
  // returned.
  EXPECT_EQ(update_endpoint_origin("https://updates.example.com 'unsafe-eval'"), std::nullopt);
}

}  // namespace
}  // namespace config
