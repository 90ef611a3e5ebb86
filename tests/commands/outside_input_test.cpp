// Outside input that could hurt the process or the messages: arguments nested deeper than the readers
// allow are refused before anything parses them, and long paths, ids and names come back cut in messages.

#include <memory>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "base/unicode.h"
#include "commands/arguments.h"
#include "commands/table.h"
#include "config/config.h"
#include "harness.h"
#include "localfs/local_fs.h"
#include "router/router.h"
#include "runtime/pool.h"
#include "session/launch_arguments.h"
#include "session/sessions.h"
#include "state/backend.h"
#include "support/temp_dir.h"
#include "workspaces/store.h"

namespace commands {
namespace {

// Gives arrays inside one another, so nested(2) is "[[]]" and the text is twice as long as it is
// deep.
std::string nested(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Runs the command table over the real file system, with settings and stored data under a
// temporary folder. The pools are declared first, so they are destroyed after the backend and the
// harness that use them.
class OutsideInputTest : public ::testing::Test {
 protected:
  // The local file system takes the blocking pool, the backend takes the router, and the harness
  // registers the finished backend and store, so the steps keep this order.
  OutsideInputTest() {
    router::RouterParts parts;
    parts.local = std::make_shared<localfs::LocalFs>(blocking, localfs::LocalServices{});
    backend = std::make_shared<state::Backend>(std::make_shared<router::Router>(std::move(parts)));
    store = std::make_shared<::workspaces::Store>(data.str(), /*restore=*/true);
    // The table's blocking steps run on the calling thread.
    harness = std::make_unique<commands_testing::Harness>(
        command_table([](std::function<void()> work) { work(); }, listings), [this](StateRegistry& states) {
          states.manage(backend);
          states.manage(std::make_shared<session::Sessions>());
          states.manage(store);
          states.manage(std::make_shared<config::Config>(data.str() + "/plovik", std::nullopt));
          states.manage(std::make_shared<session::LaunchArguments>(std::vector<std::string>{"/usr/bin/plovik", data.str()}));
        });
  }

  runtime::BlockingPool blocking{2};
  runtime::ElasticPool listings;
  testing_support::TempDir data;
  std::shared_ptr<state::Backend> backend;
  std::shared_ptr<::workspaces::Store> store;
  std::unique_ptr<commands_testing::Harness> harness;
};

TEST_F(OutsideInputTest, ArgumentsNestedDeeperThanTheLimitAreRefusedAtEveryEntryPoint) {
  // The settings are loaded once up front, and this must succeed before the cases mean anything.
  ASSERT_EQ(harness->invoke("load_config", "{}").answer.kind, AnswerKind::json);
  struct EntryPoint {
    const char* command;
    const char* key;  ///< the argument that the rejection names
    /// The arguments with a value inside them, so that the whole text nests `depth` levels.
    std::string (*arguments)(std::size_t depth);
    // Where this is false, the value at the limit is still rejected, but for being the wrong type
    // for its setting and not for its depth.
    bool accepted_at_limit;  ///< whether the command's record allows such a value at all
  };
  // The objects written out around the value count as levels too, so their number is taken off.
  // For save_session at depth 10, three objects and nested(7) make 10 levels; load_config has two
  // objects and so uses depth - 2.
  const EntryPoint entry_points[] = {
      {"save_session", "terminals",
       [](std::size_t depth) { return R"({"terminals":{"tab-1":{"terminals":[],"extra":)" + nested(depth - 3) + "}}}"; },
       true},
      {"load_config", "legacyPrefs",
       [](std::size_t depth) { return R"({"legacyPrefs":{"notASetting":)" + nested(depth - 2) + "}}"; }, true},
      {"save_settings", "patch",
       [](std::size_t depth) { return R"({"patch":{"zoom":)" + nested(depth - 2) + "}}"; }, false},
      {"save_keymaps", "patch",
       [](std::size_t depth) { return R"({"patch":{"bindings":{"copy":)" + nested(depth - 3) + "}}}"; }, false},
  };
  for (const EntryPoint& entry : entry_points) {
    SCOPED_TRACE(entry.command);
    // Exactly at the limit the depth check must let the text through, whatever the command then
    // makes of the value.
    const Answer at_limit = harness->invoke(entry.command, entry.arguments(base::kMaxJsonDepth)).answer;
    EXPECT_EQ(at_limit.kind, entry.accepted_at_limit ? AnswerKind::json : AnswerKind::rejection) << at_limit.body;
    EXPECT_THAT(at_limit.body, ::testing::Not(::testing::HasSubstr("nested deeper")));

    // The whole rejection is compared: a JSON string that names the command and the offending
    // argument.
    const Answer refused{AnswerKind::rejection,
                         commands_testing::json_string(invalid_args_message(entry.command, entry.key,
                                                                            base::kJsonTooDeepMessage))};
    // One level over shows where the limit lies. The far deeper texts, up to 200,000 brackets,
    // must get the very same answer, which a reader that recursed once per level could not be
    // relied on to give.
    for (std::size_t depth : {base::kMaxJsonDepth + 1, std::size_t{30000}, std::size_t{100000}}) {
      EXPECT_EQ(harness->invoke(entry.command, entry.arguments(depth)).answer, refused) << depth;
    }
  }
}

TEST_F(OutsideInputTest, LongPathsIdsAndNamesComeBackCutInMessages) {
  // Without a state, set_active_tab would reject for that before it looked for the tab with the
  // long id.
  ASSERT_EQ(harness->invoke("init_state").answer.kind, AnswerKind::json);
  ASSERT_EQ(harness->invoke("load_config", "{}").answer.kind, AnswerKind::json);
  const std::string long_text(10'000'000, 'a');
  const std::string cut = base::excerpt(long_text);
  // Pins down the form of a cut text, the first kExcerptLength characters and an ellipsis, which
  // the expected messages below build on.
  ASSERT_EQ(cut, std::string(base::kExcerptLength, 'a') + "\u2026");
  std::string long_accented;
  // Each letter takes two bytes in UTF-8, giving 2,000,000 bytes in which a cut at a fixed byte
  // could fall inside a character.
  for (int i = 0; i < 1'000'000; ++i) long_accented += "\u00e9";
  struct Case {
    std::string command;
    std::string arguments;
    std::string expected;  ///< the part of the message that quotes the input
  };
  // The body is JSON text, so quotation marks inside a message appear there with a backslash, and
  // the expected parts include it. A prefix such as "open_" or "/" is part of the quoted input, so
  // it goes through excerpt() together with the long text.
  const Case cases[] = {
      {"open_" + long_text, "{}", "command \\\"" + base::excerpt("open_" + long_text) + "\\\" not found"},
      {"list_entries", R"({"path":")" + long_text + "\"}", "cannot resolve " + cut + ": File name too long"},
      {"list_entries", R"({"path":"/)" + long_text + "\"}", base::excerpt("/" + long_text) + ": File name too long"},
      {"set_active_tab", R"({"paneId":"left","tabId":")" + long_text + "\"}", "no tab " + cut},
      {"save_keymaps", R"({"patch":{"bindings":{")" + long_text + "\":[]}}}", "keymaps patch: unknown action " + cut},
      // A value of the wrong type is quoted cut, on a character boundary.
      {"save_session", R"({"terminals":{"tab-1":{"terminals":")" + long_text + "\"}}}", "string \\\"" + cut + "\\\""},
      {"save_session", R"({"terminals":{"tab-1":{"terminals":")" + long_accented + "\"}}}",
       "string \\\"" + base::excerpt(long_accented) + "\\\""},
  };
  for (const Case& c : cases) {
    const Answer answer = harness->invoke(c.command, c.arguments).answer;
    EXPECT_EQ(answer.kind, AnswerKind::rejection) << c.expected;
    EXPECT_THAT(answer.body, ::testing::HasSubstr(c.expected));
    // The message could hold the right excerpt and still repeat the full input elsewhere; the
    // bound on the whole body rules that out.
    EXPECT_LT(answer.body.size(), 1000u) << c.expected;
  }
}

}  // namespace
}  // namespace commands
