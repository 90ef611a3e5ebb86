/*
 * Sends the config commands through the full command table, with the configuration kept under a
 * temporary home, and checks both the answers and the settings file on disk. Loading comes first
 * and creates the file, a valid patch then changes it, and bad input is answered as a rejection.
 */
#include "commands/config_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "commands/table.h"
#include "config/config.h"
#include "harness.h"
#include "runtime/pool.h"
#include "support/temp_dir.h"

namespace commands {
namespace {

using ::testing::HasSubstr;

class ConfigCommandsTest : public ::testing::Test {
 protected:
  // The members below depend on this order: the harness reads home and both pools while it is
  // built, and it is destroyed before them.
  testing_support::TempDir home;
  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  commands_testing::Harness harness{command_table(pool_runner(blocking), listings), [this](StateRegistry& states) {
                                      states.manage(std::make_shared<config::Config>(home.str() + "/plovik",
                                                                                     std::nullopt));
                                    }};
};

TEST_F(ConfigCommandsTest, LoadAndSaveAnswerThroughTheDispatcher) {
  auto loaded = harness.invoke("load_config", R"({"legacyPrefs":null})");
  ASSERT_EQ(loaded.answer.kind, AnswerKind::json) << loaded.answer.body;
  auto answer = nlohmann::json::parse(loaded.answer.body);
  EXPECT_EQ(answer["directory"], home.str() + "/plovik");
  EXPECT_EQ(answer["settings"]["schemaVersion"], 1);
  // The temporary home starts without this file, so loading alone has to create it.
  EXPECT_TRUE(std::filesystem::exists(home.path() / "plovik" / "settings.json"));

  EXPECT_EQ(harness.invoke("save_settings", R"({"patch":{"theme":"dark"}})").answer, (Answer{AnswerKind::json, "null"}));
  EXPECT_THAT(testing_support::read_file(home.path() / "plovik" / "settings.json"), HasSubstr(R"("theme": "dark")"));

  auto refused = harness.invoke("save_settings", R"({"patch":{"theme":"plaid"}})").answer;
  EXPECT_EQ(refused.kind, AnswerKind::rejection);
  // A refused value is answered as an object with kind, service and message, unlike the bare
  // string for missing arguments at the end of this test.
  EXPECT_THAT(refused.body, ::testing::StartsWith(R"({"kind":"invalid_input","service":null,"message":)"));
  EXPECT_THAT(refused.body, HasSubstr("theme"));

  // Absent and null "legacyPrefs" both mean none.
  EXPECT_EQ(harness.invoke("load_config", "{}").answer.kind, AnswerKind::json);

  auto keymaps = harness.invoke("save_keymaps", R"({"patch":{}})").answer;
  EXPECT_EQ(keymaps.kind, AnswerKind::json) << keymaps.body;

  // Empty argument text is reported as a missing "patch" and not as a JSON syntax error.
  EXPECT_EQ(harness.invoke("save_keymaps", "").answer,
            (Answer{AnswerKind::rejection,
                    commands_testing::json_string(invalid_args_message("save_keymaps", "patch", kMissingReason))}));
}

}  // namespace
}  // namespace commands
