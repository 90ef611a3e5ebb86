#include "commands/dispatcher.h"

#include <atomic>
#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "harness.h"
#include "support/ipc_recording.h"

namespace commands {
namespace {

using commands_testing::Harness;
using commands_testing::json_string;
using ::testing::HasSubstr;

Answer json(std::string text) { return Answer{AnswerKind::json, std::move(text)}; }
Answer rejection(std::string body) { return Answer{AnswerKind::rejection, std::move(body)}; }
Answer invalid(std::string_view command, std::string_view key, std::string_view reason) {
  return rejection(json_string(invalid_args_message(command, key, reason)));
}

const Answer kGenericFailure = rejection(R"({"kind":"other","service":null,"message":"background task failed"})");

struct Library {
  std::string name;
};
struct Workspaces {
  std::string name;
};

}  // namespace

// One name may stand for two types, as "store" does in the program.
template <>
struct StateName<Library> {
  static constexpr std::string_view value = "store";
};
template <>
struct StateName<Workspaces> {
  static constexpr std::string_view value = "store";
};

namespace {

/// Commands that exercise every argument taker and answer form.
CommandTable probe_table() {
  std::vector<CommandRow> rows;
  auto echo = [](auto value) { return nlohmann::json(value); };
  rows.push_back({"take_text", RunKind::task, bind_command(echo, text("value"))});
  rows.push_back({"take_flag", RunKind::task, bind_command(echo, flag("value"))});
  rows.push_back({"take_u8", RunKind::task, bind_command(echo, whole_number<std::uint8_t>("value"))});
  rows.push_back({"take_u64", RunKind::task, bind_command(echo, whole_number<std::uint64_t>("value"))});
  rows.push_back({"take_pane", RunKind::task, bind_command([](PaneSide side) {
                    return nlohmann::json(side == PaneSide::left ? "L" : "R");
                  }, pane("paneId"))});
  rows.push_back({"take_names", RunKind::task, bind_command(echo, text_list("fileNames"))});
  rows.push_back({"take_optional", RunKind::task, bind_command([](std::optional<std::uint32_t> value) {
                    return value ? nlohmann::json(*value) : nlohmann::json("none");
                  }, optional(whole_number<std::uint32_t>("value")))});
  rows.push_back({"take_object", RunKind::task, bind_command(echo, object("query"))});
  rows.push_back({"take_record", RunKind::task,
                  bind_command(echo, record("policy", [](const nlohmann::json& value) -> Read<std::string> {
                                 if (!value.is_object() || !value.contains("mode")) {
                                   return tl::unexpected<std::string>("missing field `mode`");
                                 }
                                 return value["mode"].dump();
                               }))});
  rows.push_back({"take_channel", RunKind::task, bind_command([](Channel updates, std::uint32_t count) -> base::Status {
                    for (std::uint32_t n = 0; n < count; ++n) {
                      if (auto sent = updates.send_json(R"({"n":)" + std::to_string(n) + "}"); !sent) return sent;
                    }
                    return {};
                  }, channel("onUpdate"), whole_number<std::uint32_t>("count"))});
  rows.push_back({"take_two", RunKind::task,
                  bind_command([](const std::string& a, bool b) { return nlohmann::json{a, b}; }, text("a"),
                               flag("b"))});
  rows.push_back({"library_name", RunKind::task,
                  bind_command([](Library& store) { return nlohmann::json(store.name); }, state<Library>())});
  rows.push_back({"workspaces_name", RunKind::task, bind_command([](Workspaces& store) {
                    return nlohmann::json(store.name);
                  }, state<Workspaces>())});
  rows.push_back({"nothing", RunKind::task, bind_command([] {})});
  rows.push_back({"fails", RunKind::task, bind_command([]() -> Outcome<JsonText> {
                    return tl::unexpected(failure::failure_from_message("disk on fire"));
                  })});
  rows.push_back({"fails_plain", RunKind::task, bind_command([]() -> base::Result<Null> {
                    return base::fail(base::ErrorKind::not_found, "no such file");
                  })});
  rows.push_back({"binary", RunKind::task, bind_command([] { return Bytes{std::string("\0\1\xff", 3)}; })});
  rows.push_back({"throws", RunKind::task, bind_command([]() -> Null { throw std::runtime_error("secret detail"); })});
  rows.push_back({"throws_at_once", RunKind::at_once,
                  bind_command([]() -> Null { throw std::logic_error("secret detail"); })});
  rows.push_back({"answers_then_throws", RunKind::task, [](Call& call) {
                    call.reply().answer_json("1");
                    throw 42;
                  }});
  rows.push_back({"drops_reply", RunKind::task, [](Call& call) { Reply dropped = std::move(call.reply()); }});
  return CommandTable(std::move(rows));
}

class DispatcherTest : public ::testing::Test {
 protected:
  Harness harness{probe_table(), [](StateRegistry& states) {
                    states.manage(std::make_shared<Library>(Library{"library"}));
                    states.manage(std::make_shared<Library>(Library{"second library"}));
                    states.manage(std::make_shared<Workspaces>(Workspaces{"workspaces"}));
                  }};
};

TEST_F(DispatcherTest, NamesMatchExactly) {
  for (std::string_view name : {"Nothing", "nothing ", "nothin", "", "NOTHING"}) {
    auto outcome = harness.invoke(name);
    EXPECT_FALSE(outcome.found) << name;
    EXPECT_EQ(outcome.answer, rejection(json_string("command \"" + std::string(name) + "\" not found")));
  }
  auto outcome = harness.invoke("nothing");
  EXPECT_TRUE(outcome.found);
  EXPECT_EQ(outcome.answer, json("null"));
}

struct TakerCase {
  std::string command;
  std::string arguments;
  Answer expected;
};

void PrintTo(const TakerCase& c, std::ostream* os) { *os << c.command << " " << c.arguments; }

class TakerTest : public DispatcherTest, public ::testing::WithParamInterface<TakerCase> {};

TEST_P(TakerTest, GivesTheValueOrNamesKeyCommandAndReason) {
  const TakerCase& c = GetParam();
  auto outcome = harness.invoke(c.command, c.arguments);
  EXPECT_EQ(outcome.answer, c.expected) << c.command << " " << c.arguments;
  EXPECT_EQ(outcome.answers, 1);
}

const std::string kNotObject = "the arguments are not one JSON object";

INSTANTIATE_TEST_SUITE_P(
    Takers, TakerTest,
    ::testing::Values(
        TakerCase{"take_text", R"({"value":"a\u00e9"})", json(R"("aé")")},
        TakerCase{"take_text", R"({"value":"x","extra":[1,2]})", json(R"("x")")},
        TakerCase{"take_text", "", invalid("take_text", "value", kMissingReason)},
        TakerCase{"take_text", "{}", invalid("take_text", "value", kMissingReason)},
        TakerCase{"take_text", R"({"value":null})", invalid("take_text", "value", kMissingReason)},
        TakerCase{"take_text", R"({"Value":"x"})", invalid("take_text", "value", kMissingReason)},
        TakerCase{"take_text", R"({"value":1})", invalid("take_text", "value", "expected a string")},
        TakerCase{"take_text", "[1]", invalid("take_text", "value", kNotObject)},
        TakerCase{"take_text", "{\"value\":", invalid("take_text", "value", kNotObject)},
        TakerCase{"take_flag", R"({"value":false})", json("false")},
        TakerCase{"take_flag", R"({"value":"true"})", invalid("take_flag", "value", "expected a boolean")},
        TakerCase{"take_u8", R"({"value":255})", json("255")},
        TakerCase{"take_u8", R"({"value":0})", json("0")},
        TakerCase{"take_u8", R"({"value":256})", invalid("take_u8", "value", "expected a whole number from 0 to 255")},
        TakerCase{"take_u8", R"({"value":-1})", invalid("take_u8", "value", "expected a whole number from 0 to 255")},
        TakerCase{"take_u8", R"({"value":1.0})", invalid("take_u8", "value", "expected a whole number from 0 to 255")},
        TakerCase{"take_u8", R"({"value":"1"})", invalid("take_u8", "value", "expected a whole number from 0 to 255")},
        TakerCase{"take_u64", R"({"value":18446744073709551615})", json("18446744073709551615")},
        TakerCase{"take_u64", R"({"value":18446744073709551616})",
                  invalid("take_u64", "value", "expected a whole number from 0 to 18446744073709551615")},
        TakerCase{"take_u64", R"({"value":1e21})",
                  invalid("take_u64", "value", "expected a whole number from 0 to 18446744073709551615")},
        TakerCase{"take_pane", R"({"paneId":"left"})", json(R"("L")")},
        TakerCase{"take_pane", R"({"paneId":"right"})", json(R"("R")")},
        TakerCase{"take_pane", R"({"paneId":"Left"})", invalid("take_pane", "paneId", R"(expected "left" or "right")")},
        TakerCase{"take_names", R"({"fileNames":["a","a"]})", json(R"(["a","a"])")},
        TakerCase{"take_names", R"({"fileNames":[]})", json("[]")},
        TakerCase{"take_names", R"({"fileNames":"a"})", invalid("take_names", "fileNames", "expected a list")},
        TakerCase{"take_names", R"({"fileNames":["a",2]})",
                  invalid("take_names", "fileNames", "item 1: expected a string")},
        TakerCase{"take_optional", "{}", json(R"("none")")},
        TakerCase{"take_optional", R"({"value":null})", json(R"("none")")},
        TakerCase{"take_optional", R"({"value":7})", json("7")},
        TakerCase{"take_optional", R"({"value":true})",
                  invalid("take_optional", "value", "expected a whole number from 0 to 4294967295")},
        TakerCase{"take_object", R"({"query":{"b":1,"a":2}})", json(R"({"a":2,"b":1})")},
        TakerCase{"take_object", R"({"query":[]})", invalid("take_object", "query", "expected an object")},
        TakerCase{"take_record", R"({"policy":{"mode":"skip"}})", json(R"("\"skip\"")")},
        TakerCase{"take_record", R"({"policy":{}})", invalid("take_record", "policy", "missing field `mode`")},
        TakerCase{"take_two", R"({"b":true})", invalid("take_two", "a", kMissingReason)},
        TakerCase{"take_two", R"({"a":"x"})", invalid("take_two", "b", kMissingReason)},
        TakerCase{"take_two", R"({"b":true,"a":"x"})", json(R"(["x",true])")}));

TEST_F(DispatcherTest, StateIsTakenByTypeAndTheFirstRegistrationWins) {
  EXPECT_EQ(harness.invoke("library_name").answer, json(R"("library")"));
  EXPECT_EQ(harness.invoke("workspaces_name").answer, json(R"("workspaces")"));
}

TEST(DispatcherStateTest, MissingOrUnfrozenStateIsRefusedNamingTheKey) {
  Harness empty(probe_table());
  EXPECT_EQ(empty.invoke("library_name").answer, invalid("library_name", "store", kStateMissingReason));

  commands_testing::ThreadTasks tasks;
  auto states = std::make_shared<StateRegistry>();
  states->manage(std::make_shared<Library>(Library{"library"}));
  Dispatcher early(probe_table(), states, tasks.runner());
  Answer answer;
  early.dispatch(ipc::Call("library_name", "", "1", [&answer](Answer a) { answer = std::move(a); }));
  tasks.join_all();
  EXPECT_EQ(answer, invalid("library_name", "store", kStateMissingReason));
}

TEST(DispatcherStateTest, AMissingRegistrationIsFoundFromTheTableBeforeAnyCall) {
  StateRegistry states;
  states.manage(std::make_shared<Library>(Library{"library"}));
  EXPECT_THAT(missing_states(probe_table(), states),
              ::testing::ElementsAre("workspaces_name takes store, which is not registered"));
  states.manage(std::make_shared<Workspaces>(Workspaces{"workspaces"}));
  EXPECT_THAT(missing_states(probe_table(), states), ::testing::IsEmpty());
}

TEST_F(DispatcherTest, ChannelsReachTheCallingPageAndEndWithTheAnswer) {
  auto page = std::make_shared<ipc_testing::Recording>();
  EXPECT_EQ(harness.invoke("take_channel", R"({"onUpdate":"plovik-channel:7","count":2})", page).answer, json("null"));
  EXPECT_THAT(page->log(), ::testing::ElementsAre(R"(7/0 {"n":0})", R"(7/1 {"n":1})", "7/2 end"));
  EXPECT_EQ(harness.invoke("take_channel", R"({"onUpdate":"channel:7","count":1})", page).answer,
            invalid("take_channel", "onUpdate", "expected a channel"));
  EXPECT_EQ(harness.invoke("take_channel", R"({"onUpdate":7,"count":1})", page).answer,
            invalid("take_channel", "onUpdate", "expected a channel"));
  // A call from no page has no channels.
  EXPECT_EQ(harness.invoke("take_channel", R"({"onUpdate":"plovik-channel:7","count":1})").answer,
            invalid("take_channel", "onUpdate", "expected a channel"));

  // A command learns that its page is gone from the failed send.
  page->gone = true;
  auto outcome = harness.invoke("take_channel", R"({"onUpdate":"plovik-channel:8","count":1})", page);
  EXPECT_EQ(outcome.answer,
            rejection(failure::serialize(failure::failure_from_message(std::string(ipc::kPageGoneMessage)))));
  EXPECT_EQ(page->log().size(), 3u);
}

TEST_F(DispatcherTest, AnswersNullJsonBytesOrTheFailureRecord) {
  EXPECT_EQ(harness.invoke("nothing", R"({"unused":1})").answer, json("null"));
  EXPECT_EQ(harness.invoke("binary").answer, (Answer{AnswerKind::bytes, std::string("\0\1\xff", 3)}));
  EXPECT_EQ(harness.invoke("fails").answer, rejection(R"({"kind":"other","service":null,"message":"disk on fire"})"));
  EXPECT_EQ(harness.invoke("fails_plain").answer,
            rejection(R"({"kind":"missing_folder","service":null,"message":"no such file"})"));
}

TEST_F(DispatcherTest, AnUnexpectedStopAnswersTheGenericFailureOnceAndLogsTheDetail) {
  for (std::string_view name : {"throws", "throws_at_once", "drops_reply"}) {
    ::testing::internal::CaptureStderr();
    auto outcome = harness.invoke(name);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.answer, kGenericFailure) << name;
    EXPECT_EQ(outcome.answers, 1) << name;
    EXPECT_THAT(outcome.answer.body, ::testing::Not(HasSubstr("secret"))) << name;
    if (name != "drops_reply") {
      EXPECT_THAT(log, HasSubstr("secret detail")) << name;
    }
  }
  ::testing::internal::CaptureStderr();
  auto outcome = harness.invoke("answers_then_throws");
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(outcome.answer, json("1"));
  EXPECT_EQ(outcome.answers, 1);
}

TEST(DispatcherRunTest, AtOnceCommandsAnswerBeforeDispatchReturnsAndTasksRunOnThePool) {
  std::atomic<std::thread::id> ran_on{};
  std::vector<CommandRow> rows;
  rows.push_back({"here", RunKind::at_once, bind_command([&ran_on](const std::string& value) {
                    ran_on = std::this_thread::get_id();
                    return nlohmann::json(value);
                  }, text("value"))});
  rows.push_back({"there", RunKind::task, bind_command([&ran_on](const std::string& value) {
                    ran_on = std::this_thread::get_id();
                    return nlohmann::json(value);
                  }, text("value"))});
  commands_testing::ThreadTasks tasks;
  auto states = std::make_shared<StateRegistry>();
  states->freeze();
  Dispatcher dispatcher(CommandTable(std::move(rows)), states, tasks.runner());

  std::vector<Answer> answers;
  std::mutex mutex;
  auto sink = [&](Answer answer) {
    std::lock_guard lock(mutex);
    answers.push_back(std::move(answer));
  };
  auto call = [&](std::string name, std::string arguments) { return ipc::Call(name, arguments, "1", sink); };
  EXPECT_TRUE(dispatcher.dispatch(call("here", R"({"value":"a"})")));
  EXPECT_EQ(ran_on.load(), std::this_thread::get_id());
  EXPECT_EQ(tasks.started(), 0);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0], json(R"("a")"));

