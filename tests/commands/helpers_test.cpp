/*
 * Checks the helpers that command bodies are built from: a step run on another thread and waited
 * for, a mapping over a list, and the lookup of a tab by its id. The first tests pass in real
 * threads or hand-written runners, so that a step which fails can be told from one that throws, is
 * dropped or is refused. The last test puts such a step behind a dispatcher with two separate
 * pools and compares the answers that are sent.
 */
#include "commands/helpers.h"

#include <stdexcept>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "harness.h"
#include "runtime/pool.h"

namespace commands {
namespace {

using ::testing::HasSubstr;

failure::Failure other(std::string message) { return failure::failure_from_message(std::move(message)); }

TEST(RunBlockingTest, GivesTheValueOrTheFailureWithItsKind) {
  commands_testing::ThreadTasks pool;
  std::thread::id ran_on;
  // The step writes `ran_on` on the runner's thread. Reading it below needs no lock, because
  // `run_blocking` returns only after the step has given its value.
  auto value = run_blocking<int>(pool.runner(), [&]() -> base::Result<int> {
    ran_on = std::this_thread::get_id();
    return 7;
  });
  EXPECT_EQ(value, Outcome<int>(7));
  EXPECT_NE(ran_on, std::this_thread::get_id());

  auto failed = run_blocking<void>(pool.runner(), []() -> base::Status {
    return base::fail(base::ErrorKind::permission, "cannot open x: Permission denied");
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), (failure::Failure{failure::FailureKind::permission, std::nullopt, "cannot open x: Permission denied"}));
  EXPECT_TRUE(run_blocking<void>(pool.runner(), []() -> base::Status { return {}; }).has_value());
}

TEST(RunBlockingTest, AStepThatDoesNotCompleteGivesTheGenericFailure) {
  commands_testing::ThreadTasks pool;
  const Outcome<int> generic = tl::unexpected(generic_failure());

  ::testing::internal::CaptureStderr();
  auto thrown = run_blocking<int>(pool.runner(), []() -> base::Result<int> { throw std::runtime_error("bad alloc-ish"); });
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("bad alloc-ish"));
  EXPECT_EQ(thrown, generic);

  ::testing::internal::CaptureStderr();
  // This runner destroys the task without running it. The wait must end all the same, so it cannot
  // depend on the step having run.
  auto dropped = run_blocking<int>([](std::function<void()>) {}, [] { return base::Result<int>(1); });
  auto refused = run_blocking<int>([](std::function<void()>) { throw std::runtime_error("pool closed"); },
                                   [] { return base::Result<int>(1); });
  EXPECT_THAT(::testing::internal::GetCapturedStderr(), HasSubstr("pool closed"));
  EXPECT_EQ(dropped, generic);
  EXPECT_EQ(refused, generic);
}

TEST(MapEachTest, StopsAtTheFirstFailure) {
  std::vector<std::string> mapped_items;
  auto step = [&](const std::string& item) -> Outcome<std::string> {
    mapped_items.push_back(item);
    if (item.starts_with("ssh://")) return tl::unexpected(other("not local: " + item));
    return "/" + item;
  };
  EXPECT_EQ(map_each(std::vector<std::string>{"a", "b"}, step),
            (Outcome<std::vector<std::string>>(std::vector<std::string>{"/a", "/b"})));
  mapped_items.clear();
  // The failing item is the last one mapped: "c" is never passed to the step, and the "/a" already
  // made is not returned.
  EXPECT_EQ(map_each(std::vector<std::string>{"a", "ssh://h/x", "c"}, step),
            (Outcome<std::vector<std::string>>(tl::unexpected(other("not local: ssh://h/x")))));
  EXPECT_THAT(mapped_items, ::testing::ElementsAre("a", "ssh://h/x"));
  EXPECT_EQ(map_each(std::vector<std::string>{}, step), (Outcome<std::vector<std::string>>()));
}

struct Tab {
  std::string id;
  std::string current_path;
};

TEST(FindPaneTabTest, FindsTheFirstTabWithExactlyThatId) {
  // "tab-10" guards against matching by prefix, and the second "tab-1" against taking the last
  // match: "/a" is expected, not "/c".
  std::vector<Tab> left = {{"tab-1", "/a"}, {"tab-10", "/b"}, {"tab-1", "/c"}};
  auto found = find_pane_tab(left, "tab-1");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ((*found)->current_path, "/a");
  for (std::string_view missing : {"tab-", "tab-2", "TAB-1", ""}) {
    EXPECT_EQ(find_pane_tab(left, missing),
              (Outcome<const Tab*>(tl::unexpected(failure::failure_from_error(
                  {base::ErrorKind::not_found, "no tab " + std::string(missing)})))));
  }
}

}  // namespace
}  // namespace commands

namespace commands {
namespace {

TEST(RuntimePoolsTest, TaskCommandsRunOnTheTaskPoolAndStepsOnTheBlockingPool) {
  runtime::ElasticPool tasks;
  runtime::BlockingPool blocking(2);
  std::vector<CommandRow> rows;
  rows.push_back({"read_size", RunKind::task, bind_command([&blocking](const std::string& name) {
                    return run_blocking<std::uint64_t>(pool_runner(blocking), [name]() -> base::Result<std::uint64_t> {
                      if (name.empty()) return base::fail("empty name");
                      return name.size();
                    });
                  }, text("name"))});
  auto states = std::make_shared<StateRegistry>();
  states->freeze();
  Dispatcher dispatcher(CommandTable(std::move(rows)), states, pool_runner(tasks));

  auto call = [&](std::string arguments) {
    // A promise can be moved but not copied, so the callback shares it through a pointer and stays
    // copyable itself.
    auto answer = std::make_shared<std::promise<Answer>>();
    auto future = answer->get_future();
    dispatcher.dispatch(ipc::Call("read_size", std::move(arguments), "1", [answer](Answer a) { answer->set_value(a); }));
    return future.get();
  };
  EXPECT_EQ(call(R"({"name":"abc"})"), (Answer{AnswerKind::json, "3"}));
  EXPECT_EQ(call(R"({"name":""})"),
            (Answer{AnswerKind::rejection, R"({"kind":"other","service":null,"message":"empty name"})"}));

  // Once the task pool is shut down the command cannot run, yet the call still needs its answer:
  // `future.get()` has no time limit.
  tasks.shutdown();
  EXPECT_EQ(call(R"({"name":"abc"})").body, R"({"kind":"other","service":null,"message":"background task failed"})");
}

}  // namespace
}  // namespace commands
