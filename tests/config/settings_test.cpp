#include "config/settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "config/classes.h"
#include "support/matchers.h"

namespace config {
namespace {

using nlohmann::json;
using testing_support::FailsWith;
using testing_support::IsOk;

const std::string kFtpId(64, 'a');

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
  std::multiset<std::string> classed;
  for (const auto* list : {&classes.global, &classes.theme, &classes.layout, &classes.overridable}) {
    classed.insert(list->begin(), list->end());
  }
  std::multiset<std::string> keys;
  for (const auto& [key, value] : defaults.items()) {
    if (key != "schemaVersion") keys.insert(key);
  }
  EXPECT_EQ(classed, keys);
  EXPECT_EQ(classes.global.front(), "sidebarPlaces");
  EXPECT_EQ(classes.colors.back(), "gray");
}

TEST(SettingsSchema, AcceptsOnlyTheUnsignedIntegerOne) {
  EXPECT_THAT(check_schema(json::parse(R"({"schemaVersion": 1})")), IsOk());
  EXPECT_THAT(check_schema(json{{"schemaVersion", 1}}), IsOk());  // built in memory: the signed kind
  for (const char* text : {R"({"schemaVersion": 1.0})", R"({"schemaVersion": 2})", R"({"schemaVersion": "1"})", R"({})",
                           R"([1])", R"(1)"}) {
    EXPECT_THAT(check_schema(json::parse(text)),
                FailsWith(base::ErrorKind::invalid_input, "configuration must be an object with schemaVersion: 1"))
        << text;
  }
  EXPECT_EQ(message_of(json::parse(R"({"schemaVersion": 1.0, "zoom": 2})")),
            "configuration must be an object with schemaVersion: 1");
}

struct SettingCase {
  const char* key;
  const char* value;  // JSON text
  bool accepted;
};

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
      return std::string(info.param.key) + "_" + std::to_string(info.index);
    });

TEST(SettingsCheck, NamesTheFirstFailingKeyInByteOrder) {
  auto settings = default_settings();
  settings["zoom"] = 9;
  settings["theme"] = "blue";
  EXPECT_EQ(message_of(settings), "settings.json: invalid value for theme");
  settings["Zeta"] = "no setting, passed over";
  settings["paneViews"] = 3;
  EXPECT_EQ(message_of(settings), "settings.json: invalid value for paneViews");
}

TEST(SettingsCheck, ExaminesOnlyMembersPresentAndPassesOverUnknownKeys) {
  EXPECT_THAT(normalize_settings(json::parse(R"({"schemaVersion": 1, "mystery": [1, 2]})")), IsOk());
}

// --- servers --------------------------------------------------------------------------------------------------

json servers(json saved, json recent = json::array()) {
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
  server["name"] = " \u3000 ";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  server["name"] = "tab\tname";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  server["name"] = "Box \u0080";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
  server["name"] = "Box";
  server["color"] = nullptr;
  server["icon"] = "server";
  server["extra"] = {1, 2};
  EXPECT_THAT(normalize_settings(servers(json::array({server}))), IsOk());
  server["icon"] = "";
  EXPECT_FALSE(normalize_settings(servers(json::array({server}))));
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
  json missing = default_settings()["sidebarPlaces"];
  missing.erase("names");
  EXPECT_EQ(message_of(with("sidebarPlaces", missing)), "settings.json: invalid value for sidebarPlaces");
}

TEST(SettingsTexts, ServerTargets) {
  EXPECT_TRUE(is_server_target("me@host.example"));
  EXPECT_TRUE(is_server_target("host:2222"));
  EXPECT_FALSE(is_server_target("host\x7f"));
  EXPECT_FALSE(is_server_target("host\xc2\x9f"));
  EXPECT_FALSE(is_server_target("host\xff"));
  EXPECT_FALSE(is_server_target("webdav:" + kFtpId + "0"));
}

TEST(SettingsTexts, UpdateEndpointOrigins) {
  EXPECT_EQ(update_endpoint_origin("https://Updates.Example.com:8443/v1?x=1"), "https://updates.example.com:8443");
  EXPECT_EQ(update_endpoint_origin("http://[::1]:8123/latest"), "http://[::1]:8123");
  EXPECT_EQ(update_endpoint_origin("http://localhost"), "http://localhost");
  EXPECT_EQ(update_endpoint_origin("https://updates.example.com 'unsafe-eval'"), std::nullopt);
}

}  // namespace
}  // namespace config
