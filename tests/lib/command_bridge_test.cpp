/*
 * Drives DispatchingHandler from a page's call to the answer it gets back. Each test puts a
 * dispatcher over a command table and a frozen state registry, then hands the handler a Call that
 * carries a Reply. The answer returns through PromiseSink into a future the test waits on, while
 * channel messages go to Messages by a separate way. A command's return value becomes the answer;
 * what it sends on its channel is posted before that.
 */
#include "lib/command_bridge.h"

#include <future>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/arguments.h"
#include "commands/binding.h"
#include "runtime/pool.h"

namespace lib {
namespace {

struct Sent {
  webview::Answer::Kind kind;
  std::string body;
  friend bool operator==(const Sent&, const Sent&) = default;
};

// Holds a reference to the caller's promise, so the promise must outlive the send. One sink takes
// one answer: a second set_value would throw.
class PromiseSink : public webview::AnswerSink {
 public:
  explicit PromiseSink(std::promise<Sent>& answer) : answer_(answer) {}
  void send(webview::Answer answer) override { answer_.set_value({answer.kind, std::move(answer.body)}); }

 private:
  std::promise<Sent>& answer_;
};

class Messages : public webview::MessageSink {
 public:
  // Records each message as channel/index/data, so channel 4's first message reads 4/0/{"n":0}. An
  // end message is written as the word end and its data is ignored. Once gone is set, nothing is
  // recorded and the sender gets false.
  bool post(std::uint32_t channel_id, std::uint64_t index, Kind kind, std::string data) override {
    std::lock_guard lock(mutex);
    if (gone) return false;
    posted.push_back(std::to_string(channel_id) + "/" + std::to_string(index) + "/" +
                     (kind == Kind::end ? std::string("end") : data));
    return true;
  }
  bool gone = false;
  std::mutex mutex;
  std::vector<std::string> posted;
};

TEST(DispatchingHandlerTest, PageCallsReachTheDispatcherAndTheirAnswersComeBack) {
  runtime::ElasticPool pool;
  std::vector<commands::CommandRow> rows;
  rows.push_back({"count_to", commands::RunKind::task,
                  commands::bind_command([](const std::shared_ptr<commands::Channel>& progress, std::uint32_t count) {
                    for (std::uint32_t n = 0; n < count; ++n) {
                      // A failed send ends the command early, without the end message.
                      if (!progress->send_json("{\"n\":" + std::to_string(n) + "}")) return;
                    }
                    progress->end();
                  }, commands::channel("onProgress"), commands::whole_number<std::uint32_t>("count"))});
  rows.push_back({"bytes", commands::RunKind::at_once, commands::bind_command([] {
                    // The length is given because the first byte is NUL: built from the bare
                    // literal, the string would be empty.
                    return commands::Bytes{std::string("\0\xff", 2)};
                  })});
  auto states = std::make_shared<commands::StateRegistry>();
  states->freeze();
  commands::Dispatcher dispatcher(commands::CommandTable(std::move(rows)), states, commands::pool_runner(pool));
  DispatchingHandler handler(dispatcher);
  auto messages = std::make_shared<Messages>();

  auto call = [&](std::string command, std::string arguments) {
    std::promise<Sent> answer;
    auto future = answer.get_future();
    handler.handle(webview::Call(std::move(command), std::move(arguments), "call-1",
                                 webview::Reply(std::make_unique<PromiseSink>(answer)), messages));
    // A task command may answer from a pool thread, so the call blocks here until the sink has
    // filled the promise.
    return future.get();
  };
  EXPECT_EQ(call("count_to", R"({"onProgress":"plovik-channel:4","count":2})"),
            (Sent{webview::Answer::Kind::json, "null"}));
  // The end message takes an index of its own: a count of 2 gives indexes 0 and 1 for the data and
  // 2 for the end.
  EXPECT_THAT(messages->posted, ::testing::ElementsAre(R"(4/0/{"n":0})", R"(4/1/{"n":1})", "4/2/end"));
  EXPECT_EQ(call("bytes", ""), (Sent{webview::Answer::Kind::bytes, std::string("\0\xff", 2)}));
  EXPECT_EQ(call("count_to", R"({"onProgress":"elsewhere:4","count":2})"),
            (Sent{webview::Answer::Kind::failure,
                  R"("invalid args \"onProgress\" for command \"count_to\": expected a channel")"}));
  // Command names are matched by case, so Bytes does not find bytes.
  EXPECT_EQ(call("Bytes", ""), (Sent{webview::Answer::Kind::failure, R"("command \"Bytes\" not found")"}));
}

TEST(DispatchingHandlerTest, ACommandLearnsThatItsPageIsGone) {
  runtime::ElasticPool pool;
  std::vector<commands::CommandRow> rows;
  rows.push_back({"send_one", commands::RunKind::task,
                  commands::bind_command([](const std::shared_ptr<commands::Channel>& updates) -> base::Status {
                    // The send's own status is the command's result: success answers null, and a
                    // refused post becomes a failure answer.
                    return updates->send_json("1");
                  }, commands::channel("onUpdate"))});
  auto states = std::make_shared<commands::StateRegistry>();
  states->freeze();
  commands::Dispatcher dispatcher(commands::CommandTable(std::move(rows)), states, commands::pool_runner(pool));
  DispatchingHandler handler(dispatcher);
  auto messages = std::make_shared<Messages>();
  auto call = [&] {
    std::promise<Sent> answer;
    auto future = answer.get_future();
    handler.handle(webview::Call("send_one", R"({"onUpdate":"plovik-channel:2"})", "call-1",
                                 webview::Reply(std::make_unique<PromiseSink>(answer)), messages));
    return future.get();
  };
  EXPECT_EQ(call(), (Sent{webview::Answer::Kind::json, "null"}));
  messages->gone = true;
  Sent refused = call();
  EXPECT_EQ(refused.kind, webview::Answer::Kind::failure);
  EXPECT_THAT(refused.body, ::testing::HasSubstr(webview::kPageGoneMessage));
  // The list still holds just the first call's message, since the refused one was never recorded.
  EXPECT_THAT(messages->posted, ::testing::ElementsAre("2/0/1"));
}

}  // namespace
}  // namespace lib