  // A task is accepted without its arguments being read; the rejection comes from the task.
  EXPECT_TRUE(dispatcher.dispatch(call("there", "{broken")));
  EXPECT_TRUE(dispatcher.dispatch(call("there", R"({"value":"b"})")));
  tasks.join_all();
  EXPECT_EQ(tasks.started(), 2);
  EXPECT_NE(ran_on.load(), std::this_thread::get_id());
  EXPECT_THAT(answers, ::testing::UnorderedElementsAre(json(R"("a")"), json(R"("b")"),
                                                       invalid("there", "value", kNotObject)));
}

TEST(DispatcherRunTest, APoolThatRefusesTheTaskStillAnswersTheCall) {
  auto states = std::make_shared<StateRegistry>();
  states->freeze();
  std::vector<CommandRow> rows;
  rows.push_back({"task", RunKind::task, bind_command([] {})});
  Dispatcher dispatcher(CommandTable(std::move(rows)), states,
                        [](std::function<void()>) { throw std::runtime_error("pool is shut down"); });
  std::vector<Answer> answers;
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(dispatcher.dispatch(
      ipc::Call("task", "", "1", [&](Answer answer) { answers.push_back(std::move(answer)); })));
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("pool is shut down"));
  EXPECT_THAT(answers, ::testing::ElementsAre(kGenericFailure));
}

TEST(CommandTableTest, ANameRegisteredTwiceStopsTheProgram) {
  auto twice = [] {
    std::vector<CommandRow> rows;
    rows.push_back({"same", RunKind::task, bind_command([] {})});
    rows.push_back({"same", RunKind::at_once, bind_command([] {})});
    CommandTable table(std::move(rows));
  };
  EXPECT_DEATH(twice(), "registered twice: same");
}

}  // namespace
}  // namespace commands
